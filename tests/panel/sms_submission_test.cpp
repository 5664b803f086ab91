// Messages sent from the command panel to the simulated modem, its engine in
// memory behind the panel's port. A panel message through a pseudo-terminal
// and the window is in tests/app (the link and the script tests).
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "codec/sms_deliver.h"
#include "modem/sms_submit.h"
#include "tests/panel/panel_fixture.h"
#include "tools/modemsim/modem_engine.h"

using namespace quorvin;
using namespace quorvin::test;
using modemsim::Match;
using modemsim::ModemEngine;
using modemsim::Reply;
using modemsim::Submission;

namespace {

using Boxes = std::vector<RecordingDialogs::Box>;

// Presses the panel's buttons and keys against a simulated modem and compares the bytes it
// received, the messages it accepted, the log lines and the dialog boxes. Setup opens the port and
// writes two presets; a test then bends the modem's replies or timing where it needs to, before
// the click. A click returns only when the submission has ended, so most results are checked right
// after it, while presses during a wait come from a timer run by the event loop. What the modem
// does afterwards, such as receiving a late ESC, is waited for with qWaitFor.
class SubmissionTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function only, so the failure has
        // to be asked for here before going on.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(port_.open());
        // CMD1 has a title and CMD2 has none, so the tests can tell the command sent from the
        // caption shown.
        writePresets("[COMANDOS]\nCMD1=ESTADO\nCMD1_TITLE=Consultar estado\nCMD2=RESET\n");
    }

    // The bytes a submission of `body` to `number` puts on the line.
    static std::string traffic(const std::string& number, const std::string& body) {
        // The two AT lines end in CR LF, while the body ends in Ctrl-Z, which tells the modem that
        // the message is complete.
        return "AT+CMGF=1\r\nAT+CMGS=\"" + number + "\"\r\n" + body + kCtrlZ;
    }

    // The two lines that announce a message, recipient first. The text is the one typed or preset,
    // not the bytes it is encoded to.
    static std::vector<LogLine> announced(const QString& number, const QString& text) {
        return {{"SMS: TO=" + number, clFuchsia}, {"MSG: " + text, clFuchsia}};
    }

    std::vector<LogLine> firstLogLines(std::size_t n) const {
        auto lines = logLines();
        // resize() would pad a short log with blank lines; taking the smaller size makes a missing
        // line show up as a plain mismatch.
        lines.resize(std::min(n, lines.size()));
        return lines;
    }

    // Matches by prefix, so "AT+CMGS" counts submissions to any number.
    long countCommands(std::string_view prefix) const {
        const auto& commands = modem_.commands();
        return std::count_if(commands.begin(), commands.end(),
                             [&](const std::string& c) { return c.starts_with(prefix); });
    }

    // Matches the whole command, number included, unlike countCommands().
    bool received(std::string_view command) const {
        return std::ranges::find(modem_.commands(), command) != modem_.commands().end();
    }

    ModemEngine& modem_ = port_.engine();
};

TEST_F(SubmissionTest, PresetSendShowsWhatItSendsThenConfirms) {
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    panel->InSmsNum->setText("5551234");

    QString captionDuringBox;
    // Starts as true, the wrong answer, so the test also fails if the box never opens.
    bool controlsEnabledDuringBox = true;
    // Runs while the box is open, the one moment at which the sending caption and the disabled
    // controls can be seen from outside.
    dialogs_.onMessage = [&](const QString&) {
        captionDuringBox = panel->BCmd1->text();
        controlsEnabledDuringBox = panel->BCmd1->isEnabled() || panel->BSendMsg->isEnabled() ||
                                   panel->InSmsNum->isEnabled() || panel->BCmd2->isEnabled();
    };
    panel->BCmd1->click();

    EXPECT_EQ(dialogs_.boxes, (Boxes{{kSuccessBox}}));
    EXPECT_EQ(captionDuringBox, "Enviando ESTADO") << "the command text, not the title";
    EXPECT_FALSE(controlsEnabledDuringBox) << "the panel stays disabled while the box is open";
    EXPECT_EQ(panel->BCmd1->text(), "Consultar estado");
    EXPECT_TRUE(panel->BCmd1->isEnabled());
    EXPECT_TRUE(panel->BSendMsg->isEnabled());

    EXPECT_EQ(modem_.receivedBytes(), traffic("5551234", "ESTADO")) << "Ctrl-Z is the last byte, no CR LF";
    EXPECT_EQ(modem_.submitted(), (std::vector<Submission>{{"5551234", "ESTADO"}}));

    const auto lines = logLines();
    // Only the first two lines are compared, because the lines of the modem traffic come after
    // them.
    EXPECT_EQ(firstLogLines(2), announced("5551234", "ESTADO"));
    for (const auto& line : lines) EXPECT_FALSE(line.text.contains("CMGF")) << "text mode is not logged";
    // The channel must be free again, or the next command would find it taken.
    EXPECT_FALSE(channel_.commandInFlight());
}

// Holds the text as typed beside the bytes expected on the line, so the encoding is checked
// against fixed bytes and not against the converter itself.
struct TypedCase {
    const char* why;
    QString number;
    QString text;
    std::string numberBytes;
    std::string bodyBytes;
};
// In the last row ó, ñ and € become the single bytes F3, F1 and 80. The row of blanks shows that a
// number is neither trimmed nor taken for empty when it is sent.
const TypedCase kTypedCases[] = {
    {"plain", "5551234", "SALIDA1 ON", "5551234", "SALIDA1 ON"},
    {"a number of blanks goes out unchanged", "   ", "HOLA", "   ", "HOLA"},
    {"an empty text: the body is Ctrl-Z alone", "5551234", "", "5551234", ""},
    {"typed text goes out in Windows-1252", "+54 9 11", QString::fromUtf8("Acción ñ €"), "+54 9 11",
     "Acci\xf3n \xf1 \x80"},
};

// "Enviar CMD" confirms as a preset does: the panel disabled and the button
// saying "Enviando" while the box is open, then everything back.
TEST_F(SubmissionTest, EnviarCmdSendsTheTypedTextAndConfirmsAsAPresetDoes) {
    for (const auto& c : kTypedCases) {
        SCOPED_TRACE(c.why);
        // Modem, boxes and log are shared by all rows, so each row starts by emptying them.
        modem_.clearLog();
        dialogs_.boxes.clear();
        clearLog();
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        panel->InSmsNum->setText(c.number);
        panel->InSendMsg->setText(c.text);
        QString captionDuringBox;
        bool controlsEnabledDuringBox = true;
        dialogs_.onMessage = [&](const QString&) {
            captionDuringBox = panel->BSendMsg->text();
            controlsEnabledDuringBox = panel->BSendMsg->isEnabled() || panel->BCmd1->isEnabled();
        };

        panel->BSendMsg->click();

        EXPECT_EQ(modem_.receivedBytes(), traffic(c.numberBytes, c.bodyBytes));
        EXPECT_EQ(modem_.submitted(), (std::vector<Submission>{{c.numberBytes, c.bodyBytes}}));
        EXPECT_EQ(dialogs_.boxes, (Boxes{{kSuccessBox}}));
        EXPECT_EQ(captionDuringBox, "Enviando");
        EXPECT_FALSE(controlsEnabledDuringBox);
        EXPECT_EQ(panel->BSendMsg->text(), "Enviar CMD");
        EXPECT_TRUE(panel->BSendMsg->isEnabled());
        // The callback refers to the panel and the variables of this round, so it is dropped
        // before they go out of scope.
        dialogs_.onMessage = nullptr;
        EXPECT_EQ(firstLogLines(2), announced(c.number, c.text));
        EXPECT_EQ(panel->InSendMsg->text(), c.text) << "the typed text stays";
    }
}

// `bodyWritten` and `accepted` are separate because a body can reach the modem and still be
// refused, as in the last row: true and 0.
struct OutcomeCase {
    const char* why;
    std::function<void(ModemEngine&)> misbehave;
    Boxes boxes;
    bool bodyWritten;
    std::size_t accepted;  // messages the modem took
};

TEST_F(SubmissionTest, PresetSendOutcomes) {
    const OutcomeCase cases[] = {
        {"text mode answered ERROR: the submission goes on",
         [](ModemEngine& m) { m.overrideReply("AT+CMGF=1", Reply::error()); },
         {{kSuccessBox}},
         true,
         1},
        {"AT+CMGS answered OK without the prompt: no body",
         [](ModemEngine& m) { m.overrideReply("AT+CMGS=", Reply::ok(), Match::Prefix); },
         {{kFailureBox}},
         false,
         0},
        {"AT+CMGS answered ERROR: no body",
         [](ModemEngine& m) { m.overrideReply("AT+CMGS=", Reply::error(), Match::Prefix); },
         {{kFailureBox}},
         false,
         0},
        // With echo on, the echoed body would be taken as the first reply.
        {"the body answered ERROR",
         [](ModemEngine& m) {
             m.setEcho(false);
             // The body has no line end, so the simulated modem is told to match it together with
             // its closing Ctrl-Z.
             m.overrideReply(std::string("ESTADO") + kCtrlZ, Reply::error());
         },
         {{kFailureBox}},
         true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Replies overridden by one row would otherwise act on the next one. Echo is set again as
        // well, so that a row that turns it off changes nothing for others.
        modem_.clearOverrides();
        modem_.setEcho(true);
        modem_.clearLog();
        dialogs_.boxes.clear();
        c.misbehave(modem_);
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        panel->InSmsNum->setText("5551234");

        panel->BCmd1->click();

        EXPECT_EQ(dialogs_.boxes, c.boxes);
        // The number command goes out in every row, even when the modem refused text mode before
        // it.
        EXPECT_EQ(received("AT+CMGS=\"5551234\""), true);
        // Ctrl-Z occurs only at the end of a body, so finding it means that a body was written.
        EXPECT_EQ(modem_.receivedBytes().find(kCtrlZ) != std::string::npos, c.bodyWritten);
        EXPECT_EQ(modem_.submitted().size(), c.accepted);
        EXPECT_EQ(panel->BCmd1->text(), "Consultar estado") << "caption restored after failure too";
        EXPECT_TRUE(panel->BCmd1->isEnabled());
        EXPECT_TRUE(panel->InSmsNum->isEnabled());
    }
}

// A modem that refuses the message answers an extended error and nothing
// after it: the submission fails on that reply, not after the body's 20 s.
TEST_F(SubmissionTest, BodyRefusedWithAnExtendedErrorFailsOnThatReply) {
    modem_.setEcho(false);
    // A single final line and no ERROR after it: code that waits for a plain OK or ERROR would run
    // into its time limit here.
    modem_.overrideReply(std::string("ESTADO") + kCtrlZ, Reply::line("+CMS ERROR: 500"));
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    panel->InSmsNum->setText("5551234");

    panel->BCmd1->click();

    EXPECT_EQ(dialogs_.boxes, (Boxes{{kFailureBox}}));
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "RX: +CMS ERROR: 500");
    EXPECT_EQ(lines.back().colour, QColor(clRed)) << "shown like ERROR";
    // This line would mean that the wait ran out instead of ending on the modem's reply.
    for (const auto& line : lines) EXPECT_NE(line.text, "RX: FUERA DE TIEMPO");
    // A modem that refused the body may still sit in text entry: ESC follows.
    const auto escapeAfterBody = [&] {
        const std::string bytes = modem_.receivedBytes();
        const std::size_t body = bytes.find(std::string("ESTADO") + kCtrlZ);
        // The search starts at the body, so an ESC sent before it would not count.
        return body != std::string::npos && bytes.find('\x1b', body) != std::string::npos;
    };
    // The ESC may go out after the click has returned, so events are run until it arrives.
    EXPECT_TRUE(QTest::qWaitFor(escapeAfterBody, 5000)) << "ESC after the refused body";
    EXPECT_FALSE(modem_.inTextEntry());
}

// A modem whose prompt comes after the number command's second: the
// submission fails without writing the body, and the modem is not left
// waiting for message text, neither then nor when the prompt arrives.
TEST_F(SubmissionTest, LatePromptFailsWithoutLeavingTheModemInTextEntry) {
    // The number command is given one second. It fails at about 1000 ms and brings the first ESC;
    // the prompt comes at 1500 ms, puts the modem in text entry and needs a second one.
    modem_.setQuirks({.promptDelayMs = 1500});
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    panel->InSmsNum->setText("5551234");

    panel->BCmd1->click();

    EXPECT_EQ(dialogs_.boxes, (Boxes{{kFailureBox}}));
    const auto escapes = [&] { return std::ranges::count(modem_.receivedBytes(), '\x1b'); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return escapes() == 2; }, 5000))
        << "one ESC after the failed number command, one for the prompt when it came";
    EXPECT_FALSE(modem_.inTextEntry());
    // Without Ctrl-Z nothing was completed, so the late prompt cannot have turned into a message.
    EXPECT_EQ(modem_.receivedBytes().find(kCtrlZ), std::string::npos) << "no body written";
    EXPECT_TRUE(modem_.submitted().empty());
}

TEST_F(SubmissionTest, PortClosedAnnouncesThenFails) {
    // Undoes the open port of SetUp(); the presets written there stay.
    port_.close();
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    panel->InSmsNum->setText("5551234");

    panel->BCmd2->click();

    EXPECT_EQ(dialogs_.boxes, (Boxes{{kFailureBox}}));
    // The announcement comes before the port is tried, so a message that cannot go out still
    // leaves its recipient and text in the log.
    auto expected = announced("5551234", "RESET");
    expected.push_back({QString::fromUtf8("Puerto cerrado: no se envió AT+CMGS=\"5551234\""), clRed});
    // The whole log is compared: one red line names the number command, and none is written for
    // the text mode command.
    EXPECT_EQ(logLines(), expected);
    EXPECT_EQ(modem_.receivedBytes(), "");
    EXPECT_EQ(panel->BCmd2->text(), "RESET");
    EXPECT_TRUE(panel->BCmd2->isEnabled());
}

TEST_F(SubmissionTest, EmptyNumberSendsNothing) {
    const std::pair<const char*, TButton * TFormSendCmd::*> presses[] = {
        {"preset", &TFormSendCmd::BCmd1},
        {"Enviar CMD", &TFormSendCmd::BSendMsg},
    };
    for (const auto& [why, button] : presses) {
        SCOPED_TRACE(why);
        dialogs_.boxes.clear();
        // Counted anew for each button, since the press must not end a wait that belongs to
        // someone else.
        panelChannel_.endedWaits = 0;
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        // A text is present, so the missing number is the only reason left for "Enviar CMD" to
        // refuse.
        panel->InSendMsg->setText("HOLA");

        ((*panel).*button)->click();

        EXPECT_EQ(dialogs_.boxes, (Boxes{{kNoNumberBox}}));
        EXPECT_EQ(panelChannel_.endedWaits, 0) << "a command of another handler may be waiting";
        EXPECT_TRUE(logLines().empty());
        EXPECT_EQ(modem_.receivedBytes(), "");
        EXPECT_EQ(panel->BCmd1->text(), "Consultar estado");
        EXPECT_TRUE(panel->BCmd1->isEnabled());
    }
}

// Runs `action` once, from the event loop, as soon as `ready` holds.
class WhenReady {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action)
        : ready_(std::move(ready)), action_(std::move(action)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Polls until the condition holds; a tick that finds it false does nothing and waits
            // for the next.
            if (done_ || !ready_()) return;
            // Marked done and stopped before the action runs, because the action may itself run
            // the event loop and a further tick would start it again.
            done_ = true;
            timer_.stop();
            action_();
        });
        timer_.start(5);
    }
    bool done() const { return done_; }

private:
    std::function<bool()> ready_;
    std::function<void()> action_;
    // Declared after the two functions and so destroyed before them: no tick can reach a function
    // that is already gone.
    QTimer timer_;
    bool done_ = false;
};

TEST_F(SubmissionTest, PressesDuringAnEnviarCmdWaitDoNothing) {
    // Slows the modem's answers so that the wait is long against the 5 ms polling of WhenReady.
    port_.setDelayMs(200);
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    panel->show();
    panel->InSmsNum->setText("5551234");
    panel->InSendMsg->setText("HOLA");

    // Once the modem has the number command, the first submission is under way but its message is
    // not complete.
    WhenReady pressAgain([&] { return received("AT+CMGS=\"5551234\""); },
                         [&] {
                             // Proves that the presses fall inside the wait; afterwards they would
                             // be ordinary new sends.
                             ASSERT_TRUE(panel->submitting());
                             panel->BSendMsg->click();
                             // Tries the keyboard as well as the buttons, since Enter reaches
                             // "Enviar CMD" by another path than click().
                             QTest::keyClick(panel->InSendMsg, Qt::Key_Return);
                             panel->BCmd1->click();
                             EXPECT_EQ(panel->BCmd1->text(), "Consultar estado");
                         });
    // The wait inside this click runs the event loop, and that is what lets the timer above fire
    // before it returns.
    panel->BSendMsg->click();

    ASSERT_TRUE(pressAgain.done()) << "the presses happened during the wait";
    // One of each command means that the three presses were dropped, not queued for later.
    EXPECT_EQ(countCommands("AT+CMGF"), 1);
    EXPECT_EQ(countCommands("AT+CMGS"), 1);
    EXPECT_EQ(modem_.submitted(), (std::vector<Submission>{{"5551234", "HOLA"}}));
    EXPECT_EQ(dialogs_.boxes, (Boxes{{kSuccessBox}}));
    EXPECT_EQ(panel->BCmd1->text(), "Consultar estado");
}

TEST_F(SubmissionTest, SalirDuringAWaitClosesOnceTheSubmissionHasEnded) {
    port_.setDelayMs(200);
    QPointer<TFormSendCmd> panel = openPanel();
    panel->show();
    panel->InSmsNum->setText("5551234");
    panel->InSendMsg->setText("HOLA");

    bool openDuringWait = false;
    // The panel takes no input while it sends: the close box is the way out.
    WhenReady leave([&] { return received("AT+CMGS=\"5551234\""); },
                    [&] {
                        panel->close();
                        // close() must leave the panel on screen and registered while the
                        // submission still needs it.
                        openDuringWait = panel->isVisible() && shownPanel() == panel.data();
                    });
    panel->BSendMsg->click();

    ASSERT_TRUE(leave.done());
    EXPECT_TRUE(openDuringWait);
    // The message went out whole: the request to close waited for the end and did not cut it off.
    EXPECT_EQ(modem_.submitted(), (std::vector<Submission>{{"5551234", "HOLA"}}));
    EXPECT_EQ(shownPanel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }, 5000));
}

// A held Enter repeats about thirty times a second; each repeat used to press
// the default (or the focused) button again and send one more message.
TEST_F(SubmissionTest, HeldEnterSendsOneMessage) {
    struct Case {
        const char* why;
        // A plain function pointer is enough because the lambdas capture nothing; they return
        // QWidget* so that edit boxes and buttons fit in one table.
        QWidget* (*target)(TFormSendCmd&);
        std::size_t boxes;  // success boxes: every send confirms
    };
    const Case cases[] = {
        {"in the text box", [](TFormSendCmd& p) -> QWidget* { return p.InSendMsg; }, 1},
        {"in the number box", [](TFormSendCmd& p) -> QWidget* { return p.InSmsNum; }, 1},
        {"on a focused preset button", [](TFormSendCmd& p) -> QWidget* { return p.BCmd1; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        modem_.clearLog();
        dialogs_.boxes.clear();
        std::unique_ptr<TFormSendCmd> panel = openActivePanel();
        QWidget* target = c.target(*panel);
        target->setFocus();

        // Built by hand and sent directly, because the repeats below need the auto-repeat flag set
        // on the event.
        QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &first);
        ASSERT_EQ(modem_.submitted().size(), 1u);
        // Two seconds of the key held down: the repeats carry isAutoRepeat().
        for (int i = 0; i < 60; ++i) {
            // The last argument marks the event as a repeat, the only thing that sets it apart
            // from the first press.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
            QApplication::sendEvent(target, &repeat);
        }
        EXPECT_EQ(modem_.submitted().size(), 1u);
        EXPECT_EQ(countCommands("AT+CMGS"), 1);
        EXPECT_EQ(dialogs_.boxes.size(), c.boxes);

        // Releasing and pressing again is a new press.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &release);
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &again);
        // One message from the first press and one from this, so ignoring the repeats must not
        // block the key for good.
        EXPECT_EQ(modem_.submitted().size(), 2u);
        // Leaves the key released, so the next row starts with a fresh press.
        QKeyEvent releaseAgain(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &releaseAgain);
    }
}

// Text mode never sends a typed character Windows-1252 lacks as '?': the
// operator is told which one, and nothing goes out.
TEST_F(SubmissionTest, TypedCharacterWindows1252LacksIsRefused) {
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    panel->InSmsNum->setText("5551234");
    panel->InSendMsg->setText(QString::fromUtf8("Valor → 5"));
    // Whatever opening the panel may have caused is emptied, so any byte found below comes from
    // the press.
    modem_.clearLog();
    panel->BSendMsg->click();
    EXPECT_TRUE(modem_.receivedBytes().empty());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    // The code point identifies the character even where it cannot be displayed.
    EXPECT_TRUE(dialogs_.boxes[0].text.contains(QStringLiteral("U+2192")))
        << dialogs_.boxes[0].text.toStdString();
    EXPECT_EQ(logLines().back().colour, clRed);
}

// PDU mode: a preset with characters Windows-1252 lacks is offered and goes
// out whole; a long typed text is marked with how it will go and goes in parts.
TEST_F(SubmissionTest, PduModeSendsEveryCharacter) {
    // The same arrow that gets a preset refused in text mode; the file is UTF-8, with á as C3 A1
    // and the arrow as E2 86 92.
    writePresets("[COMANDOS]\nCMD1=V\xC3\xA1lvula \xE2\x86\x92 abierta\n");
    // A second desk on the same channel and traffic log, differing in the message format, so the
    // simulated modem sees its output as usual.
    ChannelDesk pduDesk(panelChannel_, traffic_, MessageFormat::Pdu);
    std::unique_ptr<TFormSendCmd> panel(
        new TFormSendCmd(nullptr, pduDesk, dir_.filePath(QStringLiteral("command.txt"))));
    ASSERT_TRUE(panel->BCmd1->isEnabled());
    // The arrow forces UCS2, which holds 70 characters in a message; "Válvula → abierta" has 17,
    // so one message is enough.
    EXPECT_EQ(panel->BCmd1->toolTip(),
              QString::fromUtf8("Se enviará en Unicode (UCS2, 70 caracteres por mensaje)."));
    panel->InSmsNum->setText("+34600111222");
    panel->BCmd1->click();
    EXPECT_EQ(dialogs_.boxes, (Boxes{{kSuccessBox}}));
    ASSERT_EQ(modem_.submitted().size(), 1u);
    // In this mode the body is an encoded PDU, so it is decoded before the text can be compared.
    EXPECT_EQ(decodeSmsSubmit(modem_.submitted()[0].body)->text, QString::fromUtf8("Válvula → abierta"));

    // 200 characters pass the 160 of a single GSM message. Each part of a longer one gives up room
    // for the header that joins the parts and holds 153, so the text splits into 153 and 47.
    const QString longText(200, 'a');
    panel->InSendMsg->setText(longText);
    EXPECT_EQ(panel->InSendMsg->toolTip(),
              QString::fromUtf8("Se enviará en 2 partes de hasta 153 caracteres."));
    panel->BSendMsg->click();
    // The preset's message is still in the list: one from before plus two parts make three.
    ASSERT_EQ(modem_.submitted().size(), 3u);
    // Joined in the order sent, the parts must give back the text with nothing lost or repeated at
    // the seam.
    EXPECT_EQ(
        decodeSmsSubmit(modem_.submitted()[1].body)->text + decodeSmsSubmit(modem_.submitted()[2].body)->text,
        longText);
}

}  // namespace
