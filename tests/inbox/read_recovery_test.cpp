// What a failed link or a kill cut off: the message cut in the middle is held
// back, the read listing after the link's return (or at start) logs each
// message we marked read and did not log, once, and nothing read before; what
// the listing did not show is logged when it ends on a live link.
#include "inbox/read_recovery.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

using namespace quorvin;

namespace {

using Sms = ReceivedMessage;

// The log as ReceivedLog keeps it: every message appended to the text, and
// saved at once (the listener hears of it).
struct LogSink : CaptureSink {
    SmsLog log;
    std::vector<Sms> logged;
    SavedMessageListener* saved = nullptr;
    // The file cannot be written: nothing is saved.
    bool diskFull = false;
    void logReceivedSms(const ReceivedMessage& message) override {
        logged.push_back(message);
        log.append(formatSmsEntry(message.sender, message.stamp, message.body));
        if (saved && !diskFull) saved->messageSaved(message);
    }
};

struct NullTraffic : TrafficView {
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
};

const std::string kStamp = "26/12/15,10:30:00-12";
const Sms kWhole{"+100", kStamp, "PRIMERO"};
const Sms kCut{"+200", kStamp, "LINEA 1\r\nLINEA 2"};

std::string header(int index, const std::string& status, const Sms& m) {
    return "\r\n+CMGL: " + std::to_string(index) + ",\"" + status + "\",\"" + m.sender + "\",,\"" + m.stamp +
           "\"\r\n";
}

std::string readListingBytes(const std::vector<Sms>& listed) {
    std::string bytes;
    int index = 1;
    for (const Sms& m : listed) bytes += header(index++, "REC READ", m) + m.body + "\r\n";
    return bytes + "\r\nOK\r\n";
}

const Sms kOlder{"+300", kStamp, "YA LEIDO ANTES"};

class Recovery : public ::testing::Test {
protected:
    QTemporaryDir dir;
    LogSink sink;
    NullTraffic traffic;
    std::unique_ptr<ReadRecovery> recovery;
    std::unique_ptr<ReceivePath> receive;

    Recovery() { start(); }
    // The program starts (again, after a kill): a new recovery over the
    // ledger beside the log; the start's listing of read messages shows kOlder.
    void start(const std::vector<Sms>& readAtStart = {kOlder}) {
        receive.reset();
        recovery = std::make_unique<ReadRecovery>(sink, sink.log);
        sink.saved = recovery.get();
        EXPECT_EQ(recovery->openLedger(dir.filePath("rxsms.dat")), QString());
        receive = std::make_unique<ReceivePath>(traffic, *recovery);
        EXPECT_TRUE(recovery->readListingDue());
        readListing(readAtStart);
    }

    // The unread listing that the link cuts after "LINEA 1" of kCut.
    void cutListing() {
        recovery->unreadListingStarts();
        receive->feed(header(1, "REC UNREAD", kWhole) + kWhole.body + "\r\n" + header(2, "REC UNREAD", kCut) +
                      "LINEA 1\r\nLIN");
        recovery->linkCut(*receive);
    }
    // A listing of unread messages that ends with OK.
    void unreadListing(const std::vector<Sms>& listed) {
        recovery->unreadListingStarts();
        std::string bytes;
        int index = 1;
        for (const Sms& m : listed) bytes += header(index++, "REC UNREAD", m) + m.body + "\r\n";
        receive->feed(bytes + "\r\nOK\r\n");
        recovery->unreadListingEnded(true);
    }
    // The listing of the read messages on the link that came back.
    void readListing(const std::vector<Sms>& listed, bool complete = true) {
        recovery->readListingStarts();
        receive->feed(readListingBytes(listed));
        recovery->readListingEnded(complete);
    }
};

}  // namespace

TEST_F(Recovery, CutMessageIsHeldAndLoggedWholeByTheReadListing) {
    cutListing();
    EXPECT_EQ(sink.logged, std::vector<Sms>{kWhole});
    EXPECT_EQ(recovery->heldCount(), 1u);
    EXPECT_TRUE(recovery->readListingDue());

    readListing({kWhole, kCut, kOlder});

    // Read before the program ran: never ours to log.
    EXPECT_EQ(sink.logged, (std::vector<Sms>{kWhole, kCut}));
    EXPECT_EQ(recovery->heldCount(), 0u);
    EXPECT_FALSE(recovery->readListingDue());

    // Unread messages are never checked against the log.
    receive->feed(header(1, "REC UNREAD", kWhole) + kWhole.body + "\r\n\r\nOK\r\n");
    EXPECT_EQ(sink.logged.size(), 3u);
}

TEST_F(Recovery, HeldMessageTheListingDoesNotShowIsLoggedAsItCame) {
    struct Case {
        const char* why;
        Sms listed;  // listed instead of the cut message
    };
    const Case cases[] = {
        {"another message", {"+400", kStamp, "OTRO"}},
        {"same sender and stamp, another first line", {kCut.sender, kCut.stamp, "LINEA 10\r\nLINEA 2"}},
        {"same body, another stamp", {kCut.sender, "26/12/15,10:31:00-12", kCut.body}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sink.logged.clear();
        cutListing();
        sink.logged.clear();
        readListing({c.listed});
        EXPECT_EQ(sink.logged, (std::vector<Sms>{c.listed, {kCut.sender, kCut.stamp, "LINEA 1"}}));
        EXPECT_FALSE(recovery->readListingDue());
    }
}

TEST_F(Recovery, ListingCutAgainKeepsEverythingForTheNextOne) {
    cutListing();
    sink.logged.clear();
    readListing({kWhole}, /*complete=*/false);
    EXPECT_TRUE(sink.logged.empty());
    EXPECT_EQ(recovery->heldCount(), 1u);
    EXPECT_TRUE(recovery->readListingDue());

    readListing({kWhole, kCut});
    EXPECT_EQ(sink.logged, std::vector<Sms>{kCut});
}

TEST_F(Recovery, ClosingLogsWhatIsHeld) {
    cutListing();
    recovery->release();
    EXPECT_EQ(sink.logged, (std::vector<Sms>{kWhole, {kCut.sender, kCut.stamp, "LINEA 1"}}));
    EXPECT_EQ(recovery->heldCount(), 0u);
}

// A link cut after the next entry's header holds nothing, but the listing is
// still due: the modem has marked that entry read already.
TEST_F(Recovery, CutBetweenMessagesHoldsNothing) {
    receive->feed(header(1, "REC UNREAD", kWhole) + kWhole.body + "\r\n" + header(2, "REC UNREAD", kCut));
    recovery->linkCut(*receive);
    EXPECT_EQ(sink.logged, std::vector<Sms>{kWhole});
    EXPECT_EQ(recovery->heldCount(), 0u);
    EXPECT_TRUE(recovery->readListingDue());
}

// Chunked as a port may deliver it, the cut listing and the listing after it
// log each message once, whatever the size of the pieces.
TEST_F(Recovery, EveryChunkingLogsEachMessageOnce) {
    for (std::size_t chunk : {1u, 2u, 7u, 64u, 4096u}) {
        SCOPED_TRACE(chunk);
        sink.logged.clear();
        const Sms a{"+500", kStamp + std::to_string(chunk), "UNO\r\nDOS"};
        const Sms b{"+600", kStamp + std::to_string(chunk), "TRES"};
        const Sms c{"+700", kStamp + std::to_string(chunk), "CUATRO"};
        recovery->unreadListingStarts();
        receive->feed(header(1, "REC UNREAD", a) + "UNO\r\n");
        recovery->linkCut(*receive);
        const std::string bytes = readListingBytes({kOlder, a, b, c});
        recovery->readListingStarts();
        for (std::size_t at = 0; at < bytes.size(); at += chunk) receive->feed(bytes.substr(at, chunk));
        recovery->readListingEnded(true);
        EXPECT_EQ(sink.logged, (std::vector<Sms>{a, b, c}));
        // A second listing finds nothing more.
        readListing({kOlder, a, b, c});
        EXPECT_EQ(sink.logged.size(), 3u);
        recovery->unreadListingEnded(true);
    }
}

// "Borrar SMS" empties the log, not what we know: a listing after a cut never
// brings a cleared message back.
TEST_F(Recovery, ClearedMessagesNeverComeBack) {
    unreadListing({kWhole, kCut});
    sink.log.clear();
    sink.logged.clear();
    recovery->unreadListingStarts();
    recovery->linkCut(*receive);
    readListing({kOlder, kWhole, kCut});
    EXPECT_TRUE(sink.logged.empty());
}

// A kill in the middle of an unread listing: the next start lists the read
// messages and logs those that listing marked read, once; a start after a
// clean cycle logs nothing.
TEST_F(Recovery, KillDuringAListingIsMadeGoodAtTheNextStart) {
    unreadListing({kWhole});
    recovery->unreadListingStarts();
    receive->feed(header(2, "REC UNREAD", kCut) + "LINEA 1\r\n");
    recovery.reset();  // killed: nothing released
    sink.logged.clear();

    start({kOlder, kWhole, kCut});
    EXPECT_EQ(sink.logged, std::vector<Sms>{kCut});

    recovery->unreadListingStarts();
    recovery->unreadListingEnded(true);
    start({kOlder, kWhole, kCut});
    EXPECT_EQ(sink.logged, std::vector<Sms>{kCut});
}

// The unsure mark stays up while a cut message is held or the read listing is
// still due, so a kill then is made good too.
TEST_F(Recovery, UnsureUntilEverythingIsLogged) {
    cutListing();
    recovery->unreadListingStarts();
    recovery->unreadListingEnded(true);
    EXPECT_TRUE(recovery->ledger().unsure());
    readListing({kWhole, kCut});
    recovery->unreadListingStarts();
    recovery->unreadListingEnded(false);
    EXPECT_TRUE(recovery->ledger().unsure());
    recovery->unreadListingStarts();
    recovery->unreadListingEnded(true);
    EXPECT_TRUE(recovery->ledger().unsure()) << "up for the whole run: written when it changes only";
    recovery->release();
    EXPECT_FALSE(recovery->ledger().unsure()) << "closed with everything logged";
}

// A read entry inside an unread listing is never logged from there, even
// while unsure: only the listing of the read messages decides about it.
TEST_F(Recovery, ReadEntryOfAnUnreadListingIsLeftToTheReadListing) {
    recovery->unreadListingStarts();
    receive->feed(header(1, "REC READ", kCut) + kCut.body + "\r\n" + header(2, "REC UNREAD", kWhole) +
                  kWhole.body + "\r\n\r\nOK\r\n");
    EXPECT_EQ(sink.logged, std::vector<Sms>{kWhole});

    recovery.reset();  // killed before the listing was known to have ended
    sink.logged.clear();
    start({kOlder, kWhole, kCut});
    EXPECT_EQ(sink.logged, std::vector<Sms>{kCut});
}

// A purge may delete only the indices a complete listing of this cycle
// showed holding a message that is durably logged or was read before we ran.
TEST_F(Recovery, OnlyIndicesOfLoggedMessagesFromCompleteListingsAreProven) {
    const Sms a{"+810", kStamp, "A"};
    const Sms b{"+820", kStamp, "B"};
    struct Case {
        const char* why;
        bool complete;
        bool diskFull;
        std::vector<int> proven;
    };
    const Case cases[] = {
        {"complete, logged", true, false, {1, 2}},
        {"listing failed", false, false, {}},
        {"not saved", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sink.diskFull = c.diskFull;
        recovery->cycleStarts();
        recovery->unreadListingStarts();
        receive->feed(header(1, "REC UNREAD", a) + "A\r\n" + header(2, "REC UNREAD", b) + "B\r\n\r\nOK\r\n");
        recovery->unreadListingEnded(c.complete);
        EXPECT_EQ(recovery->provenLogged(), c.proven);
    }
    // Read before we ran: proven as well, by the listing of read messages.
    sink.diskFull = false;
    recovery->cycleStarts();
    readListing({kOlder});
    EXPECT_EQ(recovery->provenLogged(), std::vector<int>{1});
    // A new cycle starts from nothing.
    recovery->cycleStarts();
    EXPECT_TRUE(recovery->provenLogged().empty());
}

// A damaged ledger is never replaced silently: it is kept aside under a dated
// name and told; the log's entries are known to be logged again, and every
// other read message is unsure: logged once.
TEST(RecoveryLedger, DamagedLedgerIsKeptAsideAndRebuiltFromTheLog) {
    const Sms logged{"+910", kStamp, "YA EN EL LOG\r\nDOS LINEAS"};
    const Sms ours{"+920", kStamp, "LEIDO Y NO GUARDADO"};
    const std::string header = CaptureLedger::textHeaderLine(false);
    const std::string record =
        CaptureLedger::textRecordLine(CaptureLedger::keyOf(kOlder), CaptureLedger::State::ReadBefore);
    struct Case {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage",
         "\x7f"
         "ELF garbage\n"},
        {"header cut", header.substr(0, 10)},
        {"empty", ""},
        {"a record damaged before the last", header + record.substr(0, 20) + "zz\n" + record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        {
            QFile file(dir.filePath("rxsms.ledger"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        }
        LogSink sink;
        sink.log.append(formatSmsEntry(logged.sender, logged.stamp, logged.body));
        ReadRecovery recovery(sink, sink.log);
        sink.saved = &recovery;
        const QDateTime now(QDate(2026, 12, 18), QTime(1, 2, 3));
        const QString told = recovery.openLedger(dir.filePath("rxsms.dat"), now);
        const QString copy = dir.filePath("rxsms-20261218-010203.ledger");
        EXPECT_TRUE(told.contains(copy)) << told.toStdString();
        QFile kept(copy);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll().toStdString(), c.bytes);
        EXPECT_TRUE(recovery.ledger().unsure());
        EXPECT_EQ(recovery.ledger().state(CaptureLedger::keyOf(logged)), CaptureLedger::State::Logged);

        NullTraffic traffic;
        ReceivePath receive(traffic, recovery);
        recovery.readListingStarts();
        receive.feed(readListingBytes({logged, ours, kOlder}));
        recovery.readListingEnded(true);
        EXPECT_EQ(sink.logged, (std::vector<Sms>{ours, kOlder}))
            << "unsure: logged once, the log's entry not again";

        // Opened again: no damage now, nothing more to tell.
        ReadRecovery again(sink, sink.log);
        EXPECT_EQ(again.openLedger(dir.filePath("rxsms.dat"), now), QString());
    }
}

namespace {

std::vector<Sms> numbered(int count) {
    std::vector<Sms> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back({"+34600" + std::to_string(100000 + i), kStamp, "AVISO"});
    return messages;
}

std::string fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void putFile(const QString& path, std::string_view bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace

// The ledger forgets what no listing can show any more: once a complete read
// listing and a complete unread listing have both run, the messages neither
// showed are gone from the modem. A kill at any step of the compaction leaves
// a ledger that, after the restart, logs nothing twice and proves every
// index the modem still holds.
TEST_F(Recovery, CompactionForgetsOnlyWhatTheModemNoLongerHoldsAndSurvivesAKillAtEveryStep) {
    const std::vector<Sms> messages = numbered(1200);
    unreadListing(messages);
    ASSERT_EQ(sink.logged.size(), messages.size());
    // The modem now holds the last ten, read, and the one read before we ran.
    std::vector<Sms> held(messages.end() - 10, messages.end());
    held.push_back(kOlder);
    const QString path = dir.filePath("rxsms.ledger");
    // The survey those listings were in keeps what they showed.
    readListing(held);
    EXPECT_EQ(recovery->ledger().size(), messages.size() + 1);
    // The next survey, as a purge cycle runs it: unread, then read.
    unreadListing({});
    const std::string before = fileBytes(path);
    readListing(held);
    EXPECT_EQ(recovery->ledger().size(), held.size());
    const std::string after = fileBytes(path);
    ASSERT_EQ(after.size(), kLedgerHeaderBytes + held.size() * kLedgerRecordBytes);
    recovery.reset();

    struct Step {
        const char* why;
        std::string ledger;
        std::string leftover;  // a temporary file beside it
    };
    const Step steps[] = {
        {"killed before the new file", before, {}},
        {"killed while writing the new file", before, after.substr(0, after.size() / 2)},
        {"killed before the rename", before, after},
        {"killed after the rename", after, {}},
    };
    std::vector<int> allIndices(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) allIndices[i] = static_cast<int>(i) + 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        putFile(path, step.ledger);
        const QString leftover = path + ".Xk9Lq2";
        if (!step.leftover.empty()) putFile(leftover, step.leftover);
        const std::size_t loggedBefore = sink.logged.size();
        start(held);
        EXPECT_TRUE(recovery->ledger().unsure());
        EXPECT_EQ(sink.logged.size(), loggedBefore) << "nothing logged twice";
        EXPECT_EQ(recovery->provenLogged(), allIndices) << "every held message known";
        recovery->cycleStarts();
        const Sms fresh{"+34699000000", kStamp, step.why};
        unreadListing({fresh});
        EXPECT_EQ(sink.logged.size(), loggedBefore + 1);
        EXPECT_EQ(recovery->provenLogged(), std::vector<int>{1});
        recovery->release();
        QFile::remove(leftover);
    }
}

// Many records since the last compaction ask for a listing of the read
// messages, which ends the survey; the next survey forgets what the modem no
// longer holds, and the ledger shrinks to that.
TEST_F(Recovery, ManyRecordsAskForTheReadListingThatCompacts) {
    const std::vector<Sms> messages = numbered(4200);
    unreadListing(messages);
    EXPECT_TRUE(recovery->readListingDue());
    readListing(messages);
    EXPECT_FALSE(recovery->readListingDue());
    EXPECT_EQ(recovery->ledger().size(), messages.size() + 1);
    // Purged since: the modem holds the last one and the one read before we ran.
    unreadListing({});
    readListing({messages.back(), kOlder});
    EXPECT_EQ(recovery->ledger().size(), 2u);
    EXPECT_FALSE(recovery->readListingDue());
    EXPECT_EQ(sink.logged.size(), messages.size());
}

// A listing run for an announced message syncs its entries into the log as
// any listing does; what it records in the ledger is written at once (a kill
// keeps it) and synced by the next listing of a cycle. One that an error
// broke off before its end leaves the next listing syncing as ever.
TEST_F(Recovery, AnnouncedListingLeavesTheLedgerSyncToTheNextCycle) {
    const Sms ended{"+400", kStamp, "AVISO"};
    const Sms brokenOff{"+400", kStamp, "AVISO CORTADO"};
    const auto inLedgerFile = [&](const Sms& m) {
        CaptureLedger afterKill;
        EXPECT_TRUE(afterKill.open(dir.filePath("rxsms.ledger")));
        return afterKill.state(CaptureLedger::keyOf(m)) == CaptureLedger::State::Logged;
    };
    for (const bool endsWell : {true, false}) {
        const Sms& announced = endsWell ? ended : brokenOff;
        SCOPED_TRACE(announced.body);
        recovery->nextListingAnnounced();
        recovery->unreadListingStarts();
        receive->feed(header(1, "REC UNREAD", announced) + announced.body + "\r\n\r\nOK\r\n");
        ASSERT_FALSE(sink.logged.empty());
        EXPECT_EQ(sink.logged.back(), announced);
        if (endsWell) {
            recovery->unreadListingEnded(true);
            EXPECT_TRUE(recovery->ledger().unsynced());
            EXPECT_TRUE(inLedgerFile(announced));
        }
        unreadListing({});
        EXPECT_FALSE(recovery->ledger().unsynced());
        EXPECT_TRUE(inLedgerFile(announced));
    }
    const std::size_t logged = sink.logged.size();
    recovery.reset();  // killed
    start({kOlder, ended, brokenOff});
    EXPECT_EQ(sink.logged.size(), logged) << "nothing logged twice after a kill";
}
