// A message the modem announces ("+CMTI:") is listed as soon as the channel
// is free, not at the next tick: here the tick is a day away, so whatever
// lists it was the announcement. Announcements that come while the channel
// is busy make one listing after it; a modem that refuses AT+CNMI is told
// once and its messages are read by the cycle as before.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <functional>
#include <string>
#include <vector>

#include "inbox/sms_log.h"
#include "platform/text.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/quiet_station_view.h"
#include "tests/support/station/station_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";
const std::string kSender = "+5491155550100";
const std::string kIndications = "AT+CNMI=2,1,0,0,0";

struct AnnouncedView final : QuietStationView {
    std::vector<std::string> traffic;  // UTF-8
    std::function<void()> onAppended;
    void showTrafficLine(const TrafficLine& line) override {
        traffic.push_back(fromCp1252(line.text).toStdString());
    }
    void smsLogAppended() override {
        if (onAppended) onAppended();
    }
    void showError(const QString& text) override { traffic.push_back("error: " + text.toStdString()); }
    int linesWith(std::string_view text) const {
        return static_cast<int>(std::count_if(traffic.begin(), traffic.end(),
                                              [&](const auto& l) { return l.find(text) != l.npos; }));
    }
};

class AnnouncedMessage : public StationFixture {
protected:
    explicit AnnouncedMessage(ModemLine line = ModemLine::InMemory) : StationFixture(line) {}
    void SetUp() override {
        StationFixture::SetUp();
        if (sim_)
            sim_->setEcho(false);
        else
            modem_.setEcho(false);
    }
    // A started station whose first cycle has run; its own tick is a day away.
    void start() {
        StationFixture::start(view_);
        station_->tick();
        clearLog();
    }
    std::string entries(std::initializer_list<const char*> bodies) const {
        std::string text;
        for (const char* body : bodies) text += formatSmsEntry(kSender, kStamp, body);
        return text;
    }
    // Waits, letting events run, until rxsms.dat holds `text`.
    bool logHolds(const std::string& text) {
        return QTest::qWaitFor([&] { return readFile(logPath()) == text; }, 5000);
    }

    AnnouncedView view_;
};

// The announcement comes from the modem's own thread, whenever it comes.
class AnnouncedMessageOnTerminal : public AnnouncedMessage {
protected:
    AnnouncedMessageOnTerminal() : AnnouncedMessage(ModemLine::Terminal) {}
};

TEST_F(AnnouncedMessageOnTerminal, IsListedAtOnceNotAtTheNextTick) {
    start();
    // The first cycle asked the modem to announce new messages.
    EXPECT_TRUE(station_->indications().announcing());
    sim_->receiveMessage(kSender, kStamp, "ALARMA PUERTA");
    ASSERT_TRUE(logHolds(entries({"ALARMA PUERTA"})));
    // The unread listing alone: no link check, no tick.
    EXPECT_EQ(sim_->commands(), Commands{kListUnread});
    EXPECT_EQ(station_->supervisor().announcedListings(), 1u);
}

TEST_F(AnnouncedMessage, AnnouncementsDuringACommandMakeOneListingAfterIt) {
    start();
    for (const char* body : {"UNO", "DOS", "TRES"}) modem_.addMessage("REC UNREAD", kSender, kStamp, body);
    modem_.overrideReply("AT+CGMI", modemsim::Reply::raw("\r\n+CMTI: \"SM\",1\r\n\r\n+CMTI: \"SM\",2\r\n"
                                                         "\r\n+CMTI: \"SM\",3\r\n\r\nSIMCOM\r\n\r\nOK\r\n"));
    station_->sendTypedCommand(QStringLiteral("AT+CGMI"));
    ASSERT_TRUE(logHolds(entries({"UNO", "DOS", "TRES"})));
    EXPECT_EQ(commands(), (Commands{"AT+CGMI", kListUnread}));
    EXPECT_EQ(station_->supervisor().announcedListings(), 1u);
}

TEST_F(AnnouncedMessage, AnnouncementsDuringAListingMakeOneMoreListing) {
    start();
    // The first listing shows a message at 1 and, before its OK, two more
    // are announced (stored at 2 and 3, behind a read one at 1); the modem
    // lists as usual once the first message is logged.
    modem_.addMessage("REC READ", kSender, kStamp, "LEIDO ANTES");
    modem_.addMessage("REC UNREAD", kSender, kStamp, "DOS");
    modem_.addMessage("REC UNREAD", kSender, kStamp, "TRES");
    modem_.overrideReply(kListUnread,
                         modemsim::Reply::raw("\r\n+CMGL: 1,\"REC UNREAD\",\"" + kSender + "\",,\"" + kStamp +
                                              "\"\r\nUNO\r\n\r\n+CMTI: \"SM\",2\r\n\r\n+CMTI: \"SM\",3\r\n"
                                              "\r\nOK\r\n"));
    view_.onAppended = [this] { modem_.clearOverrides(); };
    injectLine("+CMTI: \"SM\",1");
    ASSERT_TRUE(logHolds(entries({"UNO", "DOS", "TRES"})));
    EXPECT_EQ(commands(), (Commands{kListUnread, kListUnread}));
    EXPECT_EQ(station_->supervisor().announcedListings(), 2u);
}

TEST_F(AnnouncedMessage, ARefusingModemIsToldOnceAndReadEverySecond) {
    modem_.overrideReply("AT+CNMI", modemsim::Reply::error(), modemsim::Match::Prefix);
    start();
    EXPECT_FALSE(station_->indications().announcing());
    // The port chosen again: the set-up is tried again, and not told again.
    station_->choosePort(0);
    station_->tick();
    EXPECT_TRUE(received(kIndications));
    EXPECT_EQ(view_.linesWith("no acepta AT+CNMI para avisar de los SMS nuevos"), 1)
        << ::testing::PrintToString(view_.traffic);
    modem_.addMessage("REC UNREAD", kSender, kStamp, "ALARMA");
    clearLog();
    station_->tick();
    EXPECT_EQ(readFile(logPath()), entries({"ALARMA"}));
    EXPECT_EQ(station_->supervisor().announcedListings(), 0u);
}

}  // namespace
