// The station on the simulated modem in memory, with no window: how it
// starts, the order of work of a tick and of closing, and what reaches its
// view; on the pseudo-terminal, what only a terminal shows.
#include "station/station.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "codec/sms_deliver.h"
#include "platform/named_colours.h"
#include "platform/text.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process_probe.h"
#include "tests/support/station/station_fixture.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";

// Everything the station tells its view, in order, as "kind: text".
struct RecordingStationView final : StationView {
    std::vector<QString> events;
    Lamp lamp = Lamp::Red;
    QString tooltip;
    void note(const char* kind, const QString& text) {
        events.push_back(QString::fromLatin1(kind) + ": " + text);
    }

    // The modem's traffic as "traffic", the station's own lines as "line",
    // a saved entry recovered (the log's plain colour) as "recovered".
    void showTrafficLine(const TrafficLine& line) override {
        const QString text = fromCp1252(line.text);
        const bool modem = text.startsWith("TX: ") || text.startsWith("RX: ");
        note(modem ? "traffic" : line.colour == rgb::kBlack ? "recovered" : "line", text);
    }
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string&) override {}
    void showLink(Lamp l, const QString& why) override {
        lamp = l;
        tooltip = why;
    }
    void showScriptRunning(bool running, int) override { note("script", running ? "on" : "off"); }
    void showScriptProgress(int) override {}
    void smsLogAppended() override { note("appended", {}); }
    void smsLogReloaded() override {}
    void showProblem(const QString& text) override { note("problem", text); }
    void showError(const QString& text) override { note("error", text); }

    bool has(const QString& prefix) const {
        for (const QString& e : events)
            if (e.startsWith(prefix)) return true;
        return false;
    }
};

class StationTest : public StationFixture {
protected:
    explicit StationTest(ModemLine line = ModemLine::InMemory) : StationFixture(line) {}
    Station& start() { return StationFixture::start(view_); }
    // Writes an executable script and names it as the forwarding program.
    void setForwardProgram(const std::string& body) {
        const QString path = dir_.path() + "/forward";
        writeFile(path, "#!/bin/sh\n" + body);
        QFile(path).setPermissions(QFile(path).permissions() | QFileDevice::ExeOwner);
        const QByteArray bytes = QFile::encodeName(path);
        ASSERT_TRUE(appRegWriteValue("FORWARD", "Program", bytes.constData(),
                                     static_cast<uint32_t>(bytes.size() + 1), REG_SZ));
    }

    RecordingStationView view_;
};

// What only a terminal shows: the port's line speed, a modem unplugged.
class StationOnTerminal : public StationTest {
protected:
    StationOnTerminal() : StationTest(ModemLine::Terminal) {}
};

TEST_F(StationOnTerminal, StartLoadsTheLogAndOpensTheKeptPortAtItsSpeed) {
    writeFile(logPath(), formatSmsEntry("+1", kStamp, "ANTES"));
    ASSERT_TRUE(appRegWriteValue("COMM", "BaudRate", "9600", 5, REG_SZ));
    Station station(programDir(), view_);
    const SerialChoice choice = station.start(kPortCount);
    EXPECT_EQ(choice.port, 0);
    EXPECT_EQ(choice.baud, br9600);
    EXPECT_TRUE(station.port().connected());
    EXPECT_EQ(station.smsLog().text(), formatSmsEntry("+1", kStamp, "ANTES"));
    EXPECT_EQ(station.presetFile(), programDir() + "/command.txt");
}

TEST_F(StationTest, ATickLogsWhatTheModemHolds) {
    start();
    modem_.addMessage("REC UNREAD", "+5491155550100", kStamp, "ALARMA");
    // The first tick after start also lists the read messages once: a kill
    // may have cut a listing the modem marked read.
    EXPECT_EQ(tick(), kRecoveryCycle);
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+5491155550100", kStamp, "ALARMA"));
}

// The lamp turns yellow while the SIM or the network keeps the modem from
// receiving, says why, and logs one line per change; the SIM and the network
// are asked at the first tick and then once a minute (sixty ticks).
TEST_F(StationTest, LampKnowsTheSimAndTheNetwork) {
    using Sim = modemsim::ModemEngine::Sim;
    struct Step {
        Sim sim;
        int registration;
        Lamp lamp;
        const char* why;   // in the tooltip
        const char* line;  // the traffic-log line this change adds; none when empty
    };
    const Step steps[] = {
        {Sim::Missing, 0, Lamp::Yellow, "no tiene SIM o no la detecta", "no tiene SIM o no la detecta"},
        {Sim::Pin, 0, Lamp::Yellow, "la SIM espera su PIN", "la SIM espera su PIN"},
        {Sim::Busy, 0, Lamp::Yellow, "la SIM está ocupada", "la SIM está ocupada"},
        {Sim::Ready, 2, Lamp::Yellow, "está buscando red", "está buscando red"},
        {Sim::Ready, 2, Lamp::Yellow, "está buscando red", ""},
        {Sim::Ready, 3, Lamp::Yellow, "la red ha rechazado el registro", "la red ha rechazado el registro"},
        {Sim::Ready, 0, Lamp::Yellow, "no está registrado en la red", "no está registrado en la red"},
        {Sim::Ready, 5, Lamp::Lime, "itinerancia", "El módem ya puede recibir SMS"},
        {Sim::Ready, 1, Lamp::Lime, "El módem responde en", ""},
    };
    start();
    bool first = true;
    bool firstLime = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        modem_.setSim(step.sim);
        modem_.setRegistration(step.registration);
        if (!first) {
            // A minute of ticks that do not ask, whatever the modem says meanwhile.
            for (int t = 1; t < kReadinessEveryTicks; ++t) ASSERT_EQ(tick(), kFullCycle) << t;
        }
        const std::size_t before = view_.events.size();
        // New messages are announced from the first cycle whose modem can
        // send and receive.
        Commands expected = first ? kRecoveryCycle : kReadinessCycle;
        if (first) expected.pop_back();
        if (step.lamp == Lamp::Lime && firstLime) expected.push_back(kIndicationsOn);
        if (step.lamp == Lamp::Lime) firstLime = false;
        EXPECT_EQ(tick(), expected);
        first = false;
        EXPECT_EQ(view_.lamp, step.lamp);
        EXPECT_TRUE(view_.tooltip.contains(QString::fromUtf8(step.why))) << view_.tooltip.toStdString();
        std::vector<QString> lines;
        for (std::size_t i = before; i < view_.events.size(); ++i)
            if (view_.events[i].startsWith("line: ")) lines.push_back(view_.events[i]);
        if (*step.line == '\0') {
            EXPECT_TRUE(lines.empty()) << lines.front().toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].contains(QString::fromUtf8(step.line))) << lines[0].toStdString();
        }
    }
}

// After the link returns, the first cycle asks the SIM and the network again.
TEST_F(StationTest, SimAndNetworkAreAskedAgainWhenTheLinkReturns) {
    start();
    tick();
    modem_.setSilent(true);
    tick();
    EXPECT_EQ(view_.lamp, Lamp::Yellow);
    modem_.setSilent(false);
    modem_.setSim(modemsim::ModemEngine::Sim::Pin);
    const Commands back = tick();
    ASSERT_GE(back.size(), 3u);
    EXPECT_EQ(Commands(back.begin(), back.begin() + 3), (Commands{"ATE0", "AT+CPIN?", "AT+CREG?"}));
    EXPECT_EQ(view_.lamp, Lamp::Yellow);
    EXPECT_TRUE(view_.tooltip.contains(QString::fromUtf8("la SIM espera su PIN")))
        << view_.tooltip.toStdString();
}

// What a failed save left pending is written at the next tick even when the
// cycle itself cannot run (the modem is gone meanwhile).
TEST_F(StationOnTerminal, ATickWritesPendingEntriesBeforeAndWithoutTheCycle) {
    start();
    sim_->addMessage("REC UNREAD", "+1", kStamp, "PRIMERO");
    {
        FileSizeLimit full(0);
        ASSERT_TRUE(full.active());
        tick();
    }
    ASSERT_TRUE(view_.has("problem: "));
    EXPECT_EQ(readFile(logPath()), "");
    sim_->hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !station_->port().connected(); }, 5000));
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+1", kStamp, "PRIMERO"));
    EXPECT_TRUE(view_.has("recovered: "));
}

// Closing tries the pending saves once more, and says what is lost.
TEST_F(StationTest, CloseTriesPendingSavesAndTellsWhatIsLost) {
    struct Case {
        const char* name;
        bool diskFullAtClose;
        std::string file;
        const char* told;
    };
    const Case cases[] = {
        {"written at close", false, formatSmsEntry("+1", kStamp, "written at close"), "recovered: "},
        {"still failing", true, "", "error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(logPath());
        view_.events.clear();
        start();
        modem_.addMessage("REC UNREAD", "+1", kStamp, c.name);
        FileSizeLimit full(0);
        tick();
        ASSERT_TRUE(view_.has("problem: "));
        if (!c.diskFullAtClose) full.lift();
        station_->close();
        full.lift();
        EXPECT_EQ(readFile(logPath()), c.file);
        EXPECT_TRUE(view_.has(c.told));
        EXPECT_FALSE(station_->port().connected());
        station_.reset();
    }
}

// After closing the station does nothing more: no tick reaches the modem,
// the port stays closed, and a second close is harmless.
TEST_F(StationTest, AClosedStationStaysClosed) {
    start();
    station_->close();
    modem_.addMessage("REC UNREAD", "+1", kStamp, "TARDE");
    EXPECT_TRUE(tick().empty());
    station_->choosePort(0);
    EXPECT_FALSE(station_->port().connected());
    station_->close();
    EXPECT_EQ(readFile(logPath()), "");
}

// A forwarding program still running at close is ended with what it
// started, at the close itself rather than when the station goes away.
TEST_F(StationTest, CloseEndsTheForwardingProgramAndItsChildren) {
    const QString pidFile = dir_.path() + "/child.pid";
    setForwardProgram("sleep 1000 &\necho $! > '" + pidFile.toStdString() + "'\nwait\n");
    start();
    modem_.addMessage("REC UNREAD", "+1", kStamp, "REENVIAR");
    tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(pidFile).size() > 0; }, 10000));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString child = QString::fromLatin1(pid.readAll().trimmed());

    station_->close();
    EXPECT_EQ(station_->forwarder(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(child); }, 5000));
}

TEST_F(StationTest, TypedCommandIsRememberedSentAndLogged) {
    start();
    station_->sendTypedCommand(QStringLiteral("AT+CSQ"));
    EXPECT_TRUE(received("AT+CSQ"));
    ASSERT_EQ(station_->history().entries().size(), 1u);
    EXPECT_TRUE(view_.has("traffic: TX: AT+CSQ")) << view_.events.size();
}

// A script file that cannot be read says so in red; nothing is sent.
TEST_F(StationTest, UnreadableScriptFileIsReported) {
    start();
    clearLog();
    station_->runScriptFile(dir_.path() + "/missing.txt");
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(view_.has("line: No se puede leer el archivo " + dir_.path() + "/missing.txt"));
    EXPECT_FALSE(view_.has("script: "));
}

TEST_F(StationTest, ScriptFileRunsThroughTheChannel) {
    start();
    writeFile(dir_.path() + "/s.txt", "ATE0\r\nAT+CSQ // nivel\r\n");
    clearLog();
    station_->runScriptFile(dir_.path() + "/s.txt");
    EXPECT_EQ(commands(), (Commands{"ATE0", "AT+CSQ"}));
    EXPECT_FALSE(station_->scriptRunning());
    EXPECT_TRUE(view_.has("script: off"));
}

// PDU mode, chosen in the settings: the mode is set at the first cycle,
// unread messages are listed as PDUs and logged with every character.
class PduStationTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        ASSERT_TRUE(appRegWriteValue("MODEM", "Format", "PDU", 4, REG_SZ));
    }
};

TEST_F(PduStationTest, ListsInPduModeAndLogsEveryCharacter) {
    start();
    EXPECT_EQ(station_->messageFormat(), MessageFormat::Pdu);
    modem_.addDelivery("REC UNREAD", {"+34600111222",
                                      "24/03/15,10:22:05+04",
                                      QString::fromUtf8("Válvula 3 abierta: presión 2,5 bar ¿revisar? → 🔥"),
                                      true,
                                      {}});
    modem_.addDelivery("REC UNREAD", {"Movistar", "24/03/18,09:15:02+04", "Tu saldo es 3,20 EUR", false, {}});
    const Commands first = tick();
    // The first cycle lists the read messages too (what a kill may have cut off).
    EXPECT_EQ(first, (Commands{"ATE0", "AT+CPIN?", "AT+CREG?", "AT+CSQ", "AT+CMGF=0", "AT+CMGL=1",
                               "AT+CMGL=0", "AT+CPMS?", kIndicationsOn}));
    EXPECT_EQ(readFile(logPath()),
              formatSmsEntry("+34600111222", "24/03/15,10:22:05+04",
                             "V\xE1lvula 3 abierta: presi\xF3n 2,5 bar \xBFrevisar? <U+2192> <U+1F525>") +
                  formatSmsEntry("Movistar", "24/03/18,09:15:02+04", "Tu saldo es 3,20 EUR"));
    // The mode is set once; a modem that went back to text mode refuses the
    // listing, and the cycle sets the mode again and lists once more.
    EXPECT_EQ(tick(), (Commands{"ATE0", "AT+CSQ", "AT+CMGL=0", "AT+CPMS?"}));
    modem_.setTextMode(true);
    EXPECT_EQ(tick(), (Commands{"ATE0", "AT+CSQ", "AT+CMGL=0", "AT+CMGF=0", "AT+CMGL=0", "AT+CPMS?"}));
    EXPECT_EQ(tick(), (Commands{"ATE0", "AT+CSQ", "AT+CMGL=0", "AT+CPMS?"}));
}

// The forwarding program gets what the sender typed, exactly: a literal
// "<U+2192>" stays those eight characters, an arrow stays an arrow, though
// both look alike in the log.
TEST_F(PduStationTest, TheForwardingProgramGetsTheSendersLiteralText) {
    const QString out = dir_.path() + "/out";
    setForwardProgram("printf '%s|%s' \"$1\" \"$3\" > '" + out.toStdString() + "'\n");
    start();
    const QString text = QString::fromUtf8("literal <U+2192>, flecha →");
    modem_.addDelivery("REC UNREAD", {"+34600111222", "24/03/15,10:22:05+04", text, true, {}});
    tick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(out).size() > 0; }, 10000));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("+34600111222|") + text);
    EXPECT_EQ(readFile(logPath()),
              formatSmsEntry("+34600111222", "24/03/15,10:22:05+04", "literal <U+2192>, flecha <U+2192>"));
}

// A message in the 7-bit alphabet leaves the same bytes in rxsms.dat
// whichever mode lists it.
TEST_F(StationTest, SameLogInBothModes) {
    const std::string body = "ESTADO\r\nSALIDA1 ON \xBF\xF1?";
    std::string logs[2];
    for (int pdu = 0; pdu < 2; ++pdu) {
        SCOPED_TRACE(pdu);
        QFile::remove(logPath());
        ASSERT_TRUE(appRegWriteValue("MODEM", "Format", pdu ? "PDU" : "Text", pdu ? 4 : 5, REG_SZ));
        start();
        modem_.addMessage("REC UNREAD", "+34600111222", "24/03/15,10:22:05+04", body);
        modem_.addMessage("REC UNREAD", "600111222", "24/03/15,10:22:06-12", "UNO");
        tick();
        logs[pdu] = readFile(logPath());
        station_.reset();
    }
    EXPECT_EQ(logs[0], formatSmsEntry("+34600111222", "24/03/15,10:22:05+04", body) +
                           formatSmsEntry("600111222", "24/03/15,10:22:06-12", "UNO"));
    EXPECT_EQ(logs[1], logs[0]);
}

// Parts of a long message come out of order over two cycles; the message is
// logged once, whole, and its parts file is emptied.
TEST_F(PduStationTest, LongMessageJoinedAcrossCycles) {
    start();
    const QString text = QString::fromUtf8("Alarma: ") + QString(300, QChar(0x00F3));
    const std::string stamp = "24/03/15,10:22:05+04";
    std::vector<modemsim::DeliverSpec> parts;
    for (int i = 0; i < 3; ++i)
        parts.push_back(
            {"+34600111222", stamp, text.mid(i * 110, 110), true, modemsim::DeliverPart{42, 3, i + 1}});
    modem_.addDelivery("REC UNREAD", parts[2]);
    modem_.addDelivery("REC UNREAD", parts[0]);
    modem_.addDelivery("REC UNREAD", parts[0]);  // the network sent it twice
    tick();
    EXPECT_EQ(readFile(logPath()), "");
    EXPECT_EQ(station_->pduInbox().assembler().waitingMessages(), 1u);
    modem_.addDelivery("REC UNREAD", parts[1]);
    tick();
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+34600111222", stamp, toCp1252Visible(text)));
    // Its parts are forgotten once it is durably in the log, at the next tick.
    tick();
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+34600111222", stamp, toCp1252Visible(text)));
    EXPECT_EQ(readFile(programDir() + "/rxsms.parts"), "");
}

// Sending in PDU mode: the panel's way through the station, a long Unicode
// text in parts, each accepted by the modem; a readable line after each PDU.
TEST_F(PduStationTest, SendsLongUnicodeTextInParts) {
    start();
    const QString text = QString::fromUtf8("Válvula → ") + QString(100, 'x');
    clearLog();
    EXPECT_TRUE(station_->sendMessage("+34600111222", text));
    const auto sent = modem_.submitted();
    ASSERT_EQ(sent.size(), 2u);
    QString joined;
    for (const auto& s : sent) {
        EXPECT_TRUE(s.pdu);
        EXPECT_EQ(s.number, "+34600111222");
        joined += decodeSmsSubmit(s.body)->text;
    }
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(view_.has(QString::fromUtf8("line:     SMS para +34600111222 (parte 2 de 2)")));
}

}  // namespace
