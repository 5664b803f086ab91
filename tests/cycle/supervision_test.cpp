// The supervision cycle against a fake modem whose replies go through the real
// message capture, so storage reports and listings pace the purge as they do
// in the program.
#include "cycle/supervision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modem/receive_path.h"

namespace quorvin {
struct SupervisorProbe {
    static StoragePressure& pressure(Supervisor& supervisor) { return supervisor.pressure_; }
    static void storageAnswered(Supervisor& supervisor, const Answer& answer) {
        supervisor.storageAnswered(answer);
    }
    static int storeTotal(const Supervisor& supervisor) { return supervisor.storeTotal_; }
};
}  // namespace quorvin

using namespace quorvin;

namespace {

struct NullSink : CaptureSink, SignalView, TrafficView {
    int logged = 0;
    bool saved = true;
    bool allSaved() const override { return saved; }
    void showSignalCaption(const std::string&) override {}
    void logReceivedSms(const ReceivedMessage&) override { ++logged; }
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
};

class FakeHost : public CommandChannel,
                 public SupervisionView,
                 public LinkWatch,
                 public ListingWatch,
                 public ScriptActivity {
public:
    NullSink sink;
    ReceivePath path{sink, sink};
    ReplyTracker& exchange = path.replies();
    MessageCapture& capture = path.capture();
    Timer tickTimer{1000, true};
    Supervisor supervisor{*this, path.storage(), tickTimer, *this, *this, *this};
    // The purge's pacing, set up directly: "reported filling three ticks ago".
    StoragePressure& pressure = SupervisorProbe::pressure(supervisor);
    FakeHost() { supervisor.setScriptActivity(this); }

    bool open = true, script = false, inFlight = false;
    // The port opens when the tick tries it again.
    bool opensAgain = false;
    int reopenAttempts = 0;
    // A read listing is due; the listing's bracket, as it was seen.
    bool readDue = false;
    std::vector<std::string> readListingMarks;
    std::optional<Lamp> lamp;
    std::vector<std::string> sent;
    // Storage report of the next "AT+CPMS?".
    int used = 3, total = 30;
    // Unread entries listed by the next "AT+CMGL" only.
    int unreadToList = 0;
    // Per-command misbehaviour: the result to return instead of OK.
    std::map<std::string, SendResult> results;
    // Lines the modem sends unsolicited while a given command waits.
    std::map<std::string, std::string> unsolicited;
    // Per command: the bytes the modem answers, whose result the real receive
    // path decides.
    std::map<std::string, std::string> replies;
    // Per command: the bytes of its next answers, one a send, before `replies`.
    std::map<std::string, std::vector<std::string>> queued;
    // The port goes away while this command waits (it ends as a timeout).
    std::string closesDuring;

    // The indices the recovery would have proven logged this cycle.
    std::vector<int> proven = upTo(50);
    static std::vector<int> upTo(int last) {
        std::vector<int> all;
        for (int i = 1; i <= last; ++i) all.push_back(i);
        return all;
    }
    std::vector<int> provenLogged() const override { return proven; }

    // Every answer goes through the real receive path and reply tracking.
    Answer sendAndWait(const std::string& command, const SendOptions&) override {
        timerOffDuringCycle = timerOffDuringCycle && !tickTimer.enabled();
        ask();
        if (!open) return Answer::of(SendResult::NoPort);
        sent.push_back(command);
        if (command == closesDuring) {
            open = false;
            return Answer::of(SendResult::Timeout);
        }
        exchange.beginExchange(command, {});
        if (auto q = queued.find(command); q != queued.end() && !q->second.empty()) {
            path.feed(q->second.front());
            q->second.erase(q->second.begin());
            return exchange.endExchange();
        }
        if (auto r = replies.find(command); r != replies.end()) {
            path.feed(r->second);
            return exchange.endExchange();
        }
        if (auto u = unsolicited.find(command); u != unsolicited.end()) feed(u->second);
        if (auto r = results.find(command); r != results.end()) {
            // A timeout: no final line comes.
            if (r->second == SendResult::Error) feed("ERROR");
            if (r->second == SendResult::Ok) feed("OK");
            return exchange.endExchange();
        }
        if (command == "AT+CPMS?")
            feed("+CPMS: \"SM\"," + std::to_string(used) + "," + std::to_string(total) +
                 ",\"SM\",3,30,\"SM\",3,30");
        if (command.rfind("AT+CMGL", 0) == 0) {
            for (; unreadToList > 0; --unreadToList) {
                feed("+CMGL: 1,\"REC UNREAD\",\"+5491155550100\",,\"26/12/15,10:30:00-12\"");
                feed("ESTADO");
            }
        }
        feed("OK");
        return exchange.endExchange();
    }
    bool portOpen() const override { return open; }
    bool commandInFlight() const override { return inFlight; }
    void endWait() override {}
    void cancelTextEntry() override {}
    bool reopen() override {
        ++reopenAttempts;
        open = opensAgain;
        return open;
    }
    void linkChecked(Lamp l) override {
        lamp = l;
        ask();
    }
    std::vector<Readiness> readiness;
    void readinessChecked(const Readiness& r) override { readiness.push_back(r); }
    std::vector<PurgeReport> purges;
    void showPurge(const PurgeReport& report) override { purges.push_back(report); }
    bool readListingDue() const override { return readDue; }
    void readListingStarts() override { readListingMarks.push_back("begin"); }
    void readListingEnded(bool complete) override {
        readListingMarks.push_back(complete ? "end" : "end, failed");
        if (complete) readDue = false;
    }
    bool scriptRunning() const override { return script; }
    void runAfterCycle(AfterCycle action) override { afterCycle.push_back(action); }
    // Asks for `actions` from inside the next cycle, as clicks during its wait.
    void askDuringCycle(std::vector<AfterCycle> actions) { asks = std::move(actions); }
    void defer() { askDuringCycle({AfterCycle::TypedCommand}); }
    std::vector<AfterCycle> afterCycle;
    std::vector<AfterCycle> asks;
    void ask() {
        for (AfterCycle a : asks) EXPECT_TRUE(supervisor.deferIfCycleRunning(a));
        asks.clear();
    }
    // Whether the tick timer was off at every command of the cycles so far.
    bool timerOffDuringCycle = true;

    void feed(const std::string& line) { path.handleLine(line); }
    std::vector<std::string> cycle() {
        sent.clear();
        supervisor.tick();
        return sent;
    }
};

const std::vector<std::string> kQuietCycle = {"ATE0", "AT+CSQ", "AT+CMGL=\"REC UNREAD\"", "AT+CPMS?"};
const std::vector<std::string> kPendingCycle = {"ATE0", "AT+CSQ", "AT+CMGL=\"REC UNREAD\""};

// A host's first cycle also asks the SIM and the network, after the link
// check, and asks for each entry's length before its listings.
std::vector<std::string> firstCycle(std::vector<std::string> cycle) {
    cycle.insert(cycle.begin() + 1, {"AT+CPIN?", "AT+CREG?"});
    if (cycle.size() > 4 && cycle[3] == "AT+CSQ") cycle.insert(cycle.begin() + 4, "AT+CSDH=1");
    return cycle;
}

// A purge lists the read messages first: only what a complete listing of its
// cycle showed may be deleted.
const std::vector<std::string> kPurgeCycle = {"ATE0", "AT+CSQ", "AT+CMGL=\"REC UNREAD\"",
                                              "AT+CMGL=\"REC READ\""};

std::vector<std::string> purgeUpTo(int last) {
    std::vector<std::string> out = kPurgeCycle;
    for (int i = 1; i <= last; ++i) out.push_back("AT+CMGD=" + std::to_string(i));
    return out;
}

}  // namespace

TEST(Supervision, ClosedPortTurnsTheLampRedAndSendsNothing) {
    FakeHost host;
    host.open = false;
    host.defer();
    EXPECT_TRUE(host.cycle().empty());
    EXPECT_EQ(host.lamp, Lamp::Red);
    EXPECT_TRUE(host.tickTimer.enabled());
    EXPECT_EQ(host.afterCycle,
              std::vector<AfterCycle>{AfterCycle::TypedCommand});  // still done after the cycle
}

TEST(Supervision, ClosedPortIsTriedAgainAndACycleRunsOnceItOpens) {
    FakeHost host;
    host.open = false;
    EXPECT_TRUE(host.cycle().empty());
    EXPECT_EQ(host.reopenAttempts, 1);
    EXPECT_EQ(host.lamp, Lamp::Red);

    host.opensAgain = true;
    EXPECT_EQ(host.cycle(), firstCycle(kQuietCycle));
    EXPECT_EQ(host.reopenAttempts, 2);
    EXPECT_EQ(host.lamp, Lamp::Lime);

    // An open port is not tried again.
    EXPECT_EQ(host.cycle(), kQuietCycle);
    EXPECT_EQ(host.reopenAttempts, 2);
}

TEST(Supervision, PortGoneDuringTheLinkCheckTurnsTheLampRed) {
    FakeHost host;
    host.closesDuring = "ATE0";
    EXPECT_EQ(host.cycle(), std::vector<std::string>{"ATE0"});
    EXPECT_EQ(host.lamp, Lamp::Red);
}

// After a failed link the read messages are listed once, bracketed for the
// capture, before the unread listing and before a purge that is due.
TEST(Supervision, ReadMessagesAreListedOnceWhenDue) {
    FakeHost host;
    host.readDue = true;
    host.pressure.PurgePending = true;
    host.pressure.PollTicks = 3;
    std::vector<std::string> expected = {"ATE0", "AT+CSQ", "AT+CMGF=1", "AT+CMGL=\"REC READ\""};
    const auto purge = purgeUpTo(50);
    expected.insert(expected.end(), purge.begin() + 2, purge.end());
    EXPECT_EQ(host.cycle(), firstCycle(expected));
    // Once for what a kill may have cut off, once for the purge.
    EXPECT_EQ(host.readListingMarks, (std::vector<std::string>{"begin", "end", "begin", "end"}));
    EXPECT_EQ(host.cycle(), kQuietCycle);
    EXPECT_EQ(host.readListingMarks.size(), 4u);
}

// A read listing that does not end with OK is tried again at the next cycle.
TEST(Supervision, ReadListingIsTriedAgainUntilItEndsWithOk) {
    FakeHost host;
    host.readDue = true;
    host.queued[R"(AT+CMGL="REC READ")"] = {"\r\n+CMS ERROR: 500\r\n"};
    host.cycle();
    EXPECT_EQ(host.readListingMarks, (std::vector<std::string>{"begin", "end, failed"}));
    EXPECT_TRUE(host.readDue);
    host.cycle();
    EXPECT_FALSE(host.readDue);
}

// A modem powered on in PDU mode refuses a text-mode listing: text mode is
// set and the listing sent again in the same cycle, and a purge may follow.
// A busy SIM is waited for: no text mode, no purge, the listing next cycle.
TEST(Supervision, RefusedListingIsSentAgainInTextModeOrWaitedFor) {
    const std::string list = R"(AT+CMGL="REC UNREAD")";
    struct Case {
        const char* refusal;
        bool wrongMode;
    };
    const Case cases[] = {
        {"\r\nERROR\r\n", true},
        {"\r\n+CMS ERROR: 302\r\n", true},
        {"\r\n+CMS ERROR:305\r\n", true},
        {"\r\n+CMS ERROR: 314\r\n", false},
        {"\r\n+CMS ERROR: 515\r\n", false},
        {"\r\n+CME ERROR: 14\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        FakeHost host;
        host.pressure.PurgePending = true;
        host.pressure.PollTicks = 3;
        host.queued[list] = {c.refusal};
        if (c.wrongMode) {
            std::vector<std::string> want = {"ATE0", "AT+CSQ", list, "AT+CMGF=1"};
            const auto purge = purgeUpTo(50);
            want.insert(want.end(), purge.begin() + 2, purge.end());
            EXPECT_EQ(host.cycle(), firstCycle(want));
            EXPECT_FALSE(host.pressure.PurgePending);
        } else {
            EXPECT_EQ(host.cycle(), firstCycle(kPendingCycle));
            EXPECT_TRUE(host.pressure.PurgePending) << "still due";
            EXPECT_EQ(host.cycle(), purgeUpTo(50));
        }
    }
}

// A listing refused for good (still in the wrong mode after AT+CMGF=1, or
// another error) never lets the purge run.
TEST(Supervision, NoPurgeAfterARefusedListing) {
    const std::string list = R"(AT+CMGL="REC UNREAD")";
    FakeHost host;
    host.pressure.PurgePending = true;
    host.pressure.PollTicks = 3;
    host.replies[list] = "\r\nERROR\r\n";
    const std::vector<std::string> refused = {"ATE0", "AT+CSQ", list, "AT+CMGF=1", list};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(host.cycle(), k == 0 ? firstCycle(refused) : refused);
    host.replies[list] = "\r\n+CMS ERROR: 500\r\n";
    EXPECT_EQ(host.cycle(), kPendingCycle);
    EXPECT_TRUE(host.pressure.PurgePending);
}

// The purge deletes the indices proven logged this cycle and no others:
// nothing at all when none is proven, only what lies within the storage's
// size.
TEST(Supervision, PurgeDeletesOnlyWhatIsProvenLogged) {
    struct Case {
        const char* name;
        std::vector<int> proven;
        int total;
        std::vector<std::string> deletions;
    };
    const Case cases[] = {
        {"nothing proven", {}, 30, {}},
        {"a few", {2, 5, 9}, 30, {"AT+CMGD=2", "AT+CMGD=5", "AT+CMGD=9"}},
        {"beyond the storage's size", {3, 31}, 30, {"AT+CMGD=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.proven = c.proven;
        host.used = 20;
        host.total = c.total;
        host.cycle();
        host.pressure.PollTicks = 3;
        std::vector<std::string> want = kPurgeCycle;
        want.insert(want.end(), c.deletions.begin(), c.deletions.end());
        EXPECT_EQ(host.cycle(), want);
        ASSERT_EQ(host.purges.size(), 1u);
    }
}

// A listing's result is its own final line: entries followed by ERROR (or an
// extended error) are a listing that failed, and nothing is purged after it,
// however its first line looked.
TEST(Supervision, ListingBrokenOffByAnErrorIsNoCompleteListing) {
    const std::string list = R"(AT+CMGL="REC UNREAD")";
    const std::string entry =
        "\r\n+CMGL: 1,\"REC UNREAD\",\"+5491155550100\",,\"26/12/15,10:30:00-12\"\r\nESTADO\r\n";
    for (const char* end : {"\r\nERROR\r\n", "\r\n+CMS ERROR: 500\r\n"}) {
        SCOPED_TRACE(end);
        FakeHost host;
        host.pressure.PurgePending = true;
        host.pressure.PollTicks = 3;
        host.replies[list] = entry + end;
        const auto sent = host.cycle();
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& c) { return c.starts_with("AT+CMGD"); }),
                  0);
        EXPECT_TRUE(host.purges.empty());
        EXPECT_TRUE(host.pressure.PurgePending) << "still due";
        EXPECT_EQ(host.sink.logged, 1) << "the entry that came whole is logged all the same";
    }
}

// The unread listing waits until the read messages have been listed once
// with OK: until then nothing tells a message read before the program ran
// from one a listing of ours marked read.
TEST(Supervision, NoUnreadListingBeforeTheReadListingEndsWithOk) {
    FakeHost host;
    host.readDue = true;
    host.queued[R"(AT+CMGL="REC READ")"] = {"\r\n+CMS ERROR: 314\r\n",
                                            "\r\n+CMGL: 1,\"REC READ\",\"+1\",,\"x\"\r\nA\r\n\r\nERROR\r\n"};
    for (int k = 0; k < 2; ++k) {
        const auto sent = host.cycle();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(R"(AT+CMGL="REC UNREAD")")), 0) << k;
        EXPECT_TRUE(host.readDue);
    }
    const auto sent = host.cycle();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(R"(AT+CMGL="REC UNREAD")")), 1);
}

TEST(Supervision, FailedLinkCheckTurnsTheLampYellowAndEndsTheCycle) {
    for (SendResult result : {SendResult::Error, SendResult::Timeout}) {
        FakeHost host;
        host.results["ATE0"] = result;
        EXPECT_EQ(host.cycle(), std::vector<std::string>{"ATE0"});
        EXPECT_EQ(host.lamp, Lamp::Yellow);
    }
    FakeHost host;
    EXPECT_EQ(host.cycle(), firstCycle(kQuietCycle));
    EXPECT_EQ(host.lamp, Lamp::Lime);
}

TEST(Supervision, BusyChannelOnlyCountsTicks) {
    for (bool script : {true, false}) {
        FakeHost host;
        host.script = script;
        host.inFlight = !script;
        host.defer();
        EXPECT_TRUE(host.cycle().empty());
        EXPECT_FALSE(host.lamp.has_value());
        EXPECT_EQ(host.pressure.PollTicks, 1);
        EXPECT_TRUE(host.afterCycle.empty());
        EXPECT_TRUE(host.tickTimer.enabled());
    }
}

TEST(Supervision, PurgeComesAtTheFourthCycleAfterAFillingReport) {
    FakeHost host;
    host.used = 20;
    EXPECT_EQ(host.cycle(), firstCycle(kQuietCycle));  // cycle k: storage reported filling
    EXPECT_TRUE(host.pressure.PurgePending);
    host.used = 3;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(host.cycle(), kPendingCycle) << "cycle k+" << k;
    EXPECT_EQ(host.cycle(), purgeUpTo(30)) << "no further than the 30 entries reported";
    EXPECT_FALSE(host.pressure.PurgePending);
    EXPECT_EQ(host.cycle(), kQuietCycle);  // storage queried again
}

// A listed message is in the log before the purge: it holds nothing back, so
// steady traffic cannot starve the purge while storage fills.
TEST(Supervision, UnreadMessagesDoNotHoldADuePurgeBack) {
    FakeHost host;
    host.used = 20;
    host.cycle();  // cycle k: storage reported filling
    for (int k = 1; k <= 3; ++k) {
        host.unreadToList = 1;
        EXPECT_EQ(host.cycle(), kPendingCycle) << "cycle k+" << k;
    }
    host.unreadToList = 1;
    EXPECT_EQ(host.cycle(), purgeUpTo(30));
    EXPECT_EQ(host.sink.logged, 4);
}

// A listing cut short may leave unread messages unlisted: no purge after it.
TEST(Supervision, PurgeWaitsForAListingThatEnds) {
    FakeHost host;
    host.pressure.PurgePending = true;
    host.pressure.PollTicks = 3;
    host.results[R"(AT+CMGL="REC UNREAD")"] = SendResult::Timeout;
    EXPECT_EQ(host.cycle(), firstCycle(kPendingCycle));
    EXPECT_TRUE(host.pressure.PurgePending) << "still due";
    host.results.clear();
    EXPECT_EQ(host.cycle(), purgeUpTo(50));
}

TEST(Supervision, PurgeStopsAtTheFirstDeletionWithoutReply) {
    struct Case {
        const char* why;
        SendResult result;
        int last;
    };
    const Case cases[] = {
        {"silence at index 7 stops the purge", SendResult::Timeout, 7},
        {"ERROR at index 7 does not", SendResult::Error, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeHost host;
        host.results["AT+CMGD=7"] = c.result;
        host.pressure.PurgePending = true;
        host.pressure.PollTicks = 3;
        EXPECT_EQ(host.cycle(), firstCycle(purgeUpTo(c.last)));
    }
}

// A message announced since the listing may not be logged yet: the purge
// leaves its index alone and goes on, or stops when the index is unknown.
TEST(Supervision, PurgeSkipsIndicesAnnouncedSinceTheListing) {
    struct Case {
        const char* why;
        std::string during;  // the command during which the indication comes
        std::string indication;
        std::vector<int> skipped;
        int last;  // the last index deleted
    };
    const Case cases[] = {
        {"during the purge, ahead of it", "AT+CMGD=3", R"(+CMTI: "SM",5)", {5}, 50},
        {"during the listing", R"(AT+CMGL="REC UNREAD")", R"(+CMTI: "SM",2)", {2}, 50},
        {"behind the purge: nothing to skip", "AT+CMGD=3", R"(+CMTI: "SM",1)", {}, 50},
        {"without an index: the purge stops", "AT+CMGD=3", R"(+CMTI: "SM")", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeHost host;
        host.unsolicited[c.during] = c.indication;
        host.pressure.PurgePending = true;
        host.pressure.PollTicks = 3;
        std::vector<std::string> want = kPurgeCycle;
        for (int i = 1; i <= c.last; ++i) {
            if (std::find(c.skipped.begin(), c.skipped.end(), i) == c.skipped.end())
                want.push_back("AT+CMGD=" + std::to_string(i));
        }
        EXPECT_EQ(host.cycle(), firstCycle(want));
        EXPECT_EQ(host.pressure.PollTicks, 0);
        EXPECT_FALSE(host.pressure.PurgePending);
    }
}

TEST(Supervision, ExtendedErrorsToDeletionsDoNotStopThePurge) {
    FakeHost host;
    // As modems answer for an empty index or one outside their storage.
    for (int index = 7; index <= 50; ++index)
        host.replies["AT+CMGD=" + std::to_string(index)] = "\r\n+CMS ERROR: 321\r\n";
    host.pressure.PurgePending = true;
    host.pressure.PollTicks = 3;
    EXPECT_EQ(host.cycle(), firstCycle(purgeUpTo(50)));
}

TEST(Supervision, EachPurgeIsReportedOnceWithHowFarItGot) {
    using End = PurgeReport::End;
    struct Case {
        const char* why;
        std::function<void(FakeHost&)> misbehave;
        PurgeReport want;
        QString line;
    };
    const auto upTo = FakeHost::upTo;
    const Case cases[] = {
        {"complete",
         [](FakeHost&) {},
         {upTo(50), {}, End::Complete, 50, 0},
         QString::fromUtf8("Purga de la memoria del módem: posiciones ") + QString::fromStdString([&] {
             std::string list;
             for (int i = 1; i <= 50; ++i) list += (i > 1 ? ", " : "") + std::to_string(i);
             return list;
         }()) +
             QString::fromUtf8(" borradas")},
        {"ERROR answers a deletion too",
         [](FakeHost& h) {
             h.results["AT+CMGD=7"] = SendResult::Error;
             h.proven = {6, 7, 8};
         },
         {{6, 7, 8}, {}, End::Complete, 50, 0},
         QString::fromUtf8("Purga de la memoria del módem: posiciones 6, 7, 8 borradas")},
        {"silence at index 7",
         [](FakeHost& h) {
             h.results["AT+CMGD=7"] = SendResult::Timeout;
             h.proven = {2, 7, 9};
         },
         {{2}, {}, End::NoReply, 50, 7},
         QString::fromUtf8("Purga de la memoria del módem: posición 2 borrada de 50; se detuvo porque el "
                           "módem no respondió a AT+CMGD=7")},
        {"silence at the first index",
         [](FakeHost& h) { h.results["AT+CMGD=1"] = SendResult::Timeout; },
         {{}, {}, End::NoReply, 50, 1},
         QString::fromUtf8(
             "Purga de la memoria del módem: ninguna posición borrada de 50; se detuvo porque el "
             "módem no respondió a AT+CMGD=1")},
        {"new messages ahead of the purge are left alone",
         [](FakeHost& h) {
             h.unsolicited["AT+CMGD=3"] = "+CMTI: \"SM\",5";
             h.unsolicited["AT+CMGD=4"] = "+CMTI: \"SM\",9";
             h.proven = {3, 4, 5, 9, 10};
         },
         {{3, 4, 10}, {5, 9}, End::Complete, 50, 0},
         QString::fromUtf8(
             "Purga de la memoria del módem: posiciones 3, 4, 10 borradas salvo 5, 9 (SMS nuevos)")},
        {"a new message without its index stops it",
         [](FakeHost& h) { h.unsolicited["AT+CMGD=3"] = "+CMTI: \"SM\""; },
         {{1, 2, 3}, {}, End::NewMessage, 50, 0},
         QString::fromUtf8(
             "Purga de la memoria del módem: posiciones 1, 2, 3 borradas de 50; se detuvo porque "
             "llegó un SMS nuevo sin posición conocida")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeHost host;
        c.misbehave(host);
        host.pressure.PurgePending = true;
        host.pressure.PollTicks = 3;
        host.cycle();
        EXPECT_EQ(host.purges, std::vector<PurgeReport>{c.want});
        EXPECT_EQ(purgeReportText(c.want), c.line);
        host.cycle();
        EXPECT_EQ(host.purges.size(), 1u) << "a cycle without a purge says nothing";
    }
}

TEST(Supervision, TicksSkippedDuringAScriptStillCount) {
    FakeHost host;
    host.used = 20;
    host.cycle();
    host.used = 3;
    host.script = true;
    for (int i = 0; i < 5; ++i) host.cycle();
    host.script = false;
    EXPECT_EQ(host.cycle(), purgeUpTo(30));  // the first cycle after the pause purges
}

TEST(Supervision, RequestsDuringACycleAreDoneOnceEachWhenItEnds) {
    FakeHost host;
    host.askDuringCycle(
        {AfterCycle::ScriptFile, AfterCycle::TypedCommand, AfterCycle::ScriptFile, AfterCycle::CommandPanel});
    EXPECT_EQ(host.cycle(), firstCycle(kQuietCycle));
    EXPECT_EQ(host.afterCycle, (std::vector<AfterCycle>{AfterCycle::ScriptFile, AfterCycle::TypedCommand,
                                                        AfterCycle::CommandPanel}));
    EXPECT_FALSE(host.supervisor.deferIfCycleRunning(AfterCycle::CommandPanel)) << "no cycle runs now";
}

TEST(Supervision, DeferredTypedCommandFollowsTheCycle) {
    FakeHost host;
    host.defer();
    EXPECT_EQ(host.cycle(), firstCycle(kQuietCycle));
    EXPECT_EQ(host.afterCycle, std::vector<AfterCycle>{AfterCycle::TypedCommand});
    EXPECT_FALSE(host.supervisor.isDeferred(AfterCycle::TypedCommand));
    EXPECT_TRUE(host.timerOffDuringCycle) << "no tick can start a cycle inside a cycle";
    EXPECT_TRUE(host.tickTimer.enabled());
}

// The SIM and the network are asked at the first cycle, once a minute after
// it (ticks skipped while a script runs count) and at the first cycle after
// the link failed; the cycles between send what they always did.
TEST(Supervision, SimAndNetworkAreAskedAtStartEveryMinuteAndOnTheLinksReturn) {
    FakeHost host;
    host.replies["AT+CPIN?"] = "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n";
    host.replies["AT+CREG?"] = "\r\n+CREG: 0,2\r\n\r\nOK\r\n";
    // The entries' lengths are asked for again when the link returns too.
    const std::vector<std::string> asking = firstCycle(kQuietCycle);
    const std::vector<std::string> everyMinute = {
        "ATE0", "AT+CPIN?", "AT+CREG?", "AT+CSQ", "AT+CMGL=\"REC UNREAD\"", "AT+CPMS?"};
    EXPECT_EQ(host.cycle(), asking);
    ASSERT_EQ(host.readiness.size(), 1u);
    EXPECT_EQ(host.readiness[0], (Readiness{SimState::Pin, Registration::Searching}));

    host.script = true;
    for (int t = 1; t < 30; ++t) EXPECT_TRUE(host.cycle().empty());
    host.script = false;
    for (int t = 30; t < kReadinessEveryTicks; ++t) ASSERT_EQ(host.cycle(), kQuietCycle) << t;
    EXPECT_EQ(host.cycle(), everyMinute);
    EXPECT_EQ(host.cycle(), kQuietCycle);

    // A link check without answer: the next answering cycle asks again.
    host.results["ATE0"] = SendResult::Timeout;
    EXPECT_EQ(host.cycle(), std::vector<std::string>{"ATE0"});
    host.results.erase("ATE0");
    EXPECT_EQ(host.cycle(), asking);
    // And a closed port too.
    host.open = false;
    host.opensAgain = true;
    EXPECT_EQ(host.cycle(), asking);
    EXPECT_EQ(host.readiness.size(), 4u);
}

// A SIM that is missing or busy ends AT+CPIN? with an error; a modem that
// knows neither query leaves both unknown (the lamp stays as the link says).
TEST(Supervision, SimErrorsAndUnknownQueriesAreTold) {
    struct Case {
        const char* cpin;
        const char* creg;
        Readiness want;
    };
    const Case cases[] = {
        {"\r\n+CME ERROR: 10\r\n",
         "\r\n+CREG: 0,0\r\n\r\nOK\r\n",
         {SimState::Missing, Registration::NotRegistered}},
        {"\r\n+CME ERROR: 14\r\n", "\r\nERROR\r\n", {SimState::Busy, std::nullopt}},
        {"\r\n+CME ERROR: 13\r\n", "\r\n+CREG: 1,3\r\n\r\nOK\r\n", {SimState::Failure, Registration::Denied}},
        {"\r\nERROR\r\n", "\r\nERROR\r\n", {std::nullopt, std::nullopt}},
        {"\r\nOK\r\n", "\r\nOK\r\n", {std::nullopt, std::nullopt}},
        {"\r\n+CPIN: READY\r\n\r\nOK\r\n",
         "\r\n+CREG: 0,5\r\n\r\nOK\r\n",
         {SimState::Ready, Registration::Roaming}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.replies["AT+CPIN?"] = c.cpin;
        host.replies["AT+CREG?"] = c.creg;
        host.cycle();
        ASSERT_EQ(host.readiness.size(), 1u) << c.cpin;
        EXPECT_EQ(host.readiness[0], c.want) << c.cpin << c.creg;
    }
}

// The storage query's answer only ever raises the purge flag (the purge
// clears it) and keeps the storage's size, which bounds the purge.
TEST(Supervision, StorageAnswerOnlyRaisesThePurgeFlag) {
    struct Case {
        const char* why;
        std::string line;
        bool wantPending;
        int wantTotal;
        std::string wantStorage;
    };
    // Each case starts after a reading of 3 used of 20 in "ME".
    const Case cases[] = {
        {"14 of 40 leaves it clear", R"(+CPMS: "SM",14,40,"SM",14,40)", false, 40, "SM"},
        {"15 of 40 sets it", R"(+CPMS: "SM",15,40,"SM",15,40)", true, 40, "SM"},
        {"10 of 20 sets it", R"(+CPMS: "SM",10,20)", true, 20, "SM"},
        {"9 of 20 does not", R"(+CPMS: "SM",9,20)", false, 20, "SM"},
        {"10 of 21 sets it: half is 10", R"(+CPMS: "SM",10,21)", true, 21, "SM"},
        {"no comma changes nothing", "+CPMS: 16", false, 20, "ME"},
        {"one comma, 15 used, sets it", R"(+CPMS: "SM",15)", true, 20, "SM"},
        {"one comma: the half test is not made", R"(+CPMS: "SM",12)", false, 20, "SM"},
        {"another command's line is not read", R"(+CSQ: 15,40)", false, 20, "ME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeHost host;
        Answer before = Answer::of(SendResult::Ok, "OK");
        before.lines = {R"(+CPMS: "ME",3,20)"};
        SupervisorProbe::storageAnswered(host.supervisor, before);
        host.pressure.PollTicks = 2;
        Answer answer = Answer::of(SendResult::Ok, "OK");
        answer.lines = {c.line};
        SupervisorProbe::storageAnswered(host.supervisor, answer);
        EXPECT_EQ(host.pressure.PurgePending, c.wantPending);
        EXPECT_EQ(host.pressure.PollTicks, 2);
        EXPECT_EQ(SupervisorProbe::storeTotal(host.supervisor), c.wantTotal);
        EXPECT_EQ(host.supervisor.listingStorage(), c.wantStorage);
    }
}
