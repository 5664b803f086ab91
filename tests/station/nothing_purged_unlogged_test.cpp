// The station on the simulated modem with the purge due: whatever goes wrong
// on the way (a listing broken off by ERROR, text lines that read like result
// codes, a reused concatenation reference, an old session's listing still
// coming, a damaged ledger), a message leaves the modem only once its entry
// is in rxsms.dat, and is there once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest/QTest>
#include <map>
#include <string>
#include <vector>

#include "codec/sms_deliver.h"
#include "inbox/capture_ledger.h"
#include "platform/text.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/quiet_station_view.h"
#include "tests/support/station/station_fixture.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

struct Sms {
    std::string sender;
    std::string stamp;
    std::string body;
};

struct ToldView final : QuietStationView {
    std::vector<QString> problems;
    void showProblem(const QString& text) override { problems.push_back(text); }
};

class NothingPurgedUnlogged : public StationFixture {
protected:
    explicit NothingPurgedUnlogged(ModemLine line = ModemLine::InMemory) : StationFixture(line) {}
    void usePdu() { ASSERT_TRUE(appRegWriteValue("MODEM", "Format", "PDU", 4, REG_SZ)); }
    Station& start() { return StationFixture::start(view_); }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) station_->tick();
    }
    int deletions() const {
        int n = 0;
        for (const std::string& c : commands()) n += c.starts_with("AT+CMGD=") ? 1 : 0;
        return n;
    }
    // Every message gone from the modem is in the log exactly once; returns
    // how many are gone.
    int checkNothingLost(const std::vector<Sms>& sent) {
        const std::string log = readFile(logPath());
        std::map<std::string, int> inModem;
        for (const auto& m : stored()) ++inModem[m.sender];
        int gone = 0;
        for (const Sms& m : sent) {
            const std::string entry = formatSmsEntry(m.sender, m.stamp, m.body);
            std::size_t count = 0;
            for (std::size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1))
                ++count;
            EXPECT_LE(count, 1u) << m.sender << " logged twice";
            if (inModem[m.sender] == 0) {
                ++gone;
                EXPECT_EQ(count, 1u) << m.sender << " deleted from the modem but not in the log";
            }
        }
        return gone;
    }

    ToldView view_;
};

// Messages that arrive in parts and a slow line: the simulated modem on a
// pseudo-terminal.
class NothingPurgedUnloggedOnTerminal : public NothingPurgedUnlogged {
protected:
    NothingPurgedUnloggedOnTerminal() : NothingPurgedUnlogged(ModemLine::Terminal) {}
};

std::vector<Sms> messages(int count, const std::string& body = "ESTADO") {
    std::vector<Sms> out;
    for (int i = 0; i < count; ++i)
        out.push_back({"+3460000" + std::to_string(1000 + i),
                       "26/12/15,10:30:" + std::to_string(10 + i) + "-12", body + " " + std::to_string(i)});
    return out;
}

}  // namespace

// Every listing breaks off with a bare ERROR after its first entry: no purge
// comes while they do; once listings end with OK, everything is logged and
// then deleted.
TEST_F(NothingPurgedUnlogged, ListingsBrokenOffByErrorPurgeNothing) {
    modem_.setCapacity(20);
    const auto sent = messages(12);
    for (const Sms& m : sent) modem_.addMessage("REC UNREAD", m.sender, m.stamp, m.body);
    modemsim::Quirks quirks;
    quirks.listingErrorAfter = 1;
    modem_.setQuirks(quirks);
    start();
    clearLog();
    ticks(8);
    EXPECT_EQ(deletions(), 0);
    EXPECT_EQ(checkNothingLost(sent), 0);

    modem_.setQuirks({});
    ticks(12);
    EXPECT_GT(deletions(), 0);
    EXPECT_EQ(checkNothingLost(sent), 12) << "all logged, then all deleted";
}

// With each entry's length known, text lines that read like result codes stay
// text of their message, and the listing goes on after them.
TEST_F(NothingPurgedUnlogged, ResultLinesInsideMessagesStayText) {
    modem_.setCapacity(8);
    const std::vector<Sms> sent = {
        {"+341", "26/12/15,10:30:00-12", "Estado bomba 3\r\nERROR\r\npresion 2,5 bar"},
        {"+342", "26/12/15,10:30:01-12", "OK"},
        {"+343", "26/12/15,10:30:02-12", "+CMS ERROR: 500\r\nfin"},
        // An empty line counts in the length, though the log keeps no empty line.
        {"+344", "26/12/15,10:30:03-12", "ultimo\r\nOK"},
        {"+345", "26/12/15,10:30:04-12", "despues"},
    };
    for (const Sms& m : sent)
        modem_.addMessage("REC UNREAD", m.sender, m.stamp, m.sender == "+344" ? "ultimo\r\n\r\nOK" : m.body);
    start();
    ticks(7);
    std::string want;
    for (const Sms& m : sent) want += formatSmsEntry(m.sender, m.stamp, m.body);
    EXPECT_EQ(readFile(logPath()), want);
    EXPECT_EQ(checkNothingLost(sent), 5);
}

// A device that uses one concatenation reference for two long messages: each
// message is logged whole and on its own, none of its parts dropped.
TEST_F(NothingPurgedUnloggedOnTerminal, ReusedReferenceGivesTwoMessages) {
    usePdu();
    start();
    const QString first = QString::fromUtf8("Primera alarma ") + QString(120, QChar(0x00F3));
    const QString second = QString::fromUtf8("Segunda alarma ") + QString(120, QChar(0x00E9));
    sim_->setNextReference(7);
    sim_->receiveUnicodeMessage("+34600111222", "24/03/15,10:22:05+04", first);
    station_->tick();
    // The first message's second part is still missing when the second
    // message comes with the same reference.
    sim_->setNextReference(7);
    sim_->receiveUnicodeMessage("+34600111222", "24/03/15,11:40:00+04", second);
    ticks(6);
    EXPECT_EQ(readFile(logPath()),
              formatSmsEntry("+34600111222", "24/03/15,10:22:05+04", toCp1252Visible(first)) +
                  formatSmsEntry("+34600111222", "24/03/15,11:40:00+04", toCp1252Visible(second)));
}

// A damaged ledger is kept aside and told once; the messages read but not
// logged are logged once, those in the log not again.
TEST_F(NothingPurgedUnlogged, DamagedLedgerIsToldOnceAndNothingIsLost) {
    const auto sent = messages(3);
    writeFile(logPath(), formatSmsEntry(sent[0].sender, sent[0].stamp, sent[0].body));
    writeFile(programDir() + "/rxsms.ledger", "quorvin rxsms ledger 1 uns");
    for (const Sms& m : sent) modem_.addMessage("REC READ", m.sender, m.stamp, m.body);
    start();
    ticks(2);
    ASSERT_EQ(view_.problems.size(), 1u);
    EXPECT_TRUE(view_.problems[0].contains("rxsms.ledger")) << view_.problems[0].toStdString();
    std::string want;
    for (const Sms& m : sent) want += formatSmsEntry(m.sender, m.stamp, m.body);
    EXPECT_EQ(readFile(logPath()), want);
    station_.reset();
    start();
    ticks(2);
    EXPECT_EQ(view_.problems.size(), 1u) << "told once";
    EXPECT_EQ(readFile(logPath()), want);
}

// A desk that ran for long: a text ledger of an earlier version knowing
// thousands of messages long gone from the modem. It is converted (the text
// kept aside), the listings survey it and it shrinks to what the modem holds;
// the messages still there, logged long ago, are never logged again, before
// or after a new start.
TEST_F(NothingPurgedUnlogged, LargeOldLedgerIsConvertedAndShrinksWithoutLoggingTwice) {
    const auto held = messages(3);
    std::string log;
    std::string ledger = CaptureLedger::textHeaderLine(true);
    for (const Sms& m : held) {
        modem_.addMessage("REC READ", m.sender, m.stamp, m.body);
        log += formatSmsEntry(m.sender, m.stamp, m.body);
        ledger += CaptureLedger::textRecordLine(CaptureLedger::keyOf({m.sender, m.stamp, m.body}),
                                                CaptureLedger::State::Logged);
    }
    for (const Sms& m : messages(5000, "YA BORRADO"))
        ledger += CaptureLedger::textRecordLine(CaptureLedger::keyOf({m.sender, m.stamp, m.body}),
                                                CaptureLedger::State::Logged);
    writeFile(logPath(), log);
    writeFile(programDir() + "/rxsms.ledger", ledger);
    start();
    ticks(3);
    EXPECT_TRUE(view_.problems.empty());
    EXPECT_EQ(readFile(programDir() + "/rxsms-texto.ledger"), ledger);
    EXPECT_EQ(station_->readRecovery().ledger().size(), held.size());
    EXPECT_EQ(QFile(programDir() + "/rxsms.ledger").size(),
              static_cast<qint64>(kLedgerHeaderBytes + held.size() * kLedgerRecordBytes));
    EXPECT_EQ(readFile(logPath()), log) << "nothing logged twice";
    station_.reset();
    start();
    ticks(2);
    EXPECT_EQ(readFile(logPath()), log);
    EXPECT_EQ(checkNothingLost(held), 0);
}

// The program dies while the modem sends a long listing on a slow line; the
// next start finds the rest of it still coming. The old answers are let
// through, never taken for the new commands', and nothing is deleted unlogged.
TEST_F(NothingPurgedUnloggedOnTerminal, OldListingStillComingAtTheNextStart) {
    sim_->setCapacity(30);
    const auto sent = messages(20, "MENSAJE LARGO PARA QUE EL LISTADO TARDE");
    for (const Sms& m : sent) sim_->addMessage("REC UNREAD", m.sender, m.stamp, m.body);
    sim_->setSplitBytes(true, 1);
    start();
    // The line goes dead a moment into the unread listing, and the program
    // with it: nothing of the listing is released.
    QElapsedTimer since;
    bool cut = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (cut || !sim_->hasCommand(kListUnread)) return;
        if (!since.isValid()) since.start();
        if (since.elapsed() < 300) return;
        cut = true;
        station_->port().close();
    });
    watch.start(1);
    station_->tick();
    watch.stop();
    ASSERT_TRUE(cut);
    station_.reset();
    start();
    ticks(10);
    sim_->setSplitBytes(false);
    ticks(6);
    EXPECT_EQ(checkNothingLost(sent), 20);
}

// A long message read while the disk is full, and the program stopped before
// the disk has room again: its parts stay in the modem, read, until the next
// start finds them in the read listing and logs the message whole; only then
// are they deleted.
TEST_F(NothingPurgedUnloggedOnTerminal, LongMessageReadWhileTheDiskIsFullSurvivesAStop) {
    usePdu();
    sim_->setCapacity(4);  // two parts fill half of it: the purge is due
    const QString text = QString::fromUtf8("Alarma de nivel: ") + QString(100, QChar(0x00F3));
    const std::string stamp = "24/03/15,10:22:05+04";
    start();
    station_->tick();
    sim_->receiveUnicodeMessage("+34600111222", stamp, text);
    {
        FileSizeLimit full(0);
        ASSERT_TRUE(full.active());
        ticks(8);
        EXPECT_EQ(deletions(), 0) << "nothing may leave the modem while it cannot be logged";
        station_.reset();
    }
    ASSERT_EQ(sim_->messages().size(), 2u);
    for (const auto& m : sim_->messages()) EXPECT_EQ(m.status, "REC READ");
    start();
    ticks(8);
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+34600111222", stamp, toCp1252Visible(text)));
    EXPECT_TRUE(sim_->messages().empty()) << "purged once logged";
}
