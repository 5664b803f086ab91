// The ledger beside the log: what it records outlives the program, a record
// torn by a kill is dropped and never glued to the next one, the unsure mark
// is kept in place, damage is kept aside, the text form of earlier versions
// is converted once, and compaction keeps what a listing may still show.
#include "inbox/capture_ledger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

std::vector<CaptureLedger::Key> manyKeys(int count) {
    std::vector<CaptureLedger::Key> keys;
    for (int i = 0; i < count; ++i) keys.push_back(CaptureLedger::keyOf({"+1", std::to_string(i), "x"}));
    return keys;
}

// A new ledger at `path` holding `keys` as one ordered table: every third
// one read before, the others logged.
void writeTable(CaptureLedger& ledger, const QString& path, const std::vector<CaptureLedger::Key>& keys) {
    ASSERT_TRUE(ledger.open(path));
    ledger.beginBatch();
    for (std::size_t i = 0; i < keys.size(); ++i)
        ledger.record(keys[i], i % 3 == 0 ? State::ReadBefore : State::Logged);
    ASSERT_TRUE(ledger.endBatch());
    ASSERT_TRUE(ledger.tidy());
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
    std::string torn;
    appendLedgerRecord(torn, {kB, State::Logged, {}, 0});
    for (std::size_t cut : {std::size_t{1}, kLedgerRecordBytes - 1}) {
        SCOPED_TRACE(cut);
        QFile::remove(path);
        {
            CaptureLedger ledger;
            ASSERT_TRUE(ledger.open(path));
            ASSERT_TRUE(ledger.record(kA, State::Logged));
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(torn.data(), static_cast<qint64>(cut));
        file.close();

        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path));
        EXPECT_FALSE(ledger.damaged());
        EXPECT_EQ(ledger.state(kA), State::Logged);
        EXPECT_EQ(ledger.state(kB), State::Unknown);
        ASSERT_TRUE(ledger.record(kC, State::Logged));
        std::string want = ledgerHeaderLine({0, false});
        appendLedgerRecord(want, {kA, State::Logged, {}, 0});
        appendLedgerRecord(want, {kC, State::Logged, {}, 0});
        EXPECT_EQ(readAll(path), want) << "the torn bytes are cut off, never followed";
    }
}

// A ledger read back in any state: the ordered table a rewrite left, and
// records appended after it, with and without a repeat of a key.
TEST(CaptureLedger, TableAndAppendedRecordsReadBackAlike) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rxsms.ledger");
    const std::vector<CaptureLedger::Key> keys = manyKeys(3000);
    {
        CaptureLedger ledger;
        writeTable(ledger, path, keys);
        ASSERT_TRUE(ledger.record(keys[0], State::Logged));  // read before, then logged
        ASSERT_TRUE(ledger.record(kA, State::ReadBefore));
    }
    CaptureLedger ledger;
    ASSERT_TRUE(ledger.open(path));
    EXPECT_EQ(ledger.size(), keys.size() + 1);
    EXPECT_EQ(ledger.state(keys[0]), State::Logged);
    EXPECT_EQ(ledger.state(keys[3]), State::ReadBefore);
    EXPECT_EQ(ledger.state(keys[4]), State::Logged);
    EXPECT_EQ(ledger.state(kA), State::ReadBefore);
    EXPECT_EQ(ledger.state(kB), State::Unknown);
    EXPECT_EQ(QFileInfo(path).size(),
              static_cast<qint64>(kLedgerHeaderBytes + (keys.size() + 2) * kLedgerRecordBytes));
}

// Damage is never read as part of the truth: the file is kept aside as it is
// and the ledger starts unsure.
TEST(CaptureLedger, DamagedFileIsKeptAsideAsItIs) {
    std::string record;
    appendLedgerRecord(record, {kA, State::Logged, {}, 0});
    std::string second;
    appendLedgerRecord(second, {kB, State::Logged, {}, 0});
    const auto [low, high] = kA < kB ? std::pair{record, second} : std::pair{second, record};
    const std::string zeros(kLedgerRecordBytes, '\0');
    std::string flipped = record;
    flipped[3] ^= 0x10;
    struct Case {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"header cut", ledgerHeaderLine({0, false}).substr(0, 40)},
        {"not a ledger", std::string("\x7f") + "ELF" + std::string(100, 'x')},
        {"table shorter than its header says", ledgerHeaderLine({2, false}) + low},
        {"table out of order", ledgerHeaderLine({2, false}) + high + low},
        {"a bit flipped in the table", ledgerHeaderLine({1, false}) + flipped},
        {"zeros before the last record", ledgerHeaderLine({0, false}) + record + zeros + second},
        {"garbage as the last whole record", ledgerHeaderLine({0, false}) + record + flipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        const QString path = dir.filePath("rxsms.ledger");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        }
        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path, nullptr, QDateTime(QDate(2026, 12, 18), QTime(1, 2, 3))));
        EXPECT_TRUE(ledger.damaged());
        EXPECT_EQ(ledger.damagedCopy(), dir.filePath("rxsms-20261218-010203.ledger"));
        EXPECT_EQ(readAll(ledger.damagedCopy()), c.bytes);
        EXPECT_TRUE(ledger.unsure());
        EXPECT_EQ(ledger.size(), 0u);
        EXPECT_EQ(readAll(path), ledgerHeaderLine({0, true}));
    }
}

// The text form of earlier versions is read once and converted; the text
// file stays beside it under its own name, and a second start finds the new form.
TEST(CaptureLedger, TextFormIsConvertedOnceAndKeptAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rxsms.ledger");
    const std::string text =
        CaptureLedger::textHeaderLine(true) + CaptureLedger::textRecordLine(kA, State::ReadBefore) +
        CaptureLedger::textRecordLine(kB, State::Logged) + CaptureLedger::textRecordLine(kA, State::Logged) +
        CaptureLedger::textRecordLine(kC, State::ReadBefore).substr(0, 9);  // torn by a kill
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    {
        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path));
        EXPECT_FALSE(ledger.damaged());
        EXPECT_FALSE(ledger.fresh());
        EXPECT_EQ(ledger.textCopy(), dir.filePath("rxsms-texto.ledger"));
        EXPECT_EQ(readAll(ledger.textCopy()), text);
        EXPECT_TRUE(readAll(path).starts_with("quorvin rxsms ledger 2 "));
    }
    CaptureLedger ledger;
    ASSERT_TRUE(ledger.open(path));
    EXPECT_TRUE(ledger.textCopy().isEmpty());
    EXPECT_TRUE(ledger.unsure());
    EXPECT_EQ(ledger.state(kA), State::Logged);
    EXPECT_EQ(ledger.state(kB), State::Logged);
    EXPECT_EQ(ledger.state(kC), State::Unknown);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"rxsms-texto.ledger", "rxsms.ledger"}));
}

// Compaction keeps what the survey saw and what was recorded since it began,
// nothing else, and only when enough would go.
TEST(CaptureLedger, CompactionKeepsWhatTheSurveySawOrRecorded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rxsms.ledger");
    const std::vector<CaptureLedger::Key> keys = manyKeys(2000);
    {
        CaptureLedger ledger;
        writeTable(ledger, path, keys);
    }
    CaptureLedger ledger;
    ASSERT_TRUE(ledger.open(path));
    ASSERT_TRUE(ledger.setUnsure(true));
    // Few would go: the file is left alone.
    ledger.startSurvey();
    for (std::size_t i = 10; i < keys.size(); ++i) ledger.seen(keys[i]);
    const std::string before = readAll(path);
    ASSERT_TRUE(ledger.surveyEnded());
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(ledger.size(), keys.size());

    ledger.startSurvey();
    ledger.seen(keys[5]);
    ledger.seen(kC);  // not known: stays unknown
    ASSERT_TRUE(ledger.record(kA, State::ReadBefore));
    ASSERT_TRUE(ledger.record(keys[7], State::Logged));  // recorded again, not changed: kept
    ASSERT_TRUE(ledger.surveyEnded());
    EXPECT_EQ(ledger.size(), 3u);
    EXPECT_EQ(ledger.state(keys[5]), State::Logged);
    EXPECT_EQ(ledger.state(keys[7]), State::Logged);
    EXPECT_EQ(ledger.state(kA), State::ReadBefore);
    EXPECT_EQ(ledger.state(keys[6]), State::Unknown);
    EXPECT_EQ(ledger.state(kC), State::Unknown);
    CaptureLedger again;
    ASSERT_TRUE(again.open(path));
    EXPECT_EQ(again.size(), 3u);
    EXPECT_TRUE(again.unsure());
    EXPECT_EQ(again.state(keys[5]), State::Logged);
    EXPECT_EQ(again.state(kA), State::ReadBefore);
    EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(kLedgerHeaderBytes + 3 * kLedgerRecordBytes));
}

// A batch ended Later is written at once, so that a kill keeps it, and stays
// unsynced only until the next thing the ledger syncs: a power cut may not
// leave it out of the file for longer than that.
TEST(CaptureLedger, RecordsWrittenLaterAreInTheFileAndSyncedByTheNextSync) {
    struct Case {
        const char* why;
        std::function<bool(CaptureLedger&)> next;
        bool synced;
    };
    const Case cases[] = {
        {"a batch ended now with no records of its own",
         [](CaptureLedger& l) {
             l.beginBatch();
             return l.endBatch();
         },
         true},
        {"a batch ended now with records",
         [](CaptureLedger& l) {
             l.beginBatch();
             l.record(kC, State::Logged);
             return l.endBatch();
         },
         true},
        {"a record outside a batch", [](CaptureLedger& l) { return l.record(kC, State::Logged); }, true},
        {"the unsure mark", [](CaptureLedger& l) { return l.setUnsure(true); }, true},
        {"a compaction", [](CaptureLedger& l) { return l.compact(); }, true},
        {"a plain sync", [](CaptureLedger& l) { return l.sync(); }, true},
        {"another batch ended later",
         [](CaptureLedger& l) {
             l.beginBatch();
             l.record(kC, State::Logged);
             return l.endBatch(CaptureLedger::Sync::Later);
         },
         false},
        {"a batch ended later with nothing to write",
         [](CaptureLedger& l) {
             l.beginBatch();
             return l.endBatch(CaptureLedger::Sync::Later);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        const QString path = dir.filePath("rxsms.ledger");
        CaptureLedger ledger;
        ASSERT_TRUE(ledger.open(path));
        ledger.beginBatch();
        ledger.record(kA, State::Logged);
        ledger.record(kB, State::ReadBefore);
        ASSERT_TRUE(ledger.endBatch(CaptureLedger::Sync::Later));
        EXPECT_TRUE(ledger.unsynced());
        {
            // What a start after a kill reads.
            CaptureLedger afterKill;
            ASSERT_TRUE(afterKill.open(path));
            EXPECT_EQ(afterKill.state(kA), State::Logged);
            EXPECT_EQ(afterKill.state(kB), State::ReadBefore);
        }
        EXPECT_TRUE(c.next(ledger));
        EXPECT_EQ(ledger.unsynced(), !c.synced);
        CaptureLedger again;
        ASSERT_TRUE(again.open(path));
        EXPECT_EQ(again.state(kA), State::Logged);
    }
}
