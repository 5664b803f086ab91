// The outgoing spool in a station on the simulated modem: a thousand files
// dropped at once with supervision going on between them, the operator's
// requests waiting for a message's end, the command panel holding the spool,
// the headless program with quorvin-enviar, and a kill loop while files are
// sent.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include "outbox/spool_message.h"
#include "platform/text.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/folder_files.h"
#include "tests/support/quiet_station_view.h"
#include "tests/support/sending_kill.h"
#include "tests/support/station/station_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
namespace fs = std::filesystem;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";

struct SpoolView final : QuietStationView {
    std::vector<std::string> traffic;  // UTF-8
    std::vector<std::string> order;    // traffic lines of the spool and "after" marks, in order
    void showTrafficLine(const TrafficLine& line) override {
        traffic.push_back(fromCp1252(line.text).toStdString());
        if (traffic.back().starts_with("Cola de envío: ")) order.push_back(traffic.back());
    }
    // What the operator asked for runs: an "after" mark, then `action`
    // (once) as the view's part of the request.
    void requestRuns() {
        order.push_back("after");
        if (auto run = std::exchange(action, nullptr)) run();
    }
    std::optional<QString> takeTypedCommand() override {
        requestRuns();
        return std::exchange(command, std::nullopt);
    }
    std::optional<QString> chooseScriptFile() override {
        requestRuns();
        return std::exchange(script, std::nullopt);
    }
    void showCommandPanel() override { requestRuns(); }
    std::function<void()> action;
    std::optional<QString> command;  // what the command box holds
    std::optional<QString> script;   // the file the operator picks
    void showError(const QString& text) override { traffic.push_back("error: " + text.toStdString()); }
};

class SpoolStation : public StationFixture {
protected:
    explicit SpoolStation(ModemLine line = ModemLine::InMemory) : StationFixture(line) {}
    void SetUp() override {
        StationFixture::SetUp();
        spool_ = fs::path(dir_.path().toStdString()) / "spool";
        fs::create_directory(spool_);
        const std::string folder = spool_.string();
        ASSERT_TRUE(appRegWriteValue("SPOOL", "Folder", folder.c_str(),
                                     static_cast<uint32_t>(folder.size() + 1), REG_SZ));
        if (sim_)
            sim_->setEcho(false);
        else
            modem_.setEcho(false);
    }
    Station& start() { return StationFixture::start(view_); }
    // Files named f0000, f0001, ... holding "M<n>", all modified at one moment,
    // so the name decides their order.
    void dropFiles(int count, int first = 0) {
        const auto when = fs::file_time_type::clock::now();
        for (int i = first; i < first + count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d", i);
            const fs::path temp = spool_ / (std::string(".") + name);
            std::ofstream(temp) << "To: +54911555" << i << "\n\nM" << i << "\n";
            fs::last_write_time(temp, when);
            fs::rename(temp, spool_ / name);
        }
    }
    std::vector<std::string> submittedBodies() const {
        std::vector<std::string> bodies;
        for (const auto& s : submitted()) bodies.push_back(s.body);
        return bodies;
    }

    // A fresh spool folder for the next station.
    void useSpool(const std::string& name) {
        spool_ = fs::path(dir_.path().toStdString()) / name;
        fs::create_directory(spool_);
        const std::string folder = spool_.string();
        ASSERT_TRUE(appRegWriteValue("SPOOL", "Folder", folder.c_str(),
                                     static_cast<uint32_t>(folder.size() + 1), REG_SZ));
    }
    void usePdu(bool on) {
        const std::string format = on ? "PDU" : "Text";
        ASSERT_TRUE(appRegWriteValue("MODEM", "Format", format.c_str(),
                                     static_cast<uint32_t>(format.size() + 1), REG_SZ));
    }
    std::size_t sentFiles() const { return namesIn(spool_ / "sent").size(); }
    // Asks the station as the window does; `action` runs when the request
    // does: at once, or at the end of the cycle or message that holds the
    // modem.
    void ask(AfterCycle kind, std::function<void()> action) {
        view_.action = std::move(action);
        switch (kind) {
            case AfterCycle::TypedCommand:
                station_->requestTypedCommand();
                return;
            case AfterCycle::ScriptFile:
                station_->requestScriptFile();
                return;
            case AfterCycle::CommandPanel:
                station_->requestCommandPanel();
                return;
        }
    }

    fs::path spool_;
    SpoolView view_;
};

// The headless program, another process, on the simulated modem's terminal.
class SpoolStationOnTerminal : public SpoolStation {
protected:
    SpoolStationOnTerminal() : SpoolStation(ModemLine::Terminal) {}
};

TEST_F(SpoolStation, AThousandFilesGoOnceEachInOrderWithSupervisionBetween) {
    constexpr int kFiles = 1000;
    dropFiles(kFiles);
    start();
    int ticks = 0;
    bool injected = false;
    std::vector<std::string> bodies;
    const auto tick = [&] {
        clearLog();
        station_->tick();
        ++ticks;
        for (const auto& s : modem_.submitted()) bodies.push_back(s.body);
        return commands();
    };
    while (namesIn(spool_ / "sent").size() < kFiles && ticks < 5000) {
        // Each tick supervises first, whatever the spool holds; the first
        // after start also lists the read messages once, and the SIM and the
        // network are asked then and once a minute.
        const Commands commands = tick();
        const Commands& cycle = ticks == 1                                ? kRecoveryCycle
                                : (ticks - 1) % kReadinessEveryTicks == 0 ? kReadinessCycle
                                                                          : kFullCycle;
        ASSERT_GE(commands.size(), cycle.size());
        ASSERT_TRUE(std::equal(cycle.begin(), cycle.end(), commands.begin())) << "tick " << ticks;
        if (!injected && bodies.size() >= kFiles / 3) {
            // A message arriving while files are being sent is saved by the next tick.
            injected = true;
            receiveMessage("+5491155550100", kStamp, "ALARMA");
            tick();
            EXPECT_EQ(readFile(logPath()), formatSmsEntry("+5491155550100", kStamp, "ALARMA"));
        }
    }
    std::vector<std::string> want;
    for (int i = 0; i < kFiles; ++i) want.push_back("M" + std::to_string(i));
    EXPECT_EQ(bodies, want);
    EXPECT_EQ(namesIn(spool_ / "sent").size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(namesIn(spool_ / "failed").empty());
    EXPECT_TRUE(namesIn(spool_ / "sending").empty());
    EXPECT_TRUE(injected);
    EXPECT_GT(ticks, 2) << "a tick sends for half a second at most";
    RecordProperty("ticks", ticks);
}

// Asked for during a message, sent at a cycle's end or between two cycles,
// what the operator wants waits for the message's outcome.
TEST_F(SpoolStation, WhatTheOperatorAsksForDuringAMessageWaitsForItsEnd) {
    struct Case {
        const char* why;
        int file;  // the message during which the operator asks
    };
    const Case cases[] = {{"the first, at the cycle's end", 0}, {"a later one, between cycles", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        useSpool("spool-" + std::to_string(c.file));
        dropFiles(3);
        start();
        setDelayMs(50);
        view_.order.clear();
        bool deferred = false;
        const std::string number = "AT+CMGS=\"+54911555" + std::to_string(c.file) + "\"";
        // Looks in during the waits, as a click would come, and asks once
        // the message's number command has gone out.
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!received(number)) return;
            probe.stop();
            const std::size_t marks = view_.order.size();
            station_->requestTypedCommand();
            deferred = view_.order.size() == marks;
        });
        probe.start();
        station_->tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentFiles() == 3; }, 20000));
        EXPECT_TRUE(deferred);
        const std::string sent = "Cola de envío: «f000" + std::to_string(c.file) + "» enviado";
        const auto after = std::find(view_.order.begin(), view_.order.end(), std::string("after"));
        ASSERT_NE(after, view_.order.begin());
        ASSERT_NE(after, view_.order.end());
        EXPECT_TRUE(std::prev(after)->starts_with(sent)) << *std::prev(after);
        station_.reset();
        setDelayMs(0);
        clearLog();
    }
}

TEST_F(SpoolStation, ClosingDuringAMessageSendsNothingMore) {
    dropFiles(3);
    start();
    setDelayMs(50);
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!received("AT+CMGS=\"+549115550\"")) return;
        probe.stop();
        station_->close();  // as SIGTERM does, from the event loop
    });
    probe.start();
    station_->tick();
    EXPECT_TRUE(modem_.submitted().empty());
    EXPECT_EQ(namesIn(spool_), (std::vector<std::string>{"f0001", "f0002", "failed", "sending", "sent"}));
    // The file cut before its text went is tried again at the next start.
    EXPECT_EQ(namesIn(spool_ / "sending"), std::vector<std::string>{"f0000"});
    EXPECT_TRUE(readBytes(spool_ / "sending" / "f0000").starts_with("Attempt-Failed: 1 "));
}

TEST_F(SpoolStation, NothingIsSentWhileTheCommandPanelIsOpen) {
    dropFiles(1);
    start();
    bool held = false;
    view_.action = [&] {
        station_->tick();
        held = modem_.submitted().empty();
    };
    station_->requestCommandPanel();
    EXPECT_TRUE(held);
    station_->tick();
    EXPECT_EQ(submittedBodies(), std::vector<std::string>{"M0"});
}

bool isSubmission(const std::string& command) { return command.starts_with("AT+CMGS"); }

// After one tick, the files go back to back with no further tick: each
// message is queued once the one before has its outcome. The mode is set
// once for the run, right before its first message.
TEST_F(SpoolStation, FilesGoBackToBackAfterOneTickWithTheModeSetOnce) {
    struct Case {
        const char* why;
        bool pdu;
        const char* mode;
    };
    const Case cases[] = {{"text mode", false, "AT+CMGF=1"}, {"PDU mode", true, "AT+CMGF=0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        usePdu(c.pdu);
        useSpool(std::string("spool-") + (c.pdu ? "pdu" : "text"));
        constexpr int kFiles = 12;
        dropFiles(kFiles);
        start();
        clearLog();
        station_->tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentFiles() == kFiles; }, 20000)) << sentFiles();
        const auto commands = modem_.commands();
        const auto first = std::find_if(commands.begin(), commands.end(), isSubmission);
        ASSERT_NE(first, commands.end());
        ASSERT_NE(first, commands.begin());
        EXPECT_EQ(*std::prev(first), c.mode);
        EXPECT_EQ(std::count(first, commands.end(), std::string(c.mode)), 0);
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(), isSubmission), kFiles);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("ATE0")), 1) << "one cycle";
        EXPECT_TRUE(namesIn(spool_ / "failed").empty());
        station_.reset();
        clearLog();
    }
}

// With ticks coming while files go, each tick's cycle runs whole between two
// messages, and a message that arrives meanwhile is logged before the spool
// is empty.
TEST_F(SpoolStation, TheCycleRunsBetweenTwoMessagesWhileFilesGo) {
    constexpr int kFiles = 40;
    dropFiles(kFiles);
    start();
    setDelayMs(20);
    clearLog();
    station_->tickTimer().setInterval(100);
    station_->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem_.submitted().size() >= 5; }, 20000));
    receiveMessage("+5491155550100", kStamp, "ALARMA");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readFile(logPath()).empty(); }, 20000));
    EXPECT_LT(sentFiles(), static_cast<std::size_t>(kFiles)) << "read while the spool still held files";
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+5491155550100", kStamp, "ALARMA"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentFiles() == kFiles; }, 30000)) << sentFiles();

    const auto commands = modem_.commands();
    int cyclesBetween = 0;
    const auto firstSubmission = std::find_if(commands.begin(), commands.end(), isSubmission);
    const auto lastSubmission = std::find_if(commands.rbegin(), commands.rend(), isSubmission).base();
    for (auto at = commands.begin(); at != commands.end(); ++at) {
        if (*at != "ATE0") continue;
        if (at > firstSubmission && at < lastSubmission) ++cyclesBetween;
        // Nothing of a message between a cycle's link check and its storage query.
        const auto end = std::find(at, commands.end(), std::string("AT+CPMS?"));
        EXPECT_EQ(std::find_if(at, end, isSubmission), end) << "a message cut into a cycle";
    }
    EXPECT_GE(cyclesBetween, 2);
    std::vector<std::string> want;
    for (int i = 0; i < kFiles; ++i) want.push_back("M" + std::to_string(i));
    EXPECT_EQ(submittedBodies(), want);
}

// What holds the spool: a typed command, a script, the command panel, the
// port opened again. Asked for between messages (or at a message's end, as
// the window asks), it runs with no message of the spool inside it; the
// spool goes on afterwards and sets the mode again before its next message.
TEST_F(SpoolStation, WhatTalksToTheModemHoldsTheSpoolAndTheModeIsSetAgain) {
    const QString script = dir_.path() + "/s.txt";
    writeFile(script, "AT+CSQ\r\nAT+CSQ\r\nAT+CSQ\r\n");
    std::size_t marker = 0;
    struct Case {
        const char* why;
        AfterCycle kind;
        std::function<void()> action;
        // What the modem got from the marker on while the spool was held.
        std::vector<std::string> held;
    };
    const Case cases[] = {
        {"typed command",
         AfterCycle::TypedCommand,
         [&] { view_.command = QStringLiteral("AT+CSQ"); },
         {"AT+CSQ"}},
        {"script", AfterCycle::ScriptFile, [&] { view_.script = script; }, {"AT+CSQ", "AT+CSQ", "AT+CSQ"}},
        {"command panel",
         AfterCycle::CommandPanel,
         [&] {
             // Cycles go on while the panel is open; the spool sends nothing.
             const auto cycles = [&] {
                 const auto commands = modem_.commands();
                 return std::count(commands.begin() + static_cast<std::ptrdiff_t>(marker), commands.end(),
                                   std::string("ATE0"));
             };
             EXPECT_TRUE(QTest::qWaitFor([&] { return cycles() >= 3; }, 20000));
             const auto commands = modem_.commands();
             EXPECT_EQ(std::find_if(commands.begin() + static_cast<std::ptrdiff_t>(marker), commands.end(),
                                    isSubmission),
                       commands.end());
         },
         {"ATE0"}},
        {"port opened again", AfterCycle::TypedCommand, [&] { station_->choosePort(0); }, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        useSpool("spool-" + std::to_string(n++));
        constexpr int kFiles = 8;
        dropFiles(kFiles);
        start();
        setDelayMs(5);
        clearLog();
        station_->tickTimer().setInterval(50);
        bool asked = false;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (modem_.submitted().size() < 2) return;
            probe.stop();
            ask(c.kind, [&] {
                asked = true;
                marker = commands().size();
                c.action();
            });
        });
        probe.start();
        station_->tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentFiles() == kFiles; }, 30000)) << sentFiles();
        ASSERT_TRUE(asked);
        const auto commands = modem_.commands();
        const auto from = commands.begin() + static_cast<std::ptrdiff_t>(marker);
        ASSERT_GE(commands.end() - from, static_cast<std::ptrdiff_t>(c.held.size()));
        EXPECT_TRUE(std::equal(c.held.begin(), c.held.end(), from));
        // The first message after it: the mode first, no number refused.
        const auto next = std::find_if(from, commands.end(), isSubmission);
        ASSERT_NE(next, commands.end());
        const auto mode = std::find(from, next, std::string("AT+CMGF=1"));
        EXPECT_NE(mode, next) << "the mode set again";
        EXPECT_EQ(std::find_if(mode, next, isSubmission), next);
        EXPECT_EQ(modem_.submitted().size(), static_cast<std::size_t>(kFiles)) << "each file once";
        EXPECT_TRUE(namesIn(spool_ / "failed").empty());
        station_.reset();
        setDelayMs(0);
        view_.action = nullptr;
    }
}

// A modem that lost the mode between two messages (a reset brings back its
// power-on mode) refuses the number command: the mode is set and the message
// goes at once, without spending one of its tries.
TEST_F(SpoolStation, AModemThatLostTheModeGetsItAgainAndTheMessageGoes) {
    constexpr int kFiles = 6;
    dropFiles(kFiles);
    start();
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (modem_.submitted().size() < 2) return;
        probe.stop();
        modem_.setTextMode(false);
    });
    probe.start();
    station_->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentFiles() == kFiles; }, 30000)) << sentFiles();
    std::vector<std::string> want;
    for (int i = 0; i < kFiles; ++i) want.push_back("M" + std::to_string(i));
    EXPECT_EQ(submittedBodies(), want);
    for (const auto& name : namesIn(spool_ / "sent"))
        EXPECT_FALSE(readBytes(spool_ / "sent" / name).find("Attempt-Failed") != std::string::npos) << name;
}

// A SIM waiting for its PIN cannot send: the file waits in the spool, its
// tries untouched, and goes once the SIM is ready (asked again each minute).
TEST_F(SpoolStation, FilesWaitWhileTheSimCannotSend) {
    ASSERT_TRUE(appRegWriteDword("SPOOL", "RetryPause", 1));
    modem_.setSim(modemsim::ModemEngine::Sim::Pin);
    dropFiles(1);
    start();
    for (int i = 0; i < 5; ++i) station_->tick();
    EXPECT_TRUE(modem_.submitted().empty());
    EXPECT_TRUE(fs::exists(spool_ / "f0000"));
    modem_.setSim(modemsim::ModemEngine::Sim::Ready);
    for (int i = 0; i < kReadinessEveryTicks && modem_.submitted().empty(); ++i) station_->tick();
    EXPECT_EQ(submittedBodies(), std::vector<std::string>{"M0"});
}

TEST_F(SpoolStation, AModemThatRefusesTheNumberGetsItsTriesThenTheFileFails) {
    ASSERT_TRUE(appRegWriteDword("SPOOL", "RetryPause", 1));
    dropFiles(1);
    modem_.overrideReply("AT+CMGS", modemsim::Reply::line("+CMS ERROR: 304"), modemsim::Match::Prefix);
    start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            station_->tick();
            return !namesIn(spool_ / "failed").empty();
        },
        20000));
    const auto reason = spoolHeader(readBytes(spool_ / "failed" / "f0000"), "Reason");
    EXPECT_EQ(reason,
              "el módem no aceptó el mensaje en 3 intentos: no se llegó a escribir el texto: el módem "
              "respondió «+CMS ERROR: 304»");
    EXPECT_TRUE(modem_.submitted().empty());
}

// The headless program with quorvin-enviar, as another system would use them.
TEST_F(SpoolStationOnTerminal, HeadlessProgramSendsWhatQuorvinEnviarLeaves) {
    QProcess quorvin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    quorvin.setProcessEnvironment(env);
    quorvin.start(QStringLiteral(QUORVIN_PROGRAM), {"--headless", "--dir", programDir()});
    ASSERT_TRUE(quorvin.waitForStarted(10000));

    QProcess enviar;
    enviar.start(QStringLiteral(QUORVIN_ENVIAR), {"--esperar=60", "+5491155550100"});
    ASSERT_TRUE(enviar.waitForStarted(10000));
    enviar.write("Cañería rota\n");
    enviar.closeWriteChannel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return enviar.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(enviar.exitCode(), 0) << enviar.readAllStandardError().toStdString();
    EXPECT_TRUE(enviar.readAllStandardOutput().contains("enviado (referencia "));
    ASSERT_EQ(sim_->submitted().size(), 1u);
    EXPECT_EQ(sim_->submitted()[0].body,
              "Ca\xF1"
              "er\xED"
              "a rota");

    ::kill(static_cast<pid_t>(quorvin.processId()), SIGTERM);
    EXPECT_TRUE(quorvin.waitForFinished(20000));
    const QString out = QString::fromUtf8(quorvin.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QString::fromUtf8("Cola de envío: «enviar-"))) << out.toStdString();
}

// The headless program killed (SIGKILL) at moments drawn from a seeded
// generator while files are sent, and started again each time. At the end
// every file is in sent/ or failed/, none was sent twice, every file in sent/
// was sent once, and a file in failed/ is one whose try a kill cut.
TEST_F(SpoolStationOnTerminal, KillsWhileFilesAreSentLoseNoneAndSendNoneTwice) {
    constexpr int kFiles = 60;
    constexpr int kKills = 6;
    dropFiles(kFiles);
    std::mt19937 moments(20261215);
    sim_->setDelayMs(5);

    const auto startProgram = [&](QProcess& p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral(QUORVIN_PROGRAM), {"--headless", "--dir", programDir()});
        return p.waitForStarted(10000);
    };
    const auto done = [&] { return namesIn(spool_ / "sent").size() + namesIn(spool_ / "failed").size(); };

    for (int kill = 0; kill < kKills; ++kill) {
        QProcess quorvin;
        ASSERT_TRUE(startProgram(quorvin));
        // Kill once the modem has taken a few more messages, or as a number
        // command or a message body goes out.
        ASSERT_TRUE(awaitSendingKillMoment(*sim_, moments)) << "kill " << kill;
        quorvin.kill();
        ASSERT_TRUE(quorvin.waitForFinished(20000));
    }
    QProcess last;
    ASSERT_TRUE(startProgram(last));
    EXPECT_TRUE(QTest::qWaitFor([&] { return done() >= kFiles; }, 120000)) << done();
    last.terminate();
    last.waitForFinished(20000);

    std::map<std::string, int> sends;
    for (const auto& s : sim_->submitted()) ++sends[s.body];
    int possiblySent = 0;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        const std::string body = "M" + std::to_string(i);
        SCOPED_TRACE(name);
        EXPECT_LE(sends[body], 1) << "sent twice";
        const bool inSent = fs::exists(spool_ / "sent" / name);
        const bool inFailed = fs::exists(spool_ / "failed" / name);
        EXPECT_NE(inSent, inFailed) << "exactly one outcome";
        if (inSent) {
            EXPECT_EQ(sends[body], 1);
        }
        if (inFailed) {
            ++possiblySent;
            const auto reason = spoolHeader(readBytes(spool_ / "failed" / name), "Reason");
            EXPECT_TRUE(reason && reason->starts_with("posiblemente enviado")) << reason.value_or("");
        }
    }
    EXPECT_TRUE(namesIn(spool_ / "sending").empty());
    RecordProperty("possiblySent", possiblySent);
}

}  // namespace
