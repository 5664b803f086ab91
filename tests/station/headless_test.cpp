// Quorvin without a window, and what holds with or without one: the headless
// view's lines, on standard output and in the traffic day files, one program
// per folder, and SIGTERM/SIGINT closing as the window closes. The headless program runs as a child process
// on the simulated modem, with no display and no Qt platform named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "headless/headless_view.h"
#include "platform/text.h"
#include "settings/registry.h"
#include "station/close_signals.h"
#include "station/instance_lock.h"
#include "tests/support/process_probe.h"
#include "tests/support/station/modem_fixture.h"
#include "tools/modemsim/deliver_pdu.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";

TEST(StampedLine, TimeStampedUtf8WithControlCharactersByName) {
    const QDateTime when(QDate(2026, 12, 15), QTime(18, 5, 9, 42));
    const struct {
        QString text;
        std::string line;
    } cases[] = {
        {QStringLiteral("TX: AT+CSQ"), "2026-12-15 18:05:09.042 TX: AT+CSQ\n"},
        {fromCp1252("RX: BATER\xCD"
                    "A"),
         "2026-12-15 18:05:09.042 RX: BATERÍA\n"},
        {QStringLiteral("RX: \x1b[2Jhola\x07"), "2026-12-15 18:05:09.042 RX: <ESC>[2Jhola<BEL>\n"},
        {QStringLiteral("TX: ALARMA\x1a"), "2026-12-15 18:05:09.042 TX: ALARMA<SUB>\n"},
        {QStringLiteral("uno\ndos"), "2026-12-15 18:05:09.042 uno\n2026-12-15 18:05:09.042 dos\n"},
        {QStringLiteral("uno\r\ndos"), "2026-12-15 18:05:09.042 uno\n2026-12-15 18:05:09.042 dos\n"},
        {QString::fromUtf8("Valor → 5"), "2026-12-15 18:05:09.042 Valor → 5\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(stampedLine(when, c.text), c.line);
}

TEST(InstanceLockTest, OneHolderPerFolderUntilItLetsGo) {
    QTemporaryDir a;
    QTemporaryDir b;
    auto first = std::make_unique<InstanceLock>();
    EXPECT_FALSE(first->acquire(a.path()));
    EXPECT_TRUE(first->held());

    InstanceLock second;
    const auto refusal = second.acquire(a.path());
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->contains(QString::fromUtf8("ya está en marcha con la carpeta ") + a.path()));
    EXPECT_TRUE(refusal->contains(QStringLiteral("Proceso: %1.").arg(QCoreApplication::applicationPid())));
    EXPECT_FALSE(second.held());

    InstanceLock elsewhere;
    EXPECT_FALSE(elsewhere.acquire(b.path()));

    first.reset();
    InstanceLock third;
    EXPECT_FALSE(third.acquire(a.path()));
}

// Without its lock two programs could share one rxsms.dat: a folder where the
// lock cannot be taken refuses the start (tests run as root, so a read-only
// folder is one the kernel gives: /proc).
TEST(InstanceLockTest, AFolderWhereTheLockCannotBeTakenRefusesTheStart) {
    QTemporaryDir temp;
    const QString fifoFolder = temp.path() + QStringLiteral("/fifo");
    QDir().mkpath(fifoFolder);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoFolder + QStringLiteral("/quorvin.lock")).constData(), 0600), 0);
    for (const QString& folder :
         {QStringLiteral("/proc"), temp.path() + QStringLiteral("/no-existe"), fifoFolder}) {
        SCOPED_TRACE(folder.toStdString());
        InstanceLock lock;
        const auto refusal = lock.acquire(folder);
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->startsWith(QStringLiteral("Quorvin no puede usar la carpeta ") + folder))
            << refusal->toStdString();
        EXPECT_FALSE(lock.held());
    }
}

TEST(ProgramFolder, DirArgumentWinsOverTheLauncherFolder) {
    qputenv("QUORVIN_PROGRAM_DIR", "/var/lib/quorvin");
    EXPECT_EQ(programFolderFromArguments({"quorvin", "--headless", "--dir", "/srv/sms"}), "/srv/sms");
    EXPECT_EQ(programFolderFromArguments({"quorvin", "--dir=/srv/sms"}), "/srv/sms");
    EXPECT_EQ(programFolderFromArguments({"quorvin", "--headless"}), "/var/lib/quorvin");
    qunsetenv("QUORVIN_PROGRAM_DIR");
    EXPECT_EQ(programFolderFromArguments({"quorvin"}), QCoreApplication::applicationDirPath());
}

// The handler only wakes the event loop; the close runs from there, once per
// signal, and the default action is back once the watcher is gone.
TEST(CloseSignalsTest, TermIntAndHupRunTheCloseFromTheEventLoop) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int closes = 0;
        {
            CloseSignals watcher([&] { ++closes; });
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_EQ(closes, 0) << "never inside the handler";
            EXPECT_TRUE(QTest::qWaitFor([&] { return closes == 1; }, 5000));
        }
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN) << "a closed output pipe must not end the program";
}

class Headless : public ModemFixture {
protected:
    void SetUp() override {
        ModemFixture::SetUp();
        ASSERT_TRUE(appRegWriteDword("COMM", "Port", 0));
    }
    void TearDown() override {
        for (auto& p : programs_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        ModemFixture::TearDown();
    }

    // `quorvin --headless --dir <program folder>` with no display at all;
    // with `window`, the window on the offscreen platform instead.
    QProcess& launch(bool fullDisk = false, bool window = false) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (window) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        if (fullDisk) {
            process->setChildProcessModifier([] {
                std::signal(SIGXFSZ, SIG_IGN);
                // Room for the port's lock file, none for a message.
                rlimit limit{256, 256};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        QStringList arguments{"--dir", programDir()};
        if (!window) arguments.prepend(QStringLiteral("--headless"));
        process->start(QStringLiteral(QUORVIN_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        programs_.push_back(std::move(process));
        return *programs_.back();
    }
    // Waits for `text` in the program's standard output, which it keeps.
    bool waitForOutput(QProcess& p, const QString& text, int ms = 20000) {
        return QTest::qWaitFor(
            [&] {
                out_ += QString::fromUtf8(p.readAllStandardOutput());
                return out_.contains(text);
            },
            ms);
    }
    int terminate(QProcess& p, int signal = SIGTERM) {
        ::kill(static_cast<pid_t>(p.processId()), signal);
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        out_ += QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    }

    std::vector<std::unique_ptr<QProcess>> programs_;
    QString out_;
};

TEST_F(Headless, DeliveredMessageReachesTheLogWithoutDisplayOrWidgets) {
    QProcess& quorvin = launch();
    ASSERT_TRUE(waitForOutput(quorvin, QString::fromUtf8("Quorvin en marcha sin ventana")));
    sim_->receiveMessage("+5491155550100", kStamp, "ALARMA PUERTA");
    const std::string entry = formatSmsEntry("+5491155550100", kStamp, "ALARMA PUERTA");
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(logPath()) == entry; }, 20000)) << readFile(logPath());

    QFile maps(QStringLiteral("/proc/%1/maps").arg(quorvin.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Core")) << "the maps are read";
    EXPECT_FALSE(mapped.contains("libQt6Widgets"));
    EXPECT_FALSE(mapped.contains("libQt6Gui"));

    EXPECT_EQ(terminate(quorvin), 0);
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString& line : out_.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(readFile(logPath()), entry);
}

// A text value of the settings file.
bool writeSetting(const char* section, const char* name, const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return appRegWriteValue(section, name, bytes.constData(), static_cast<uint32_t>(bytes.size() + 1),
                            REG_SZ);
}

// The lines of the traffic day files in `folder`, oldest day first (a run
// across midnight writes two).
QStringList dayFileLines(const QString& folder) {
    QStringList lines;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("trafico-*.log")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    return lines;
}

// Every line the service writes is kept in the day file as the window keeps
// its log: the same lines, in order, each with its time; a message's text
// (Windows-1252 from the modem's side) in UTF-8.
TEST_F(Headless, LinesGoToTheTrafficDayFileAsTheWindowsDo) {
    const QString spool = programDir() + "/salida";
    ASSERT_TRUE(QDir().mkpath(spool));
    ASSERT_TRUE(writeSetting("SPOOL", "Folder", spool));
    QProcess& quorvin = launch();
    ASSERT_TRUE(waitForOutput(quorvin, QString::fromUtf8("Quorvin en marcha sin ventana")));
    QProcess enviar;
    enviar.start(QStringLiteral(QUORVIN_ENVIAR), {"--esperar=60", "+5491155550100"});
    ASSERT_TRUE(enviar.waitForStarted(10000));
    enviar.write("Cañería rota\n");
    enviar.closeWriteChannel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return enviar.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(enviar.exitCode(), 0) << enviar.readAllStandardError().toStdString();
    EXPECT_EQ(terminate(quorvin), 0);

    // "2026-12-15 18:05:09.042 text" on standard output, "18:05:09 text" in the
    // file; both show the message's Ctrl-Z by name, and no control byte.
    QString expected;
    for (const QString& line : out_.split('\n', Qt::SkipEmptyParts))
        expected += line.mid(11, 8) + line.mid(23) + '\n';
    const QString kept = dayFileLines(programDir()).join('\n') + '\n';
    EXPECT_EQ(kept.toStdString(), expected.toStdString());
    for (const QString& text : {QString::fromUtf8("Quorvin en marcha sin ventana; carpeta ") + programDir(),
                                QString::fromUtf8("Cañería rota<SUB>")})
        EXPECT_TRUE(kept.contains(text)) << text.toStdString();
    EXPECT_FALSE(std::any_of(kept.begin(), kept.end(), [](QChar c) {
        return c.unicode() < 0x20 && c != '\n';
    })) << kept.toStdString();
}

// The service says what it does as it does it: the modem answering, each
// message received, and at the close what was saved and what is left; the
// day file holds the same lines in the same order.
TEST_F(Headless, TellsTheModemAnsweringEachMessageAndTheClose) {
    sim_->addMessage("REC UNREAD", "+5491155550100", kStamp, "ALARMA PUERTA\r\nSECTOR 2");
    QProcess& quorvin = launch();
    const QString received = QStringLiteral("SMS recibido de +5491155550100 [%1]: ALARMA PUERTA / SECTOR 2")
                                 .arg(QString::fromStdString(kStamp));
    ASSERT_TRUE(waitForOutput(quorvin, received)) << out_.toStdString();
    sim_->receiveMessage("+5491155550123", kStamp, "TEMPERATURA 24 C");
    ASSERT_TRUE(waitForOutput(quorvin, QStringLiteral("SMS recibido de +5491155550123")))
        << out_.toStdString();
    EXPECT_EQ(terminate(quorvin), 0);

    const QString device = QString::fromStdString(sim_->devicePath());
    const QStringList want = {
        QStringLiteral("Quorvin en marcha sin ventana; carpeta ") + programDir(),
        QString::fromUtf8("Puerto %1 abierto; esperando la respuesta del módem.").arg(device),
        QString::fromUtf8("El módem responde en %1.").arg(device),
        received,
        QStringLiteral("SMS recibido de +5491155550123 [%1]: TEMPERATURA 24 C")
            .arg(QString::fromStdString(kStamp)),
        QString::fromUtf8(
            "Quorvin se cierra: 2 SMS recibidos guardados en %1 en esta sesión; pendiente: nada.")
            .arg(logPath()),
    };
    QStringList printed;
    for (const QString& line : out_.split('\n', Qt::SkipEmptyParts)) printed << line.mid(24);
    EXPECT_EQ(printed.join('\n').toStdString(), want.join('\n').toStdString());
    QStringList kept;
    for (const QString& line : dayFileLines(programDir())) kept << line.mid(9);
    EXPECT_EQ(kept.join('\n').toStdString(), want.join('\n').toStdString());
}

// Without a display the window program does not abort: it says how to run
// without a window.
TEST_F(Headless, WindowWithoutADisplaySaysHowToRunHeadless) {
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(QUORVIN_PROGRAM), {"--dir", programDir()});
    ASSERT_TRUE(window.waitForFinished(20000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 1);
    const QString err = QString::fromUtf8(window.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("quorvin --headless"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("no hay pantalla"))) << err.toStdString();
}

// A day file that cannot be written is told once on standard error, not once
// a line, and the lines go on to standard output.
TEST_F(Headless, ADayFileThatCannotBeWrittenIsToldOnce) {
    const QString notAFolder = programDir() + "/no-es-carpeta";
    writeFile(notAFolder, "");
    ASSERT_TRUE(writeSetting("TRAFFIC", "Folder", notAFolder + "/trafico"));
    QProcess& quorvin = launch();
    ASSERT_TRUE(waitForOutput(quorvin, QString::fromUtf8("Quorvin en marcha sin ventana")));
    ASSERT_TRUE(waitForOutput(quorvin, QStringLiteral("Puerto ")));
    EXPECT_EQ(terminate(quorvin), 0);

    const QString problem = QString::fromUtf8("No se puede escribir el registro de tráfico ");
    const QString err = QString::fromUtf8(quorvin.readAllStandardError());
    EXPECT_EQ(err.count(problem), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(notAFolder + "/trafico/trafico-")) << err.toStdString();
    EXPECT_EQ(out_.count(problem), 1) << out_.toStdString();
    EXPECT_GE(out_.count('\n'), 3) << "the lines went on:\n" << out_.toStdString();
}

// With no lamp to look at, why the modem cannot receive is told in the
// output: once, though the link check goes on answering every second.
TEST_F(Headless, SimWaitingForItsPinIsToldInTheOutput) {
    sim_->setSim(modemsim::ModemEngine::Sim::Pin);
    QProcess& quorvin = launch();
    const QString reason = QString::fromUtf8(", pero la SIM espera su PIN: no puede recibir SMS.");
    ASSERT_TRUE(waitForOutput(quorvin, reason)) << out_.toStdString();
    // Two more link checks after the one that found the SIM waiting.
    const auto checks = [&] {
        const auto sent = sim_->commands();
        return std::count(sent.begin(), sent.end(), std::string("ATE0"));
    };
    const auto seen = checks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checks() >= seen + 2; }, 20000));
    EXPECT_EQ(terminate(quorvin), 0);
    EXPECT_EQ(out_.count(reason), 1) << out_.toStdString();
}

// A second program on the same folder, with or without a window, refuses to
// start and says why; the first goes on.
TEST_F(Headless, SecondInstanceOnTheFolderIsRefused) {
    QProcess& first = launch();
    ASSERT_TRUE(waitForOutput(first, QString::fromUtf8("Quorvin en marcha sin ventana")));
    QProcess& second = launch();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError())
                    .contains(QString::fromUtf8("Quorvin ya está en marcha con la carpeta ") + programDir()));
    EXPECT_EQ(first.state(), QProcess::Running);

    // The same lock keeps the window off: the test holds it as a window would.
    EXPECT_EQ(terminate(first, SIGINT), 0);
    InstanceLock window;
    ASSERT_FALSE(window.acquire(programDir()));
    QProcess& third = launch();
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_NE(third.exitCode(), 0);
}

// The kernel drops the lock of a killed program: the next start runs.
TEST_F(Headless, KilledInstanceDoesNotBlockTheNextStart) {
    QProcess& killed = launch();
    ASSERT_TRUE(waitForOutput(killed, QString::fromUtf8("Quorvin en marcha sin ventana")));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));
    out_.clear();
    QProcess& next = launch();
    ASSERT_TRUE(waitForOutput(next, QString::fromUtf8("Quorvin en marcha sin ventana")));
    EXPECT_EQ(terminate(next), 0);
}

// SIGTERM runs the close: the pending entry gets its last try, and what
// still cannot be written is told before the program ends with status 0.
TEST_F(Headless, TermTriesPendingSavesAndTellsWhatIsLost) {
    QProcess& quorvin = launch(/*fullDisk=*/true);
    ASSERT_TRUE(waitForOutput(quorvin, QString::fromUtf8("Quorvin en marcha sin ventana")));
    sim_->receiveMessage("+1", kStamp, std::string(400, 'X'));
    ASSERT_TRUE(waitForOutput(quorvin, QStringLiteral("No se pudo guardar ") + logPath()))
        << out_.toStdString();
    EXPECT_EQ(terminate(quorvin), 0);
    EXPECT_TRUE(QString::fromUtf8(quorvin.readAllStandardError())
                    .contains(QStringLiteral("No se pudo guardar 1 SMS recibido en ") + logPath()));
}

// SIGHUP (the ssh session that started it closed) takes the same close: the
// forwarding program and what it started end, the message still waiting for
// its turn is told, and the status is 0.
TEST_F(Headless, HangUpClosesAsTermDoesAndEndsTheForwardingProgram) {
    const QString script = programDir() + "/forward";
    const QString pids = programDir() + "/pids";
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\nsleep 1000 &\necho $! >> '" + pids.toStdString() + "'\nwait\n").c_str());
    }
    QFile(script).setPermissions(QFile(script).permissions() | QFileDevice::ExeOwner);
    const QByteArray path = QFile::encodeName(script);
    ASSERT_TRUE(appRegWriteValue("FORWARD", "Program", path.constData(),
                                 static_cast<uint32_t>(path.size() + 1), REG_SZ));
    QProcess& quorvin = launch();
    ASSERT_TRUE(waitForOutput(quorvin, QString::fromUtf8("Quorvin en marcha sin ventana")));
    sim_->receiveMessage("+111", kStamp, "PRIMERO");
    sim_->receiveMessage("+222", kStamp, "SEGUNDO");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(pids).size() > 0; }, 20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return readFile(logPath()).find("SEGUNDO") != std::string::npos; }, 20000));
    QFile pidFile(pids);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QString child = QString::fromLatin1(pidFile.readLine().trimmed());

    EXPECT_EQ(terminate(quorvin, SIGHUP), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(child); }, 5000));
    EXPECT_TRUE(out_.contains(QString::fromUtf8("Reenvío del SMS de +222 [") +
                              QString::fromStdString(kStamp) +
                              QString::fromUtf8("]: no se hizo porque Quorvin se cerró")))
        << out_.toStdString();
}

// A reader of its output that goes away does not end it.
TEST_F(Headless, AClosedOutputPipeDoesNotEndIt) {
    QProcess& quorvin = launch();
    ASSERT_TRUE(waitForOutput(quorvin, QString::fromUtf8("Quorvin en marcha sin ventana")));
    quorvin.closeReadChannel(QProcess::StandardOutput);
    sim_->clearLog();
    sim_->receiveMessage("+1", kStamp, "SIN LECTOR");
    const std::string entry = formatSmsEntry("+1", kStamp, "SIN LECTOR");
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(logPath()) == entry; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->hasCommand("AT+CSQ"); }, 20000));
    EXPECT_EQ(quorvin.state(), QProcess::Running);
    EXPECT_EQ(terminate(quorvin), 0);
}

// The window closes on SIGTERM as by its close box, with status 0.
TEST_F(Headless, WindowClosesOnTermAsByItsCloseBox) {
    QProcess& window = launch(false, /*window=*/true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->hasCommand("ATE0"); }, 20000));
    sim_->receiveMessage("+1", kStamp, "VENTANA");
    const std::string entry = formatSmsEntry("+1", kStamp, "VENTANA");
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(logPath()) == entry; }, 20000));
    EXPECT_EQ(terminate(window), 0);
    EXPECT_EQ(readFile(logPath()), entry);
}

// PDU mode: the program is killed while two parts of a long message wait in
// rxsms.parts; started again, it joins them with the last part when that
// comes, and logs the message once, whole.
TEST_F(Headless, KillWhileAPartWaitsLosesNothing) {
    ASSERT_TRUE(appRegWriteValue("MODEM", "Format", "PDU", 4, REG_SZ));
    const QString text = QString::fromUtf8("Presión baja en el depósito 2 → ") + QString(250, 'z');
    std::vector<modemsim::DeliverSpec> parts;
    for (int i = 0; i < 3; ++i)
        parts.push_back({"+34600111222", "24/03/15,10:22:05+04", text.mid(i * 100, 100), true,
                         modemsim::DeliverPart{7, 3, i + 1}});
    sim_->addDelivery("REC UNREAD", parts[2]);
    sim_->addDelivery("REC UNREAD", parts[0]);
    const QString partsFile = programDir() + "/rxsms.parts";
    QProcess& killed = launch();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string kept = readFile(partsFile);
            return std::count(kept.begin(), kept.end(), '\n') == 2;
        },
        20000));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));
    EXPECT_EQ(readFile(logPath()), "");

    sim_->addDelivery("REC UNREAD", parts[1]);
    QProcess& next = launch();
    const std::string entry = formatSmsEntry("+34600111222", "24/03/15,10:22:05+04", toCp1252Visible(text));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(logPath()) == entry; }, 20000)) << readFile(logPath());
    // The parts are forgotten once their message is durably in the log.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(partsFile).empty(); }, 20000)) << readFile(partsFile);
    EXPECT_EQ(terminate(next), 0);
    EXPECT_EQ(readFile(logPath()), entry);
}

}  // namespace
