// The station on a modem in memory (the simulated modem's engine behind a
// port of its own, no pseudo-terminal): the station takes whatever port it is
// given, and its cycle, log and purge work over it as over the serial port.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/sms_deliver.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/station/station_doubles.h"
#include "tests/support/station/station_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";

// The view's side of the operator's requests: what it was asked for, in
// order, and the answers the test gives.
struct DoorView final : TrafficLinesView {
    std::vector<std::string> asked;
    std::deque<QString> commands;  // what the command box holds at each request
    std::optional<QString> script;
    std::function<void()> insidePanel;

    std::optional<QString> takeTypedCommand() override {
        asked.push_back("command");
        if (commands.empty()) return std::nullopt;
        const QString command = commands.front();
        commands.pop_front();
        return command;
    }
    std::optional<QString> chooseScriptFile() override {
        asked.push_back("script");
        return std::exchange(script, std::nullopt);
    }
    void showCommandPanel() override {
        asked.push_back("panel");
        if (insidePanel) insidePanel();
    }
};

class StationInMemory : public StationFixture {
protected:
    StationInMemory() { useClock(clock_); }
    int deletions() const {
        int n = 0;
        for (const std::string& c : modem_.commands()) n += c.starts_with("AT+CMGD=") ? 1 : 0;
        return n;
    }

    TestClock clock_;
    DoorView view_;
};

}  // namespace

TEST_F(StationInMemory, TicksLogWhatTheModemHoldsAndPurgeItOnceLogged) {
    modem_.setCapacity(4);  // two messages fill half of it: the purge is due
    modem_.addMessage("REC UNREAD", "+34600111222", kStamp, "Bomba 3 parada");
    modem_.addMessage("REC UNREAD", "+34600333444", kStamp, "Nivel alto");
    start(view_);
    ASSERT_TRUE(station_->port().connected());
    EXPECT_EQ(station_->port().device(), "/dev/null");
    station_->tick();
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+34600111222", kStamp, "Bomba 3 parada") +
                                       formatSmsEntry("+34600333444", kStamp, "Nivel alto"));
    for (int i = 0; i < 6 && !modem_.messages().empty(); ++i) station_->tick();
    EXPECT_TRUE(modem_.messages().empty());
    EXPECT_EQ(deletions(), 2);
}

TEST_F(StationInMemory, TheChosenSpeedReachesTheGivenPort) {
    start(view_);
    station_->chooseBaud(BaudRate::br9600);
    EXPECT_EQ(station_->port().baudRate(), 9600);
}

// Requests that come while a cycle waits for the modem run after the cycle,
// in the order asked; a second press of one button during the cycle is the
// same request.
TEST_F(StationInMemory, RequestsDuringACycleRunAfterItInTheOrderAsked) {
    enum class Ask { Command, Script };
    struct Case {
        const char* why;
        std::vector<Ask> asks;
        std::vector<std::string> asked;  // what the view was asked for, after the cycle
        std::vector<std::string> tail;   // the modem's last commands
    };
    const Case cases[] = {
        {"command, then script",
         {Ask::Command, Ask::Script, Ask::Command},
         {"command", "script"},
         {"AT+CGMI", "AT+CGMM"}},
        {"script, then command", {Ask::Script, Ask::Command}, {"script", "command"}, {"AT+CGMM", "AT+CGMI"}},
    };
    writeFile(programDir() + "/s.txt", "AT+CGMM\r\n");
    start(view_);
    station_->tick();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        view_.asked.clear();
        view_.commands = {QStringLiteral("AT+CGMI")};
        view_.script = programDir() + "/s.txt";
        bool duringCycle = false;
        std::vector<std::string> askedDuringCycle;
        QTimer::singleShot(0, [&] {
            duringCycle = station_->supervisor().cycleRunning();
            for (Ask a : c.asks) {
                if (a == Ask::Command)
                    station_->requestTypedCommand();
                else
                    station_->requestScriptFile();
            }
            askedDuringCycle = view_.asked;
        });
        const std::size_t before = modem_.commands().size();
        station_->tick();
        ASSERT_TRUE(duringCycle) << "asked while the cycle waits";
        EXPECT_TRUE(askedDuringCycle.empty()) << "nothing runs inside the cycle's wait";
        EXPECT_EQ(view_.asked, c.asked);
        const std::vector<std::string> all = modem_.commands();
        const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_GT(sent.size(), c.tail.size()) << "the cycle ran first";
        EXPECT_EQ(
            std::vector<std::string>(sent.end() - static_cast<std::ptrdiff_t>(c.tail.size()), sent.end()),
            c.tail);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "AT+CGMI"), 1) << "each once";
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "AT+CGMM"), 1);
    }
}

// While the command panel is open the spool sends nothing, whatever the
// cycles do meanwhile; a second press of "Enviar Comando" opens no second
// panel; the spool goes once the panel is closed.
TEST_F(StationInMemory, TheOpenPanelHoldsTheSpoolAndClosingReleasesIt) {
    const QString spool = programDir() + "/spool";
    ASSERT_TRUE(QDir().mkpath(spool));
    const QByteArray folder = spool.toLocal8Bit();
    ASSERT_TRUE(appRegWriteValue("SPOOL", "Folder", folder.constData(),
                                 static_cast<uint32_t>(folder.size() + 1), REG_SZ));
    // Written aside and renamed, as a writer that is done leaves it.
    writeFile(spool + "/.f0000", "To: +34600111222\n\nM0\n");
    std::filesystem::last_write_time((spool + "/.f0000").toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(QFile::rename(spool + "/.f0000", spool + "/f0000"));
    modemsim::ModemEngine& modem = modem_;
    start(view_);
    std::size_t sentWhileOpen = 99;
    bool openInside = false;
    view_.insidePanel = [&] {
        openInside = station_->commandPanelOpen();
        for (int i = 0; i < 4; ++i) station_->tick();
        sentWhileOpen = modem.submitted().size();
        station_->requestCommandPanel();
    };
    station_->requestCommandPanel();
    EXPECT_TRUE(openInside);
    EXPECT_EQ(sentWhileOpen, 0u);
    EXPECT_EQ(std::count(view_.asked.begin(), view_.asked.end(), "panel"), 1) << "one panel at a time";
    EXPECT_FALSE(station_->commandPanelOpen());
    station_->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !modem.submitted().empty(); }, 5000));
    ASSERT_EQ(modem.submitted().size(), 1u);
    EXPECT_EQ(modem.submitted()[0].body, "M0");
}
