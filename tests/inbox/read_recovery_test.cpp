// What a failed link cut off: the message cut in the middle is held back, the
// read listing after the link's return logs each message the log lacks once,
// and what the listing did not show is logged when it ends on a live link.
#include "inbox/read_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvin;

namespace {

struct Sms {
    std::string sender, stamp, body;
    friend bool operator==(const Sms&, const Sms&) = default;
};

// The log as ReceivedLog keeps it: every message appended to the text.
struct LogSink : CaptureSink, SignalView {
    SmsLog log;
    std::vector<Sms> logged;
    void LogReceivedSms(const std::string& sender, const std::string& stamp,
                        const std::string& body) override {
        logged.push_back({sender, stamp, body});
        log.append(formatSmsEntry(sender, stamp, body));
    }
    void showSignalCaption(const std::string&) override {}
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

class Recovery : public ::testing::Test {
protected:
    LogSink sink;
    ReadRecovery recovery{sink, sink.log};
    ExchangeState state;
    NullTraffic traffic;
    ReceivePath receive{state, traffic, recovery, sink};

    // The unread listing that the link cuts after "LINEA 1" of kCut.
    void cutListing() {
        receive.feed(header(1, "REC UNREAD", kWhole) + kWhole.body + "\r\n" + header(2, "REC UNREAD", kCut) +
                     "LINEA 1\r\nLIN");
        recovery.linkCut(receive);
    }
    // The listing of the read messages on the link that came back.
    void readListing(const std::vector<Sms>& listed, bool complete = true) {
        receive.capture().setCaptureRead(true);
        recovery.beginListing();
        std::string bytes;
        int index = 1;
        for (const Sms& m : listed) bytes += header(index++, "REC READ", m) + m.body + "\r\n";
        receive.feed(bytes + "\r\nOK\r\n");
        receive.capture().setCaptureRead(false);
        recovery.endListing(complete);
    }
};

}  // namespace

TEST_F(Recovery, CutMessageIsHeldAndLoggedWholeByTheReadListing) {
    cutListing();
    EXPECT_EQ(sink.logged, std::vector<Sms>{kWhole});
    EXPECT_EQ(recovery.heldCount(), 1u);
    EXPECT_TRUE(recovery.due());

    const Sms older{"+300", kStamp, "YA LEIDO ANTES"};
    readListing({kWhole, kCut, older});

    EXPECT_EQ(sink.logged, (std::vector<Sms>{kWhole, kCut, older}));
    EXPECT_EQ(recovery.heldCount(), 0u);
    EXPECT_FALSE(recovery.due());

    // Unread messages are never checked against the log.
    receive.feed(header(1, "REC UNREAD", kWhole) + kWhole.body + "\r\n\r\nOK\r\n");
    EXPECT_EQ(sink.logged.size(), 4u);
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
        EXPECT_FALSE(recovery.due());
    }
}

TEST_F(Recovery, ListingCutAgainKeepsEverythingForTheNextOne) {
    cutListing();
    sink.logged.clear();
    readListing({kWhole}, /*complete=*/false);
    EXPECT_TRUE(sink.logged.empty());
    EXPECT_EQ(recovery.heldCount(), 1u);
    EXPECT_TRUE(recovery.due());

    readListing({kWhole, kCut});
    EXPECT_EQ(sink.logged, std::vector<Sms>{kCut});
}

TEST_F(Recovery, ClosingLogsWhatIsHeld) {
    cutListing();
    recovery.release();
    EXPECT_EQ(sink.logged, (std::vector<Sms>{kWhole, {kCut.sender, kCut.stamp, "LINEA 1"}}));
    EXPECT_EQ(recovery.heldCount(), 0u);
}

// A link cut after the next entry's header holds nothing, but the listing is
// still due: the modem has marked that entry read already.
TEST_F(Recovery, CutBetweenMessagesHoldsNothing) {
    receive.feed(header(1, "REC UNREAD", kWhole) + kWhole.body + "\r\n" + header(2, "REC UNREAD", kCut));
    recovery.linkCut(receive);
    EXPECT_EQ(sink.logged, std::vector<Sms>{kWhole});
    EXPECT_EQ(recovery.heldCount(), 0u);
    EXPECT_TRUE(recovery.due());
}
