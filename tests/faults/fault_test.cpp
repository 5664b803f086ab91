// Faults played against the whole program on the simulated modem: the line
// hung up in the middle of an exchange, noise and over-long lines on the
// line, replies trickling in byte by byte, a modem that stops answering, a
// full disk, the program killed while messages stream in, and damaged
// settings, preset and script files. Whatever goes
// wrong, the program must not crash, must not keep a core busy, and every
// message the modem holds must reach rxsms.dat exactly once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "panel/send_cmd_form.h"
#include "platform/cpu_time.h"
#include "settings/reg_file.h"
#include "settings/registry.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/kill_loop.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
using modemsim::Reply;
using namespace std::string_literals;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";
const QString kFailureBox = QStringLiteral("!!! Error al enviar el mensaje...");
const QString kSuccessBox = QStringLiteral("El mensaje ha sido enviado con exito...");

struct Sms {
    std::string sender;
    std::string stamp;
    std::string body;  // lines joined by CR LF
};

// The log entry of one message, spelled out.
std::string entryOf(const Sms& m) {
    return "============= SMS RECIBIDO =============\r\n"
           "SMS: FROM=" +
           m.sender + " [" + m.stamp + "]\r\n" + m.body + "\r\n========================================\r\n";
}

// Process CPU time against wall time over a faulty stretch. The modem's own
// thread is part of the process and counts too; a few milliseconds of CPU
// are allowed on top, as a stretch that ends at once has no wall time to
// compare with.
class Stretch {
public:
    Stretch() : cpuAtStart_(cpuSeconds()) { clock_.start(); }
    void expectNoSpin(const char* what) const {
        const double wall = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuAtStart_;
        std::printf("    cpu/wall %-48s %6.3f s / %6.3f s = %3.0f%%\n", what, cpu, wall, 100.0 * cpu / wall);
        EXPECT_LT(cpu, 0.5 * wall + 0.05) << what << ": the program kept a core busy";
    }
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    double cpuAtStart_;
    QElapsedTimer clock_;
};

// COM1 is mapped to a symbolic link that points at the modem, as a udev rule
// would name a USB modem: a modem plugged in again appears under the same name.
class Faults : public WindowFixture {
protected:
    // On a pseudo-terminal: hang-ups, replugs under the link's name, bytes
    // that trickle in and a modem on its own thread are the faults here.
    Faults() : WindowFixture(ModemLine::Terminal) {}
    void SetUp() override {
        WindowFixture::SetUp();
        link_ = (dir_.path() + "/modem").toStdString();
        ASSERT_TRUE(sim_->linkAt(link_));
        mapPort(1, link_);
    }
    TMainForm& f() { return *form_; }

    void start() {
        createForm();
        ASSERT_TRUE(f().station().port().connected());
        sim_->clearLog();
    }

    void store(const Sms& m) { sim_->addMessage("REC UNREAD", m.sender, m.stamp, m.body); }

    // Runs `action` once, from the event loop, as soon as the modem has
    // received `command`. Keep the returned timer alive meanwhile.
    std::unique_ptr<QTimer> onceModemHas(std::string command, std::function<void()> action) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(1);
        QTimer* t = timer.get();
        QObject::connect(t, &QTimer::timeout,
                         [this, t, command = std::move(command), action = std::move(action)] {
                             if (!sim_->hasCommand(command)) return;
                             t->stop();
                             action();
                         });
        timer->start();
        return timer;
    }

    // The modem comes back, as after plugging the cable in again: a new
    // modem with the old one's storage (statuses kept) behind the same link.
    // The old one goes first: the new one may get the same pseudo-terminal
    // number, and the old one removes a link that names its path.
    void plugInAgain() {
        const auto stored = sim_->messages();
        sim_.reset();
        sim_ = std::make_unique<modemsim::SimModem>();
        for (const auto& m : stored) sim_->addMessage(m.status, m.sender, m.stamp, m.body);
        ASSERT_TRUE(sim_->linkAt(link_));
    }

    // After a hang-up: the port is closed and the next tick shows it while
    // the modem is away; once it is plugged in again, the next tick opens it
    // by itself and brings its unread messages, and one that arrives then,
    // into the log once.
    void expectRecovery(const std::string& loggedBefore, const std::vector<Sms>& pending) {
        EXPECT_FALSE(f().station().port().connected());
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(f().lampColour(), clRed);
        EXPECT_TRUE(f().station().tickTimer().enabled());

        plugInAgain();
        EXPECT_EQ(tick(), kRecoveryCycle);
        ASSERT_TRUE(f().station().port().connected());
        EXPECT_EQ(f().lampColour(), clLime);
        std::string expected = loggedBefore;
        for (const Sms& m : pending) expected += entryOf(m);
        EXPECT_EQ(readFile(logPath()), expected);

        const Sms later{"+34600999000", "26/12/15,11:00:00-12", "LLEGA DESPUES"};
        sim_->receiveMessage(later.sender, later.stamp, later.body);
        EXPECT_EQ(tick(), kFullCycle);
        EXPECT_EQ(f().lampColour(), clLime);
        expected += entryOf(later);
        EXPECT_EQ(readFile(logPath()), expected);
        EXPECT_EQ(f().station().smsLog().text(), expected);

        EXPECT_EQ(tick(), kFullCycle);
        EXPECT_EQ(readFile(logPath()), expected) << "a message was logged twice";
        EXPECT_TRUE(dialogs_.errors.empty());
    }

    void expectIdleScriptLook() {
        EXPECT_EQ(f().station().scriptRunner().running(), false);
        EXPECT_EQ(f().BSendFile->text(), "Enviar Archivo");
        EXPECT_TRUE(f().ProgressBar1->isHidden());
        EXPECT_TRUE(f().BSendMsg->isEnabled());
    }

    QString queueScript(std::string_view bytes) {
        const QString path = dir_.path() + "/script.txt";
        writeFile(path, bytes);
        dialogs_.files.push_back(path);
        return path;
    }

    std::string link_;
};

const Sms kFirst{"+5491155550100", "26/12/15,10:30:00-12", "ESTADO\r\nSALIDA1 ON"};
const Sms kSecond{"+34600111222", "26/12/15,10:31:00-12",
                  "Se\xF1"
                  "al baja \x80"};

}  // namespace

// The line drops while each command of the cycle waits. The wait ends at
// once without spinning, the lamp turns red, nothing more is written, and the
// messages held by the modem are logged once: at the cycle when it was
// listed before the drop, after the modem is back otherwise.
TEST_F(Faults, HangUpDuringASupervisionCycle) {
    struct Case {
        const char* why;
        std::string command;  // the one that waits when the line drops
        Commands sent;
        bool listedBefore;  // the listing came in before the drop
    };
    const Case cases[] = {
        {"link check", "ATE0", {"ATE0"}, false},
        {"signal query", "AT+CSQ", {"ATE0", "AT+CSQ"}, false},
        {"unread listing", kListUnread, {"ATE0", "AT+CSQ", kListUnread}, false},
        {"storage query", "AT+CPMS?", kFullCycle, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        form_.reset();
        sim_.reset();
        sim_ = std::make_unique<modemsim::SimModem>();
        ASSERT_TRUE(sim_->linkAt(link_));
        QFile::remove(logPath());
        start();
        store(kFirst);
        store(kSecond);

        sim_->overrideReply(c.command, Reply::silent());
        const auto hangUp = onceModemHas(c.command, [this] { sim_->hangUp(); });
        const Stretch stretch;
        EXPECT_EQ(tick(), c.sent);
        stretch.expectNoSpin(("hang-up during " + c.command).c_str());
        EXPECT_LT(stretch.elapsedMs(), 3000) << "only the command in flight may wait";
        EXPECT_EQ(f().lampColour(), clRed);
        EXPECT_TRUE(trafficLines().last().startsWith(QString::fromUtf8("Se perdió el enlace con ")));

        const std::string before = c.listedBefore ? entryOf(kFirst) + entryOf(kSecond) : std::string();
        EXPECT_EQ(readFile(logPath()), before);
        expectRecovery(before, c.listedBefore ? std::vector<Sms>{} : std::vector<Sms>{kFirst, kSecond});
    }
}

TEST_F(Faults, HangUpDuringAScriptRun) {
    start();
    store(kFirst);
    sim_->setEcho(false);
    queueScript("ATI\nAT+CSQ\n<sms>\nto=\"5550100\" HOLA\n</sms>\nAT+CPMS?\n");
    sim_->overrideReply("ATI", Reply::silent());

    const auto hangUp = onceModemHas("ATI", [this] { sim_->hangUp(); });
    const Stretch stretch;
    f().BSendFile->click();
    stretch.expectNoSpin("hang-up during a script run");

    EXPECT_LT(stretch.elapsedMs(), 3000) << "the lines after the drop must not wait";
    EXPECT_EQ(sim_->commands(), Commands{"ATI"});
    EXPECT_TRUE(sim_->submitted().empty());
    expectIdleScriptLook();
    EXPECT_TRUE(dialogs_.messages.empty());
    expectRecovery("", {kFirst});
}

TEST_F(Faults, HangUpDuringAPanelSubmission) {
    start();
    store(kFirst);
    writeFile(programDir() + "/command.txt", "[COMANDOS]\nCMD1=ESTADO\nCMD1_TITLE=Consultar\n");
    std::unique_ptr<TFormSendCmd> panel(form_->createCommandPanel());
    panel->InSmsNum->setText("5550100");
    sim_->overrideReply("AT+CMGS=\"5550100\"", Reply::silent());

    const auto hangUp = onceModemHas("AT+CMGS=\"5550100\"", [this] { sim_->hangUp(); });
    const Stretch stretch;
    panel->BCmd1->click();
    stretch.expectNoSpin("hang-up while a submission waits for '> '");

    EXPECT_EQ(dialogs_.messages, std::vector<QString>{kFailureBox});
    EXPECT_EQ(panel->BCmd1->text(), "Consultar");
    EXPECT_TRUE(panel->BCmd1->isEnabled());
    EXPECT_TRUE(panel->InSmsNum->isEnabled());
    EXPECT_FALSE(panel->submitting());
    EXPECT_EQ(sim_->receivedBytes(), "AT+CMGF=1\r\nAT+CMGS=\"5550100\"\r\n") << "no body after the drop";

    // With the line down a press fails at once.
    dialogs_.messages.clear();
    const Stretch closed;
    panel->BCmd1->click();
    EXPECT_LT(closed.elapsedMs(), 500);
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{kFailureBox});

    expectRecovery("", {kFirst});

    // The panel still works once the modem is back.
    dialogs_.messages.clear();
    panel->BCmd1->click();
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{kSuccessBox});
    EXPECT_EQ(sim_->submitted(), (std::vector<modemsim::Submission>{{"5550100", "ESTADO"}}));
}

// Noise on the line while each command of a cycle waits (the modem holds its
// replies a little so the noise comes first), and before the cycle. Noise
// that ends without a line end runs into the next reply's CR LF. The two
// unread messages of each round are still logged once, byte for byte.
TEST_F(Faults, NoiseBetweenRepliesDuringAListing) {
    start();
    sim_->setDelayMs(40);

    std::mt19937 random(20241215);
    std::string randomBytes;
    while (randomBytes.size() < 96) {
        const char c = static_cast<char>(random() & 0xFF);
        if (c != '>') randomBytes += c;  // a prompt at a line start has a row of its own
    }
    struct Case {
        const char* why;
        std::string noise;
    };
    const Case cases[] = {
        {"NUL bytes", "\0\0ZX\0Y\0"s},
        {"0xFF and bytes undefined in Windows-1252", "\xFF\xFF\x81\x8D\x8F\x90\x9D\xFE"},
        {"lone CRs", "\rRUIDO\r\r1\r"},
        {"prompt bytes in the middle of a line", "ZZ> Q> > "},
        {"seeded random bytes", randomBytes},
        // A prompt no message body follows: not a reply, and ESC takes the
        // modem out of a text entry it may have opened.
        {"prompt at a line start", "\r\n> "},
    };
    std::string expected;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ++round;
        const Sms a{"+5491100000" + std::to_string(round), kStamp,
                    "ESTADO " + std::to_string(round) + "\r\nOK?"};
        const Sms b{"+3460000000" + std::to_string(round), kStamp,
                    "Se\xF1"
                    "al \xE1rea " +
                        std::to_string(round)};
        store(a);
        store(b);

        sim_->injectRaw(c.noise);  // between cycles
        sim_->clearLog();
        std::size_t commandsSeen = 0;
        int injections = 0;
        QTimer noise;
        noise.setInterval(1);
        QObject::connect(&noise, &QTimer::timeout, [&] {
            const std::size_t n = sim_->commands().size();
            if (n == commandsSeen) return;
            commandsSeen = n;
            sim_->injectRaw(c.noise);
            ++injections;
        });
        noise.start();
        const Stretch stretch;
        f().timerProc1000Timer();
        expected += entryOf(a) + entryOf(b);
        EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(logPath()) == expected; }, 3000));
        stretch.expectNoSpin(c.why);
        noise.stop();

        EXPECT_EQ(readFile(logPath()), expected);
        EXPECT_EQ(f().station().smsLog().text(), expected);
        EXPECT_EQ(sim_->commands(), kFullCycle);
        // One burst per command, fewer when a burst ended a wait before the
        // command was seen (the prompt row).
        EXPECT_GE(injections, 2);
        EXPECT_EQ(f().lampColour(), clLime);
    }
    ASSERT_TRUE(sim_->waitUntilFlushed(2000));
    tick();
    EXPECT_EQ(readFile(logPath()), expected) << "a message was logged twice";
    EXPECT_TRUE(dialogs_.errors.empty());
}

// A line of 1500 bytes keeps its first 1024: as a body line of a message, and
// outside a message, where the dropped tail ("OK", a prompt, a list entry)
// must not act.
TEST_F(Faults, LineOf1500BytesInAListing) {
    start();
    std::string digits;
    for (int i = 0; digits.size() < 1024; ++i) digits += std::to_string(i % 10);
    // What lies past the 1024th byte is dropped: it must not act as a final
    // line, a prompt or a list entry.
    const std::string longLine =
        digits + "OK> +CMGL: 9,\"REC UNREAD\",\"+999\",,\"x\"" + std::string(440, 'T');
    ASSERT_GE(longLine.size(), 1500u);
    const std::string longNoise = std::string(1024, 'N') + "OK" + std::string(500, 'n');

    sim_->overrideReply(kListUnread,
                        Reply::raw("\r\n" + longNoise +
                                   "\r\n"
                                   "\r\n+CMGL: 1,\"REC UNREAD\",\"+100\",,\"26/12/15,10:30:00-12\"\r\n"
                                   "ANTES\r\n" +
                                   longLine +
                                   "\r\n"
                                   "DESPUES\r\n"
                                   "\r\n+CMGL: 2,\"REC UNREAD\",\"+200\",,\"26/12/15,10:31:00-12\"\r\n" +
                                   longLine +
                                   "\r\n"
                                   "\r\nOK\r\n"));
    sim_->setDelayMs(30);
    const Stretch stretch;
    EXPECT_EQ(tick(), kFullCycle);
    stretch.expectNoSpin("listing with 1500-byte lines");
    EXPECT_EQ(f().lampColour(), clLime);
    const std::string expected =
        entryOf({"+100", "26/12/15,10:30:00-12", "ANTES\r\n" + digits + "\r\nDESPUES"}) +
        entryOf({"+200", "26/12/15,10:31:00-12", digits});
    EXPECT_EQ(readFile(logPath()), expected);
    EXPECT_EQ(f().station().channel().receivePath().assembler().rxLen(), 0);

    sim_->clearOverrides();
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), expected);
}

// Every byte of every reply on its own: the log must be the same as when the
// replies come in whole.
TEST_F(Faults, RepliesInSingleBytesGiveTheSameLog) {
    start();
    const Sms multiLine{"+5491155550100", kStamp, "ESTADO\r\nSALIDA1 ON\r\nSALIDA2 OFF"};
    store(multiLine);
    store(kSecond);
    EXPECT_EQ(tick(), kFullCycle);
    const std::string whole = readFile(logPath());
    ASSERT_EQ(whole, entryOf(multiLine) + entryOf(kSecond));

    f().BClrSms->click();
    ASSERT_EQ(readFile(logPath()), "");
    store(multiLine);
    store(kSecond);
    sim_->setSignal(17);
    sim_->setSplitBytes(true);
    const Stretch stretch;
    EXPECT_EQ(tick(), kFullCycle);
    stretch.expectNoSpin("cycle with replies in single bytes");
    EXPECT_EQ(readFile(logPath()), whole);
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(f().InSgLevel->text(), "-79");
}

// The modem stops answering for two ticks: each costs its link check's
// timeout and turns the lamp yellow. Messages stored and announced meanwhile
// are logged once when it answers again.
TEST_F(Faults, SilentModemRecovers) {
    start();
    EXPECT_EQ(tick(), kFullCycle);
    ASSERT_EQ(f().lampColour(), clLime);

    sim_->setSilent(true);
    store(kFirst);
    const Stretch stretch;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tick(), Commands{"ATE0"});
        EXPECT_EQ(f().lampColour(), clYellow);
        EXPECT_TRUE(f().station().tickTimer().enabled());
        if (i == 0) sim_->receiveMessage(kSecond.sender, kSecond.stamp, kSecond.body);
    }
    stretch.expectNoSpin("two ticks of a silent modem");
    EXPECT_EQ(readFile(logPath()), "");

    sim_->setSilent(false);
    // The modem answers again: the SIM and the network are asked afresh.
    EXPECT_EQ(tick(), kReturnCycle);
    EXPECT_EQ(f().lampColour(), clLime);
    const std::string expected = entryOf(kFirst) + entryOf(kSecond);
    EXPECT_EQ(readFile(logPath()), expected);
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), expected);
}

// The disk fills while a listing of two messages is saved. The file keeps the
// content of the last save that went through whole; every message stays in
// the view and the log; once there is room the next save writes them all.
TEST_F(Faults, DiskFullWhileAListingIsSaved) {
    const std::string old = entryOf({"+100", "26/01/01,08:00:00-12", "VIEJO"});
    writeFile(logPath(), old);
    start();
    sim_->setDelayMs(50);  // so that a cycle spends its time waiting, which it must do idle
    struct Case {
        const char* why;
        bool firstSaveFits;  // the limit lets the first of the two saves through
    };
    const Case cases[] = {{"nothing fits", false}, {"the second save falls one byte short", true}};
    std::string saved = old;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ++round;
        const Sms a{"+20" + std::to_string(round), kStamp, "PRIMERO " + std::to_string(round)};
        const Sms b{"+30" + std::to_string(round), kStamp, "SEGUNDO " + std::to_string(round)};
        const Sms after{"+40" + std::to_string(round), kStamp, "TERCERO " + std::to_string(round)};
        store(a);
        store(b);
        const std::string all = saved + entryOf(a) + entryOf(b);
        Commands sent;
        {
            FileSizeLimit limit(c.firstSaveFits ? all.size() - 1 : 0);
            ASSERT_TRUE(limit.active());
            const Stretch stretch;
            sent = tick();
            limit.lift();
            stretch.expectNoSpin(c.why);
        }
        EXPECT_EQ(sent, kFullCycle);
        // One save for the whole listing: all of it, or none of it.
        const std::string lastGood = saved;
        EXPECT_EQ(readFile(logPath()), lastGood) << "the file must hold the last complete save";
        EXPECT_EQ(f().station().smsLog().text(), all);
        QString shown = QString::fromLatin1(all.data(), static_cast<qsizetype>(all.size() - 2));
        shown.remove(QLatin1Char('\r'));
        EXPECT_EQ(f().Memo2->toPlainText(), shown);
        // No temporary file is left beside the log and its ledger.
        EXPECT_EQ(QDir(programDir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("rxsms")),
                  (QStringList{"rxsms.dat", "rxsms.ledger"}));

        store(after);
        EXPECT_EQ(tick(), kFullCycle);
        saved = all + entryOf(after);
        EXPECT_EQ(readFile(logPath()), saved);
        EXPECT_EQ(f().station().smsLog().text(), saved);
    }
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(dialogs_.messages.empty());
}

// A settings file damaged by hand or by a crash of another tool: the program
// starts with what it can read, the port mapping below the damage still
// opens the modem, and writing the port index keeps every damaged line.
TEST_F(Faults, DamagedSettingsFile) {
    const std::string key = "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin";
    const std::string garbage = "esto no es una clave = ni un valor";
    const std::string binary = "\x00\x01\xFF\xFE\x81 binario \x00 \x1A\x7F"s;
    const std::string brokenHeader = key + "\\COMM";           // no ']'
    const std::string hiddenPort = "\"Port\"=dword:00000007";  // under the broken header: not read
    const std::string huge(300 * 1024, 'h');
    const std::string damaged = "REGEDIT4\n\n" + garbage + "\n" + binary + "\n" + brokenHeader + "\n" +
                                hiddenPort + "\n" + huge + "\n" + key + "\\PORTS]\n\"COM1\"=\"" + link_ +
                                "\"\n";
    const QString storeFile = regStoreFile("HKEY_CURRENT_USER");
    writeFile(storeFile, damaged);
    const auto expectDamageKept = [&] {
        const std::string now = readFile(storeFile);
        for (const std::string* line : {&garbage, &binary, &brokenHeader, &hiddenPort, &huge})
            EXPECT_NE(now.find("\n" + *line + "\n"), std::string::npos) << "lost: " << line->substr(0, 60);
    };

    QElapsedTimer clock;
    clock.start();
    // Built without its first cycle: the lamp shows the port open, not yet answered.
    createForm(true, false);
    ASSERT_TRUE(f().station().port().connected());
    sim_->clearLog();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(f().ComComboBox1->currentText(), "COM1");
    EXPECT_EQ(f().lampColour(), clYellow);
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    expectDamageKept();

    store(kFirst);
    // The first cycle after start lists the read messages once.
    EXPECT_EQ(tick(), kRecoveryCycle);
    EXPECT_EQ(f().lampColour(), clLime);
    EXPECT_EQ(readFile(logPath()), entryOf(kFirst));

    // A later pick writes the index again.
    modemsim::SimModem second;
    mapPort(3, second.devicePath());
    f().ComComboBox1->setCurrentIndex(2);
    emit f().ComComboBox1->activated(2);
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 2);
    EXPECT_EQ(appRegReadString("PORTS", "COM1"), link_);
    expectDamageKept();
}

// command.txt with bytes that are not text, 100 KB lines and missing line
// ends: the panel opens through "Enviar Comando", every value keeps at most
// 511 bytes, and a preset goes to the modem byte for byte.
TEST_F(Faults, DamagedPresetFile) {
    start();
    const std::string k100(100 * 1024, 'a');
    const std::string t100(100 * 1024, 'b');
    const std::string z100(100 * 1024, 'z');
    using Presets = std::array<std::string, 8>;
    struct Case {
        const char* why;
        std::string file;
        Presets commands;
        QString firstCaption;
    };
    const Case cases[] = {
        {"NUL, 0x81 and 0xFF bytes",
         "\xFF\x81\x00 basura \x00\r\n[OTRA\x00]\r\nCMD2=NO\r\n[COMANDOS]\r\nCMD1=A\x81\xFF\r\n\x00\x00\x00\r\nCMD4=\xFF\r\n"s,
         Presets{"A\x81\xFF", "", "", "\xFF"}, QStringLiteral("A") + QChar(0x81) + QChar(0xFF)},
        {"100 KB values and a 100 KB line without '='",
         "[COMANDOS]\nCMD1=" + k100 + "\nCMD1_TITLE=" + t100 + "\n" + z100 + "\nCMD2=DOS\n",
         Presets{k100.substr(0, 511), "DOS"}, QString::fromStdString(t100.substr(0, 511))},
        {"no line end at all", "[COMANDOS] CMD1=UNO CMD2=DOS", Presets{}, QString()},
        {"a 100 KB last line without its end", "[COMANDOS]\r\nCMD1=UNO\r\nCMD3=" + z100,
         Presets{"UNO", "", z100.substr(0, 511)}, QStringLiteral("UNO")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(programDir() + "/command.txt", c.file);
        dialogs_.messages.clear();
        sim_->clearLog();
        bool looked = false;
        QObject context;
        QTimer::singleShot(0, &context, [&] {
            if (f().commandPanel() == nullptr) return;
            TFormSendCmd& panel = *f().commandPanel();
            looked = true;
            EXPECT_EQ(panel.Commands, c.commands);
            const auto buttons = panel.presetButtons();
            for (std::size_t i = 0; i < buttons.size(); ++i)
                EXPECT_EQ(buttons[i]->isEnabled(), !c.commands[i].empty()) << "BCmd" << i + 1;
            EXPECT_EQ(panel.Captions[0], c.firstCaption) << "whole, however long (the button shortens it)";
            if (!c.commands[0].empty()) {
                panel.InSmsNum->setText("5550100");
                panel.BCmd1->click();
            }
            panel.close();
        });
        const Stretch stretch;
        f().BSendCmd->click();
        EXPECT_LT(stretch.elapsedMs(), 5000);
        EXPECT_TRUE(looked) << "the panel did not open";
        EXPECT_EQ(f().commandPanel(), nullptr);
        EXPECT_TRUE(dialogs_.errors.empty());
        if (!c.commands[0].empty()) {
            EXPECT_EQ(dialogs_.messages, std::vector<QString>{kSuccessBox});
            ASSERT_FALSE(sim_->submitted().empty());
            EXPECT_EQ(sim_->submitted().back().body, c.commands[0]);
        }
    }
}

// A script with bytes that are not text, a 100 KB line and a last line
// without its end, cut by a NUL: the run ends, and the modem gets the lines
// as written, each with CR LF, and nothing after the NUL.
TEST_F(Faults, DamagedScriptFile) {
    start();
    const std::string big(100 * 1024, 'Z');
    const std::string script =
        "AT\x81\xFF\r\n"
        "AT+" +
        big +
        "\r\n"
        "\xFF\xFE\x81\n"
        "ATI\0AT+NUNCA\r\n"s;
    queueScript(script);
    // A line that does not begin with AT gets no answer from a modem; this one answers.
    sim_->overrideReply("\xFF\xFE\x81", Reply::ok());
    sim_->setDelayMs(100);  // so that the run spends its time waiting, which it must do idle

    const Stretch stretch;
    f().BSendFile->click();
    stretch.expectNoSpin("script with a 100 KB line");

    EXPECT_EQ(sim_->receivedBytes(), "AT\x81\xFF\r\nAT+" + big + "\r\n\xFF\xFE\x81\r\nATI\r\n");
    EXPECT_LT(stretch.elapsedMs(), 5000) << "a command timed out";
    expectIdleScriptLook();
    EXPECT_TRUE(dialogs_.messages.empty());
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(trafficLines().last(), "RX: OK");
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(f().station().channel().receivePath().assembler().rxLen(), 0);
}

// The line drops in the middle of a listing: the first message has come in
// whole, the second has its header, one body line and part of the next. A
// modem marks what it lists as read, so no unread listing shows them again;
// the first cycle after the port is picked again lists the read messages
// once, which brings the cut message whole and leaves the first one alone.
// What the modem sends after the pick belongs to a new link and must not be
// taken for the rest of the cut line or of the cut message.
TEST_F(Faults, HangUpInTheMiddleOfAListing) {
    start();
    sim_->setEcho(false);
    const Sms cut{kSecond.sender, kSecond.stamp, "LINEA 1\r\nLINEA 2"};
    sim_->addMessage("REC READ", kFirst.sender, kFirst.stamp, kFirst.body);
    sim_->addMessage("REC READ", cut.sender, cut.stamp, cut.body);
    sim_->overrideReply(
        kListUnread, Reply::raw("\r\n+CMGL: 1,\"REC UNREAD\",\"" + kFirst.sender + "\",,\"" + kFirst.stamp +
                                "\"\r\n" + kFirst.body + "\r\n" + "\r\n+CMGL: 2,\"REC UNREAD\",\"" +
                                cut.sender + "\",,\"" + cut.stamp + "\"\r\nLINEA 1\r\nLIN"));
    const auto hangUp = onceModemHas(kListUnread, [this] {
        // Hang up once "LIN" is held as the start of a line.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f().station().channel().receivePath().assembler().rxLen() == 3; }, 1000));
        sim_->hangUp();
    });
    const Stretch stretch;
    EXPECT_EQ(tick(), (Commands{"ATE0", "AT+CSQ", kListUnread}));
    stretch.expectNoSpin("hang-up in the middle of a listing");
    EXPECT_FALSE(f().station().port().connected());

    EXPECT_EQ(readFile(logPath()), entryOf(kFirst)) << "the cut message is held until it is listed again";

    plugInAgain();  // echo on, as a modem starts
    f().comComboBox1Change();
    ASSERT_TRUE(f().station().port().connected());
    EXPECT_EQ(tick(), kRecoveryCycle);
    EXPECT_EQ(f().lampColour(), clLime);
    const std::string expected = entryOf(kFirst) + entryOf(cut);
    EXPECT_EQ(readFile(logPath()), expected);
    EXPECT_EQ(readFile(logPath()).find("ATE0"), std::string::npos)
        << "the new link's echo went into a message";
    EXPECT_EQ(tick(), kFullCycle);
    EXPECT_EQ(readFile(logPath()), expected);
}

// The program itself (a child process) killed with SIGKILL at moments drawn
// from a fixed seed while the modem hands it messages, and started again each
// time. No entry that was whole in rxsms.dat before a kill is damaged or
// lost; at most the entry being written is left torn, at the end of the file,
// and the next start writes after it. Only messages in flight at a kill
// (listed by the modem, not yet written) may be missing at the end.
TEST_F(Faults, KilledWhileMessagesStreamIn) {
    KillLoopSetup setup;
    setup.program = QStringLiteral(QUORVIN_PROGRAM);
    setup.programDir = programDir();
    setup.outputFile = dir_.path() + "/quorvin-output.txt";
    setup.seed = 20241215;
    setup.kills = 6;
    const KillLoopReport r = runKillLoop(*sim_, setup);
    std::printf("    %s\n", describe(r).c_str());

    EXPECT_EQ(r.problems, std::vector<std::string>{}) << readFile(setup.outputFile);
    EXPECT_EQ(r.kills, setup.kills);
    EXPECT_EQ(r.listed, r.injected) << "the last start lists every message";
    EXPECT_EQ(r.whole + r.lostInFlight, r.listed);
    EXPECT_LE(r.torn, r.kills);
    EXPECT_GT(r.whole, 0);
}

// The same with the purges on, in text and in PDU mode: a message the
// program deleted from the modem is whole in the file, and a message a kill
// caught in flight is fetched again at the next start; none is lost, none
// is there twice.
TEST_F(Faults, KilledWhileMessagesStreamInAndStorageIsPurged) {
    for (const bool pdu : {false, true}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        KillLoopSetup setup;
        setup.program = QStringLiteral(QUORVIN_PROGRAM);
        setup.programDir = programDir() + (pdu ? "-pdu" : "-text");
        QDir().mkpath(setup.programDir);
        setup.outputFile = dir_.path() + "/quorvin-output.txt";
        setup.seed = 20261218;
        setup.kills = 6;
        setup.purges = true;
        setup.pdu = pdu;
        modemsim::SimModem modem;
        mapPort(1, modem.devicePath());
        const KillLoopReport r = runKillLoop(modem, setup);
        std::printf("    %s\n", describe(r).c_str());
        EXPECT_EQ(r.problems, std::vector<std::string>{}) << readFile(setup.outputFile);
        EXPECT_EQ(r.kills, setup.kills);
        EXPECT_EQ(r.listed, r.injected);
        EXPECT_EQ(r.lostInFlight, 0);
        EXPECT_EQ(r.whole, r.injected);
    }
}
