// The link keeper without a window: a real port on simulated modems behind
// pseudo-terminals, the port entries and the views faked. It opens the chosen
// entry's device, says why it cannot, notices the port failing, tries again
// when asked (once a tick), and tells each change of reason once.
#include "link/link_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <map>
#include <memory>
#include <optional>

#include "platform/serial_port.h"
#include "tools/modemsim/sim_modem.h"

using namespace quorvin;

namespace {

struct FakePorts : PortDirectory {
    std::map<int, std::string> devices;
    std::vector<int> remembered;
    QString problemText;
    std::string devicePath(int index) override { return devices[index]; }
    void remember(int index) override { remembered.push_back(index); }
    QString problem() override { return problemText; }
};

struct Screen : LinkView, TrafficView, SignalView, CaptureSink {
    std::optional<Lamp> lamp;
    QString tooltip;
    QStringList notes;
    std::string signal = "-67";
    void showLink(Lamp l, const QString& why) override {
        lamp = l;
        tooltip = why;
    }
    void linkNote(const QString& line, bool good) override { notes << (good ? "+ " : "- ") + line; }
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string& caption) override { signal = caption; }
    void logReceivedSms(const ReceivedMessage&) override {}
};

class Link : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        linkPath = (dir.path() + "/modem").toStdString();
        sim = std::make_unique<modemsim::SimModem>();
        ASSERT_TRUE(sim->linkAt(linkPath));
        ports.devices[0] = linkPath;
    }

    // The modem is plugged in again: a new terminal behind the same link.
    void plugInAgain() {
        sim.reset();
        sim = std::make_unique<modemsim::SimModem>();
        ASSERT_TRUE(sim->linkAt(linkPath));
    }
    void unplug() {
        sim->hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !port.connected(); }, 5000));
    }
    QString shown(const std::string& path) const {
        return QFile::decodeName(QByteArray::fromStdString(path));
    }

    QTemporaryDir dir;
    std::string linkPath;
    std::unique_ptr<modemsim::SimModem> sim;
    FakePorts ports;
    Screen screen;
    SmsLog log;
    ReadRecovery recovery{screen, log};
    SerialPort port;
    ModemChannel channel{port, screen, recovery, screen};
    LinkKeeper keeper{port, channel, recovery, ports, screen, screen};
};

}  // namespace

TEST_F(Link, ReasonsThePortIsNotOpen) {
    const QString notATerminal = dir.path() + "/plain-file";
    QFile(notATerminal).open(QIODevice::WriteOnly);
    SerialPort holder;  // another program has the modem open
    holder.setDevice(sim->devicePath());
    ASSERT_TRUE(holder.open());

    struct Case {
        const char* why;
        int index;
        std::string device;
        LinkState state;
        QString text;
    };
    const Case cases[] = {
        {"no entry chosen", -1, "", LinkState::NoChoice, "No hay ningún puerto elegido."},
        {"nothing at the path", 0, "/nonexistent/quorvin-tty", LinkState::Missing,
         "No existe el dispositivo /nonexistent/quorvin-tty."},
        {"a path with markup", 0, "/nonexistent/<b>tty</b>", LinkState::Missing,
         "No existe el dispositivo /nonexistent/<b>tty</b>."},
        {"busy in another program", 0, sim->devicePath(), LinkState::Busy,
         "El dispositivo " + shown(sim->devicePath()) + " está ocupado por otro programa."},
        {"not a terminal", 0, notATerminal.toStdString(), LinkState::CannotOpen,
         "No se puede abrir " + notATerminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        screen.notes.clear();
        screen.signal = "-67";
        ports.devices[0] = c.device;
        keeper.choose(c.index);
        EXPECT_FALSE(port.connected());
        EXPECT_EQ(keeper.reason().state, c.state);
        EXPECT_EQ(screen.lamp, Lamp::Red);
        ASSERT_EQ(screen.notes.size(), 1);
        const QString reason = screen.notes[0].mid(2);
        EXPECT_TRUE(reason.startsWith(c.text)) << reason.toStdString();
        // Tried again at the next tick, except when nothing is chosen.
        EXPECT_EQ(screen.tooltip, c.index < 0 ? reason : reason + "\nSe vuelve a probar cada segundo.");
        EXPECT_EQ(screen.signal, kUnknownSignal);
        EXPECT_TRUE(ports.remembered.empty());
    }
}

TEST_F(Link, ReasonsNameTheGroupToJoinAndWhoHoldsTheDevice) {
    LinkReason r;
    r.state = LinkState::NoPermission;
    r.device = "/dev/ttyUSB0";
    r.detail = "dialout";
    EXPECT_EQ(
        describeLink(r),
        "Sin permiso para abrir /dev/ttyUSB0: el usuario debe pertenecer al grupo dialout (adduser $USER "
        "dialout, y volver a iniciar la sesión).");

    struct Case {
        const char* why;
        std::vector<DeviceHolder> holders, suspects;
        QString text;  // how the reason starts
    };
    const Case cases[] = {
        {"holders seen through their descriptors",
         {{812, "ModemManager"}, {900, "minicom"}},
         {},
         "El dispositivo /dev/ttyUSB0 está ocupado por otro programa: ModemManager (pid 812), minicom (pid "
         "900). "
         "ModemManager toma los módems"},
        {"no holder seen, but ModemManager runs",
         {},
         {{812, "ModemManager"}},
         "El dispositivo /dev/ttyUSB0 está ocupado por otro programa. ModemManager (pid 812) está en marcha "
         "y "
         "suele tomar los módems USB."},
    };
    r.state = LinkState::Busy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        r.holders = c.holders;
        r.suspects = c.suspects;
        const QString busy = describeLink(r);
        EXPECT_TRUE(busy.startsWith(c.text)) << busy.toStdString();
        EXPECT_TRUE(busy.contains("systemctl stop ModemManager"));
        EXPECT_TRUE(busy.contains("ID_MM_DEVICE_IGNORE"));
    }
}

// What the keeper is for: the modem drops off and comes back under the
// same stable name; the keeper notices at once, tries once per call, and
// opens the new terminal behind the name.
TEST_F(Link, UnpluggedModemIsOpenedAgainUnderTheSameName) {
    keeper.choose(0);
    ASSERT_TRUE(port.connected());
    EXPECT_EQ(screen.lamp, Lamp::Yellow);
    keeper.linkChecked(Lamp::Lime);
    EXPECT_EQ(screen.lamp, Lamp::Lime);
    EXPECT_TRUE(screen.notes.isEmpty()) << "a link that never failed is not announced";
    EXPECT_EQ(ports.remembered, std::vector<int>{0});

    unplug();
    EXPECT_EQ(keeper.reason().state, LinkState::Lost);
    EXPECT_EQ(screen.lamp, Lamp::Red);
    EXPECT_EQ(screen.signal, kUnknownSignal);
    EXPECT_TRUE(recovery.readListingDue()) << "what the drop cut off is to be listed again";

    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_FALSE(keeper.reopen());
        keeper.linkChecked(Lamp::Red);
    }
    EXPECT_EQ(keeper.reason().state, LinkState::Missing);
    ASSERT_EQ(screen.notes.size(), 2) << screen.notes.join('\n').toStdString();
    EXPECT_TRUE(screen.notes[0].startsWith("- Se perdió el enlace con " + shown(linkPath) + ": "));
    EXPECT_EQ(screen.notes[1], "- No existe el dispositivo " + shown(linkPath) + ".");

    plugInAgain();
    EXPECT_TRUE(keeper.reopen());
    EXPECT_EQ(screen.lamp, Lamp::Yellow);
    EXPECT_EQ(channel.sendAndWait("AT").result, SendResult::Ok);
    EXPECT_TRUE(sim->hasCommand("AT"));
    keeper.linkChecked(Lamp::Lime);
    EXPECT_EQ(screen.notes.size(), 3);
    EXPECT_EQ(screen.notes.last(), "+ Enlace restablecido: el módem responde en " + shown(linkPath) + ".");
    EXPECT_EQ(ports.remembered, (std::vector<int>{0, 0}));
    EXPECT_TRUE(keeper.reopen()) << "an open port is left as it is";
    EXPECT_EQ(ports.remembered.size(), 2u);
}

// Without a stable name the modem may come back as another device; the
// mapping is read again at every attempt.
TEST_F(Link, DeviceIsLookedUpAgainAtEveryAttempt) {
    keeper.choose(0);
    ASSERT_TRUE(port.connected());
    unplug();
    modemsim::SimModem renumbered;
    ports.devices[0] = renumbered.devicePath();
    EXPECT_TRUE(keeper.reopen());
    EXPECT_EQ(port.device(), renumbered.devicePath());
    EXPECT_EQ(channel.sendAndWait("AT").result, SendResult::Ok);
    EXPECT_TRUE(renumbered.hasCommand("AT"));
}

TEST_F(Link, PickReplacesWhatIsRetried) {
    ports.devices[0] = "/nonexistent/quorvin-tty";
    modemsim::SimModem other;
    ports.devices[4] = other.devicePath();
    keeper.choose(0);
    EXPECT_FALSE(keeper.reopen());
    keeper.choose(4);
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(keeper.chosen(), 4);
    EXPECT_EQ(ports.remembered, std::vector<int>{4});
    keeper.choose(-1);
    EXPECT_FALSE(port.connected());
    EXPECT_FALSE(keeper.reopen());
}

TEST_F(Link, SilentModemIsToldOnceWithTheTimeItFellSilent) {
    keeper.choose(0);
    keeper.linkChecked(Lamp::Lime);
    screen.signal = "-67";
    for (int tick = 0; tick < 3; ++tick) keeper.linkChecked(Lamp::Yellow);
    EXPECT_EQ(screen.lamp, Lamp::Yellow);
    EXPECT_EQ(screen.signal, kUnknownSignal);
    ASSERT_EQ(screen.notes.size(), 1);
    const QRegularExpression silent("^- El módem no responde en " +
                                    QRegularExpression::escape(shown(linkPath)) +
                                    " desde las \\d\\d:\\d\\d:\\d\\d\\.$");
    EXPECT_TRUE(silent.match(screen.notes[0]).hasMatch()) << screen.notes[0].toStdString();
    EXPECT_EQ(screen.tooltip, screen.notes[0].mid(2)) << "the time it fell silent stays";

    keeper.linkChecked(Lamp::Lime);
    EXPECT_EQ(screen.notes.last(), "+ Enlace restablecido: el módem responde en " + shown(linkPath) + ".");
}

TEST_F(Link, SettingsProblemIsToldOnceAndStaysInTheTooltip) {
    ports.problemText = "No se puede leer el archivo de configuración /x.reg";
    keeper.choose(0);
    keeper.linkChecked(Lamp::Lime);
    unplug();
    keeper.reopen();
    keeper.reopen();
    EXPECT_EQ(screen.notes.count("- " + ports.problemText), 1);
    EXPECT_TRUE(screen.tooltip.endsWith("\n" + ports.problemText)) << screen.tooltip.toStdString();
}

// A wait for a reply ends as soon as the port goes, whatever its timeout.
TEST_F(Link, WaitEndsWhenThePortGoes) {
    keeper.choose(0);
    ASSERT_TRUE(port.connected());
    sim->setSilent(true);
    QTimer::singleShot(50, [&] { sim->hangUp(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(channel.sendAndWait("AT", {.timeoutMs = kMessageBodyTimeoutMs}).result, SendResult::Timeout);
    EXPECT_LT(clock.elapsed(), kMessageBodyTimeoutMs / 2);
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(keeper.reason().state, LinkState::Lost);
}

// After closing nothing is tried again, even when the modem is back: a tick
// during the closing must not open it and have it mark messages read.
TEST_F(Link, ClosingStopsTheRetry) {
    keeper.choose(0);
    ASSERT_TRUE(port.connected());
    unplug();
    EXPECT_FALSE(keeper.reopen());
    keeper.close();
    plugInAgain();
    EXPECT_FALSE(keeper.reopen());
    EXPECT_FALSE(port.connected());
    EXPECT_FALSE(keeper.tooltip().contains("Se vuelve a probar")) << keeper.tooltip().toStdString();
}

// A program killed while writing its port lock file leaves it empty; Qt takes
// it for another program's lock for 30 s. While it may still be a live
// program's (just created) the reason names it; once older it is removed and
// the port opened.
TEST_F(Link, EmptyLockFileNobodyHoldsIsNamedThenRemoved) {
    const std::string lock = portLockFilePath(linkPath);
    ASSERT_FALSE(lock.empty());
    {
        QFile file(QString::fromStdString(lock));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << lock;
    }
    keeper.choose(0);
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(keeper.reason().state, LinkState::Busy);
    EXPECT_TRUE(keeper.tooltip().contains(
        QString::fromUtf8("El archivo de bloqueo %1 está vacío y ningún programa lo tiene abierto")
            .arg(QString::fromStdString(lock))))
        << keeper.tooltip().toStdString();

    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    EXPECT_TRUE(keeper.reopen());
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(channel.sendAndWait("AT").result, SendResult::Ok);
    port.close();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(lock)));
}

// A lock file with a live owner's number, or one held open, is never removed.
TEST(PortLock, OnlyAnEmptyFileNobodyHoldsIsAbandoned) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string empty = (dir.path() + "/LCK..empty").toStdString();
    const std::string written = (dir.path() + "/LCK..written").toStdString();
    QFile(QString::fromStdString(empty)).open(QIODevice::WriteOnly);
    {
        QFile file(QString::fromStdString(written));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("     812\nModemManager\nhost\n");
    }
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    for (const std::string& path : {empty, written})
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_FALSE(removeAbandonedLockFile(written));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(written)));

    QFile held(QString::fromStdString(empty));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    // With no process left out, this one holds it open.
    EXPECT_FALSE(isAbandonedLockFile(empty, 0)) << "a process holds it open";
    EXPECT_FALSE(removeAbandonedLockFile(empty, 2, 0));
    held.close();
    EXPECT_TRUE(isAbandonedLockFile(empty));
    EXPECT_TRUE(removeAbandonedLockFile(empty));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(empty)));
    EXPECT_EQ(portLockFilePath("/dev/ttyUSB0").substr(portLockFilePath("/dev/ttyUSB0").rfind('/')),
              "/LCK..ttyUSB0");
    EXPECT_TRUE(portLockFilePath("/dev/serial/by-id/usb-x").ends_with("/LCK..serial_by-id_usb-x"));
}

// An answering modem whose SIM or network keeps it from receiving shows a
// yellow lamp with the reason, the SIM's before the network's; roaming and
// an unknown registration keep it lime and are said in the tooltip.
TEST_F(Link, SimAndNetworkDecideWhetherAnAnsweringModemCanReceive) {
    using R = Registration;
    struct Case {
        std::optional<SimState> sim;
        std::optional<R> registration;
        Lamp lamp;
        const char* why;
    };
    const Case cases[] = {
        {SimState::Missing, R::NotRegistered, Lamp::Yellow,
         ", pero no tiene SIM o no la detecta: no puede recibir SMS."},
        {SimState::Pin, R::NotRegistered, Lamp::Yellow, ", pero la SIM espera su PIN: no puede recibir SMS."},
        {SimState::Puk, std::nullopt, Lamp::Yellow, ", pero la SIM está bloqueada y espera su PUK"},
        {SimState::OtherCode, R::Home, Lamp::Yellow, ", pero la SIM espera un código de desbloqueo"},
        {SimState::Failure, std::nullopt, Lamp::Yellow, ", pero la SIM falla"},
        {SimState::Busy, R::Home, Lamp::Yellow, ", pero la SIM está ocupada (se está iniciando)"},
        {SimState::Ready, R::NotRegistered, Lamp::Yellow, ", pero no está registrado en la red"},
        {std::nullopt, R::Searching, Lamp::Yellow, ", pero está buscando red"},
        {SimState::Ready, R::Denied, Lamp::Yellow, ", pero la red ha rechazado el registro"},
        {SimState::Ready, R::Roaming, Lamp::Lime, ". Registrado en una red en itinerancia (roaming)."},
        {SimState::Ready, R::Unknown, Lamp::Lime, ". El módem no sabe si está registrado en la red."},
        {SimState::Ready, R::Home, Lamp::Lime, "."},
        {std::nullopt, std::nullopt, Lamp::Lime, "."},  // a modem that answers neither query
    };
    keeper.choose(0);
    for (const Case& c : cases) {
        keeper.linkChecked(Lamp::Lime);
        keeper.readinessChecked({c.sim, c.registration});
        const QString want = "El módem responde en " + shown(linkPath) + QString::fromUtf8(c.why);
        EXPECT_EQ(screen.lamp, c.lamp) << c.why;
        EXPECT_TRUE(screen.tooltip.startsWith(want)) << screen.tooltip.toStdString();
        // The next ticks' link checks keep the reason until the next query.
        keeper.linkChecked(Lamp::Lime);
        EXPECT_EQ(screen.lamp, c.lamp) << c.why;
    }
}

TEST_F(Link, SimProblemIsToldOnceAndGivesWayToAClosedPort) {
    keeper.choose(0);
    for (int minute = 0; minute < 3; ++minute) {
        keeper.linkChecked(Lamp::Lime);
        keeper.readinessChecked({SimState::Pin, Registration::NotRegistered});
    }
    ASSERT_EQ(screen.notes.size(), 1);
    EXPECT_EQ(screen.notes[0], "- El módem responde en " + shown(linkPath) +
                                   ", pero la SIM espera su PIN: no puede recibir SMS.");
    EXPECT_EQ(screen.signal, kUnknownSignal);

    unplug();
    keeper.linkChecked(Lamp::Red);
    EXPECT_EQ(screen.lamp, Lamp::Red);
    EXPECT_FALSE(screen.tooltip.contains("PIN")) << screen.tooltip.toStdString();

    // Back, with the PIN entered meanwhile: the reason is asked afresh.
    plugInAgain();
    ASSERT_TRUE(keeper.reopen());
    keeper.linkChecked(Lamp::Lime);
    EXPECT_EQ(screen.lamp, Lamp::Lime);
    keeper.readinessChecked({SimState::Ready, Registration::Home});
    EXPECT_EQ(screen.lamp, Lamp::Lime);
    EXPECT_EQ(screen.notes.last(), "+ Enlace restablecido: el módem responde en " + shown(linkPath) + ".");
}

// The lamp turning lime is a line too, once the SIM is known; the same
// device answering again is not told again.
TEST_F(Link, FirstAnswerIsToldOnceTheSimIsKnown) {
    keeper.choose(0);
    keeper.linkChecked(Lamp::Lime);
    EXPECT_TRUE(screen.notes.isEmpty()) << "the SIM is not known yet";
    keeper.readinessChecked({SimState::Ready, Registration::Home});
    EXPECT_EQ(screen.notes, QStringList{"+ El módem responde en " + shown(linkPath) + "."});
    keeper.linkChecked(Lamp::Lime);
    keeper.readinessChecked({SimState::Ready, Registration::Home});
    EXPECT_EQ(screen.notes.size(), 1);
}

TEST_F(Link, ModemThatCanReceiveAgainIsToldOnce) {
    keeper.choose(0);
    keeper.linkChecked(Lamp::Lime);
    keeper.readinessChecked({SimState::Ready, Registration::Searching});
    keeper.readinessChecked({SimState::Ready, Registration::Home});
    keeper.linkChecked(Lamp::Lime);
    keeper.readinessChecked({SimState::Ready, Registration::Roaming});
    ASSERT_EQ(screen.notes.size(), 2);
    EXPECT_EQ(screen.notes[1], "+ El módem ya puede recibir SMS en " + shown(linkPath) + ".");
    EXPECT_EQ(screen.lamp, Lamp::Lime);
}
