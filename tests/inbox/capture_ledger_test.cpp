// The ledger beside the log: what it records outlives the program, a record
// torn by a kill is dropped and never glued to the next one, and the unsure
// mark is kept in place.
#include "inbox/capture_ledger.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>

using namespace quorvin;

namespace {

using State = CaptureLedger::State;

const CaptureLedger::Key kA = CaptureLedger::keyOf({"+100", "t0", "UNO"});
const CaptureLedger::Key kB = CaptureLedger::keyOf({"+100", "t0", "DOS"});
const CaptureLedger::Key kC = CaptureLedger::keyOf({"+200", "t1", "TRES"});

std::string readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

TEST(CaptureLedger, KeysTellMessagesApart) {
    EXPECT_NE(kA, kB);
    EXPECT_EQ(kA, CaptureLedger::keyOf({"+100", "t0", "UNO"}));
    // The parts' borders count: no two messages read alike.
    EXPECT_NE(CaptureLedger::keyOf({"+1", "00", "x"}), CaptureLedger::keyOf({"+10", "0", "x"}));
}

TEST(CaptureLedger, WhatItRecordsOutlivesTheProgram) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rxsms.ledger");
    {
        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path));
        EXPECT_TRUE(ledger.fresh());
        EXPECT_TRUE(ledger.record(kA, State::ReadBefore));
        EXPECT_TRUE(ledger.record(kB, State::Logged));
        EXPECT_TRUE(ledger.record(kA, State::Logged));
        EXPECT_TRUE(ledger.record(kB, State::ReadBefore)) << "logged is never taken back";
        EXPECT_TRUE(ledger.setUnsure(true));
    }
    CaptureLedger ledger;
    ASSERT_TRUE(ledger.open(path));
    EXPECT_FALSE(ledger.fresh());
    EXPECT_TRUE(ledger.unsure());
    EXPECT_EQ(ledger.state(kA), State::Logged);
    EXPECT_EQ(ledger.state(kB), State::Logged);
    EXPECT_EQ(ledger.state(kC), State::Unknown);
    EXPECT_TRUE(ledger.setUnsure(false));
    CaptureLedger again;
    ASSERT_TRUE(again.open(path));
    EXPECT_FALSE(again.unsure());
}

TEST(CaptureLedger, RecordTornByAKillIsDropped) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rxsms.ledger");
    {
        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path));
        ASSERT_TRUE(ledger.record(kA, State::Logged));
    }
    const std::string torn = CaptureLedger::recordLine(kB, State::Logged).substr(0, 20);
    for (std::size_t cut : {std::size_t{1}, torn.size()}) {
        SCOPED_TRACE(cut);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(torn.substr(0, cut).c_str());
        file.close();

        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path));
        EXPECT_EQ(ledger.state(kA), State::Logged);
        EXPECT_EQ(ledger.state(kB), State::Unknown);
        ASSERT_TRUE(ledger.record(kC, State::Logged));
        EXPECT_EQ(readAll(path), CaptureLedger::headerLine(false) +
                                     CaptureLedger::recordLine(kA, State::Logged) +
                                     CaptureLedger::recordLine(kC, State::Logged));
        // Back to one record for the next round.
        QFile::remove(path);
        CaptureLedger fresh;
        ASSERT_TRUE(fresh.open(path));
        ASSERT_TRUE(fresh.record(kA, State::Logged));
    }
}
