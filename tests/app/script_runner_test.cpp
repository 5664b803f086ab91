// The script button on the main window, against the simulated modem: what a
// run writes to the modem, how the window looks during and after it, and how
// a run meets the cancel click, the supervision tick and the window closing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;
using modemsim::Reply;

namespace {

class ScriptFileRun : public WindowFixture {
protected:
    explicit ScriptFileRun(ModemLine line = ModemLine::InMemory) : WindowFixture(line) {}
    void SetUp() override {
        WindowFixture::SetUp();
        createForm();
        ASSERT_TRUE(f().station().port().connected());
        // Without echo the command in flight stays the pending command for the whole
        // wait, which is how the probes below find the moment to act.
        if (sim_)
            sim_->setEcho(false);
        else
            modem_.setEcho(false);
    }
    TMainForm& f() { return *form_; }

    // Writes a script into the test's folder and queues it as the file dialog's answer.
    QString queueScript(const QString& name, std::string_view bytes) {
        const QString path = dir_.path() + "/" + name;
        writeFile(path, bytes);
        dialogs_.files.push_back(path);
        return path;
    }

    // Focus can be observed only in the active window.
    bool showActive() {
        f().show();
        f().activateWindow();
        return QTest::qWaitForWindowActive(&f());
    }

    // Runs `probe` once, from the event loop, the first time `ready` holds while
    // the window waits for a reply. Keep the returned timer alive for the run.
    std::unique_ptr<QTimer> probeWhen(std::function<bool()> ready, std::function<void()> probe) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(1);
        QTimer* t = timer.get();
        QObject::connect(t, &QTimer::timeout, [t, ready = std::move(ready), probe = std::move(probe)] {
            if (!ready()) return;
            t->stop();
            probe();
        });
        timer->start();
        return timer;
    }
    // The window waits for the reply to `command`, and the modem has it (an
    // empty line leaves no command in the modem's log).
    std::function<bool()> waitingFor(const std::string& command) {
        return [this, command] {
            return f().station().channel().replies().awaitingReply() &&
                   f().station().channel().replies().pendingCommand() == command &&
                   (command.empty() || received(command));
        };
    }

    // The traffic log's lines in the given colour, in order.
    QStringList linesIn(const QColor& colour) const {
        QStringList lines;
        for (QTextBlock b = form_->Memo1->document()->begin(); b.isValid(); b = b.next()) {
            if (b.begin().atEnd()) continue;
            if (b.begin().fragment().charFormat().foreground().color() == colour)
                lines << withoutTime(b.text());
        }
        return lines;
    }

    void expectIdleLook() {
        EXPECT_EQ(f().BSendFile->text(), "Enviar Archivo");
        EXPECT_TRUE(f().ProgressBar1->isHidden());
        EXPECT_EQ(f().station().scriptRunner().running(), false);
        EXPECT_TRUE(f().BSendMsg->isEnabled());
    }

    void expectNoBoxes() {
        EXPECT_TRUE(dialogs_.messages.empty());
        EXPECT_TRUE(dialogs_.errors.empty());
    }
};

// End to end: a whole script through the serial port to the modem's own
// thread on a pseudo-terminal, messages and all.
class ScriptFileRunOnTerminal : public ScriptFileRun {
protected:
    ScriptFileRunOnTerminal() : ScriptFileRun(ModemLine::Terminal) {}
};

// The look of the window at one moment of a run.
struct RunLook {
    bool seen = false;
    QString caption;
    bool barVisible = false;
    int barValue = -1;
    int barMaximum = -1;
    bool running = false;
    bool sendMsgEnabled = true;
    bool logHasFocus = false;
};

RunLook lookAt(TMainForm& form) {
    return {true,
            form.BSendFile->text(),
            form.ProgressBar1->isVisibleTo(&form),
            form.ProgressBar1->value(),
            form.ProgressBar1->maximum(),
            form.station().scriptRunner().running(),
            form.BSendMsg->isEnabled(),
            form.Memo1->hasFocus()};
}

}  // namespace

TEST_F(ScriptFileRunOnTerminal, MorningCheckGoesOutInOrder) {
    const bool focusObservable = showActive();
    queueScript("morning.txt",
                "/* Morning check of the pumping station\r\n"
                "   by the night operator */\r\n"
                "ATE0\r\n"
                "AT+CSQ      // signal level\r\n"
                "<sms>\r\n"
                "delsms=3\r\n"
                "to=\"5550100\" PUMP1 ON\r\n"
                "PUMP2 ON\r\n"
                "</sms>\r\n"
                "AT+CPMS?\r\n");
    f().BClrMemo->setFocus();
    f().Memo1->clear();
    clearLog();

    // The empty command of line 9 waits its whole timeout: the modem ignores
    // an empty line. That wait is where the window is looked at.
    RunLook during;
    const auto probe = probeWhen(waitingFor(""), [&] { during = lookAt(f()); });
    f().BSendFile->click();

    const std::string message1 =
        kListUnread + "\r\nAT+CPMS?\r\nAT+CMGF=1\r\nAT+CMGS=\"5550100\"\r\nPUMP1 ON\x1A";
    const std::string message2 =
        kListUnread + "\r\nAT+CPMS?\r\nAT+CMGF=1\r\nAT+CMGS=\"5550100\"\r\nPUMP2 ON\x1A";
    EXPECT_EQ(receivedBytes(), "ATE0\r\nAT+CSQ\r\nAT+CMGD=1\r\nAT+CMGD=2\r\nAT+CMGD=3\r\n" + message1 +
                                   message2 + "\r\nAT+CPMS?\r\n");
    ASSERT_EQ(submitted().size(), 2u);
    EXPECT_EQ(submitted()[0], (modemsim::Submission{"5550100", "PUMP1 ON"}));
    EXPECT_EQ(submitted()[1], (modemsim::Submission{"5550100", "PUMP2 ON"}));
    EXPECT_EQ(linesIn(clFuchsia),
              (QStringList{"SMS: TO=5550100", "MSG: PUMP1 ON", "SMS: TO=5550100", "MSG: PUMP2 ON"}));

    ASSERT_TRUE(during.seen);
    EXPECT_EQ(during.caption, "Cancelar");
    EXPECT_TRUE(during.barVisible);
    EXPECT_EQ(during.barMaximum, 10);
    EXPECT_EQ(during.barValue, 8);  // lines done before line 9
    EXPECT_EQ(during.running, true);
    EXPECT_FALSE(during.sendMsgEnabled);

    expectIdleLook();
    expectNoBoxes();
    EXPECT_EQ(dialogs_.fileDialogs, 1);
    if (focusObservable) {
        EXPECT_TRUE(during.logHasFocus);
        EXPECT_TRUE(f().InSendMsg->hasFocus());
    }
}

// Runs that send nothing end with the idle look and no box. A file that cannot
// be read ends the run quietly, with the focus moved to the command box as
// after any run; a cancelled dialog leaves the focus where it was.
TEST_F(ScriptFileRun, RunsThatSendNothing) {
    const bool focusObservable = showActive();
    struct Case {
        const char* why;
        std::function<std::optional<QString>()> answer;
        bool focusToCommandBox;
    };
    const Case cases[] = {
        {"empty file",
         [&] {
             writeFile(dir_.path() + "/empty.txt", "");
             return std::optional<QString>(dir_.path() + "/empty.txt");
         },
         true},
        {"a directory", [&] { return std::optional<QString>(dir_.path()); }, true},
        {"missing file", [&] { return std::optional<QString>(dir_.path() + "/nope.txt"); }, true},
        {"dialog cancelled", [] { return std::optional<QString>(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        dialogs_.files.clear();
        dialogs_.fileDialogs = 0;
        const auto answer = c.answer();
        if (answer) dialogs_.files.push_back(*answer);
        f().BClrMemo->setFocus();
        clearLog();

        f().BSendFile->click();

        EXPECT_EQ(dialogs_.fileDialogs, 1);
        EXPECT_EQ(receivedBytes(), "");
        expectIdleLook();
        expectNoBoxes();
        if (focusObservable) {
            EXPECT_EQ(f().InSendMsg->hasFocus(), c.focusToCommandBox);
            EXPECT_EQ(f().BClrMemo->hasFocus(), !c.focusToCommandBox);
        }
    }
}

// A cancel click while the storage poll of a message waits: that exchange ends
// at once, the rest of the message still goes out, and the run stops before
// the next line.
TEST_F(ScriptFileRun, CancelDuringTheStoragePollFinishesThatMessageOnly) {
    queueScript("cancel.txt", "<sms>\nto=\"5550100\" PUMP1 ON\nPUMP2 ON\n</sms>\nATI\n");
    modem_.overrideReply(kListUnread, Reply::silent());
    clearLog();

    RunLook afterClick;
    const auto probe = probeWhen(waitingFor(kListUnread), [&] {
        f().BSendFile->click();
        afterClick = lookAt(f());
    });
    QElapsedTimer clock;
    clock.start();
    f().BSendFile->click();

    EXPECT_LT(clock.elapsed(), 1000) << "the listing must not wait for its timeout";
    EXPECT_EQ(receivedBytes(),
              kListUnread + "\r\nAT+CPMS?\r\nAT+CMGF=1\r\nAT+CMGS=\"5550100\"\r\nPUMP1 ON\x1A");
    ASSERT_EQ(submitted().size(), 1u);
    EXPECT_EQ(submitted()[0].body, "PUMP1 ON");
    ASSERT_TRUE(afterClick.seen);
    EXPECT_EQ(afterClick.caption, "Enviar Archivo");
    EXPECT_FALSE(afterClick.barVisible);
    EXPECT_EQ(afterClick.running, false);
    EXPECT_TRUE(afterClick.sendMsgEnabled);
    EXPECT_EQ(dialogs_.fileDialogs, 1);  // the cancel click opens no dialog
    expectIdleLook();
    expectNoBoxes();
}

// The click stops the reply timer before anything else: the cycle's command
// in flight ends as a timeout, and no dialog opens while the cycle runs.
// The cycle is never cut short and the click is never lost: the file is
// asked for, and played, once the cycle has ended.
TEST_F(ScriptFileRun, ClickDuringASupervisionCycleRunsTheFileWhenTheCycleEnds) {
    queueScript("after.txt", "ATI\n");
    setDelayMs(300);  // within the link check's timeout
    clearLog();

    int dialogsDuringCycle = -1;
    const auto probe = probeWhen(waitingFor("ATE0"), [&] {
        f().BSendFile->click();
        f().BSendFile->click();  // a second press during the same cycle asks once
        dialogsDuringCycle = dialogs_.fileDialogs;
    });
    f().timerProc1000Timer();

    EXPECT_EQ(dialogsDuringCycle, 0) << "no dialog inside the cycle's wait";
    EXPECT_EQ(dialogs_.fileDialogs, 1);
    EXPECT_EQ(f().lampColour(), clLime) << "the link check's wait was left alone";
    const Commands sent = commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "ATE0");
    EXPECT_EQ(sent.back(), "ATI");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ATI"), 1);
    EXPECT_TRUE(f().station().tickTimer().enabled());
    expectIdleLook();
    expectNoBoxes();
}

TEST_F(ScriptFileRun, ClosingTheWindowStopsTheRun) {
    queueScript("close.txt", "ATI\nAT+CSQ\n<sms>\nto=\"5550100\" PUMP1 ON\n");
    modem_.overrideReply("ATI", Reply::silent());
    f().Memo1->clear();
    clearLog();

    const auto probe = probeWhen(waitingFor("ATI"), [&] { f().close(); });
    QElapsedTimer clock;
    clock.start();
    f().BSendFile->click();

    EXPECT_LT(clock.elapsed(), 1000) << "closing must end the wait at once";
    EXPECT_EQ(commands(), std::vector<std::string>{"ATI"});
    // With the port closed a message would still log its two lines: the run
    // stopped before reaching it.
    EXPECT_TRUE(linesIn(clFuchsia).isEmpty());
    EXPECT_EQ(f().station().scriptRunner().running(), false);
    EXPECT_EQ(f().BSendFile->text(), "Enviar Archivo");
    EXPECT_FALSE(f().station().port().connected());
    expectNoBoxes();
}

// With the port closed every exchange returns at once: the run goes through
// the whole file, messages show their two lines and nothing reaches the modem.
TEST_F(ScriptFileRun, ClosedPortRunsThroughWithoutWaiting) {
    queueScript("closed.txt",
                "ATI\n"
                "<sms>\n"
                "delsms=2\n"
                "to=\"5550100\" PUMP1 ON\n"
                "PUMP2 ON\n"
                "</sms>\n"
                "AT+CSQ\n");
    f().station().port().close();
    f().Memo1->clear();
    clearLog();

    QElapsedTimer clock;
    clock.start();
    f().BSendFile->click();

    EXPECT_LT(clock.elapsed(), 1000) << "no exchange may wait for a reply";
    EXPECT_EQ(receivedBytes(), "");
    EXPECT_TRUE(submitted().empty());
    // Each command says it was not sent; the announced messages stay announced.
    const QString notSent = QString::fromUtf8("Puerto cerrado: no se envió ");
    EXPECT_EQ(
        trafficLines(),
        (QStringList{notSent + "ATI",
                     QString::fromUtf8("Script: delsms=2 se detuvo: puerto cerrado en la posición 1 de 2."),
                     "SMS: TO=5550100", "MSG: PUMP1 ON", notSent + "AT+CMGS=\"5550100\"", "SMS: TO=5550100",
                     "MSG: PUMP2 ON", notSent + "AT+CMGS=\"5550100\"", notSent, notSent + "AT+CSQ"}));
    EXPECT_EQ(linesIn(clFuchsia),
              (QStringList{"SMS: TO=5550100", "MSG: PUMP1 ON", "SMS: TO=5550100", "MSG: PUMP2 ON"}));
    expectIdleLook();
    expectNoBoxes();
}

// Supervision ticks during a run are counted for storage pacing and send nothing.
TEST_F(ScriptFileRun, TicksDuringARunOnlyCount) {
    queueScript("ticks.txt", "ATI\nAT+CSQ\n");
    setDelayMs(100);
    clearLog();
    const QColor lampBefore = f().lampColour();
    const int ticksBefore = f().station().supervisor().pressure().PollTicks;

    const auto probe = probeWhen(waitingFor("ATI"), [&] {
        f().timerProc1000Timer();
        f().timerProc1000Timer();
    });
    f().BSendFile->click();

    EXPECT_EQ(commands(), (std::vector<std::string>{"ATI", "AT+CSQ"}));
    EXPECT_EQ(f().station().supervisor().pressure().PollTicks, ticksBefore + 2);
    EXPECT_TRUE(f().station().tickTimer().enabled());
    EXPECT_EQ(f().lampColour(), lampBefore);
    expectIdleLook();
    expectNoBoxes();
}

namespace {

// A script of many lines with the port closed waits for nothing: the cancel
// click still gets in, and the run stops before the next line. Comment
// lines (which send nothing) behave the same.
TEST_F(ScriptFileRun, CancelStopsALongRunThatWaitsForNothing) {
    for (const char* body : {"AT\n", "// nada\n"}) {
        SCOPED_TRACE(body);
        std::string script;
        for (int i = 0; i < 2'000'000; ++i) script += body;
        queueScript("long.txt", script);
        f().station().port().close();
        f().Memo1->clear();
        int linesAtCancel = -1;
        QTimer cancel;
        cancel.setSingleShot(true);
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            linesAtCancel = f().ProgressBar1->value();
            f().BSendFile->click();
        });
        cancel.start(100);
        QElapsedTimer clock;
        clock.start();
        f().BSendFile->click();
        ASSERT_GE(linesAtCancel, 0) << "the cancel click never got in";
        EXPECT_LT(linesAtCancel, 2'000'000);
        expectIdleLook();
        // At most the line under way when the click came went out after it.
        if (std::string_view(body) == "AT\n") {
            EXPECT_LE(f().Memo1->document()->blockCount(), linesAtCancel + 3);
        }
    }
}

TEST_F(ScriptFileRun, ScriptThatIsNotAFileIsRefusedWithItsReason) {
    const QString fifo = dir_.path() + "/fifo.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    dialogs_.files.push_back(fifo);
    f().Memo1->clear();
    clearLog();
    f().BSendFile->click();  // returns: a FIFO opened for reading would block here
    EXPECT_EQ(
        linesIn(clRed),
        QStringList{QString::fromUtf8("No se lee %1: es una tubería (FIFO), no un archivo.").arg(fifo)});
    EXPECT_EQ(receivedBytes(), "");
    expectIdleLook();
}

}  // namespace

namespace {

// A cancel while a script's message waits for the prompt or for the modem's
// answer to the body ends that wait; ESC then takes the modem out of text
// entry, so that the next command is not typed into a message.
//
// Each wait has a modem and a window of its own: the cancelled exchange's
// late answers (the held-back prompt, the OK to ESC) would otherwise reach
// the next case's first commands, each taking the answer of the one before,
// so that its message would never reach the wait it is about.
struct CancelPoint {
    const char* name;
    bool body;  // the body has gone out
};

class CancelInTheMiddleOfAMessage : public ScriptFileRun,
                                    public ::testing::WithParamInterface<CancelPoint> {};

TEST_P(CancelInTheMiddleOfAMessage, LeavesNoTextEntry) {
    queueScript("message.txt", "<sms>\nto=\"5550100\" PUMP1 ON\n</sms>\nATI\n");
    clearLog();
    setDelayMs(300);
    bool cancelled = false;
    // Seen from the modem's side: the number command, or the body with its
    // Ctrl-Z, has arrived and its answer is being waited for.
    const auto probe = probeWhen(
        [&] {
            const std::string sent = receivedBytes();
            return f().station().scriptRunner().running() &&
                   f().station().channel().replies().awaitingReply() &&
                   sent.find("AT+CMGS=") != std::string::npos &&
                   (sent.find('\x1a') != std::string::npos) == GetParam().body;
        },
        [&] {
            cancelled = true;
            f().BSendFile->click();
        });
    f().BSendFile->click();
    setDelayMs(0);
    ASSERT_TRUE(cancelled) << "the run never waited there";
    expectIdleLook();
    EXPECT_TRUE(QTest::qWaitFor([&] { return receivedBytes().find('\x1b') != std::string::npos; }, 5000))
        << "ESC written";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !modem_.inTextEntry(); }, 5000)) << "ESC ended text entry";
    EXPECT_FALSE(received("ATI")) << "the run stopped after the message";
}

INSTANTIATE_TEST_SUITE_P(Waits, CancelInTheMiddleOfAMessage,
                         ::testing::Values(CancelPoint{"ForThePrompt", false},
                                           CancelPoint{"ForTheAnswerToTheBody", true}),
                         [](const ::testing::TestParamInfo<CancelPoint>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
