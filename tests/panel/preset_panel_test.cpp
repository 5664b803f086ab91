// The command panel without a modem: presets from command.txt, opening and
// closing, and the keys of the edit boxes.
#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <array>

#include "tests/panel/panel_fixture.h"

using namespace quorvin;
using namespace quorvin::test;

namespace {

// Opens the command panel on preset files written by the tests and compares the commands,
// captions, buttons, tooltips, log lines and dialog boxes that follow. A table pairs the bytes of
// a file with the eight slots expected from it, and further tests look at captions, encodings and
// marks one by one. The file has to be written before openPanel(), because a panel shows the
// presets found when it was opened. Tests of closing hold the panel in a QPointer, since a closed
// panel deletes itself later, from the event loop. The key tests close the port and read from the
// log which button was pressed.
struct Preset {
    std::string command;  // Windows-1252 bytes; empty: the button stays disabled and blank
    QString caption;
};
using Presets = std::array<Preset, 8>;

// A file of nullopt stands for no command.txt at all. `want` is indexed from zero, so CMDn is
// expected in slot n-1, and slots left out at the end of a row are empty: CMD2 and CMD7 fill slots
// 1 and 6 and leave the other six blank.
struct PresetCase {
    const char* why;
    std::optional<std::string> file;
    Presets want;
};

// The rows fix how a caption is chosen: the title if there is one, otherwise the command, so an
// empty CMD4_TITLE= shows "SALIDA1 OFF". A title without a command leaves its slot blank. The
// literal with \xf1 is split before "al" because a hex escape takes in every hex digit that
// follows, and 'a' is one.
std::vector<PresetCase> presetCases() {
    // 600 bytes pass the 511 that are kept, so 89 must be dropped from the command and from the
    // caption taken from it.
    const std::string a600(600, 'a');
    // A different letter, so that a title cut from the wrong buffer would not match.
    const std::string b600(600, 'b');
    return {
        {"the example file: title, no title, title without command, empty title",
         "[COMANDOS]\r\nCMD1=ESTADO\r\nCMD1_TITLE=Consultar estado\r\nCMD2=SALIDA1 ON\r\n"
         "CMD3_TITLE=Sin comando\r\nCMD4=SALIDA1 OFF\r\nCMD4_TITLE=\r\n",
         Presets{{{"ESTADO", "Consultar estado"},
                  {"SALIDA1 ON", "SALIDA1 ON"},
                  {},
                  {"SALIDA1 OFF", "SALIDA1 OFF"}}}},
        {"no file", std::nullopt, Presets{}},
        {"gaps are not closed up", "[COMANDOS]\nCMD2=DOS\nCMD7=SIETE\n",
         Presets{{{}, {"DOS", "DOS"}, {}, {}, {}, {}, {"SIETE", "SIETE"}}}},
        {"other sections and keys are ignored",
         "[OTROS]\nCMD1=X\nCMD1_TITLE=Y\n[COMANDOS]\nCMD9=NUEVE\nCMD5=CINCO\nCMD=NADA\n[MAS]\nCMD6=SEIS\n",
         Presets{{{}, {}, {}, {}, {"CINCO", "CINCO"}}}},
        {"long command and long title keep their first 511 bytes",
         "[COMANDOS]\nCMD1=" + a600 + "\nCMD2=B\nCMD2_TITLE=" + b600 + "\n",
         Presets{{{a600.substr(0, 511), QString::fromStdString(a600.substr(0, 511))},
                  {"B", QString::fromStdString(b600.substr(0, 511))}}}},
        {"Windows-1252 bytes are kept and shown as such",
         "[COMANDOS]\nCMD1=Acci\xf3n\nCMD2=A\nCMD2_TITLE=Se\xf1"
         "al\n",
         Presets{{{"Acci\xf3n", QString::fromUtf8("Acción")}, {"A", QString::fromUtf8("Señal")}}}},
        {"an ampersand", "[COMANDOS]\nCMD1=LUZ&AGUA\n", Presets{{{"LUZ&AGUA", "LUZ&AGUA"}}}},
    };
}

TEST_F(PanelTest, LoadsPresetsFromCommandTxt) {
    for (const auto& c : presetCases()) {
        SCOPED_TRACE(c.why);
        // The row without a file comes after one that wrote a file, so its blank slots also
        // require that the earlier file is gone.
        writePresets(c.file);
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        const auto buttons = panel->presetButtons();
        for (std::size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE("BCmd" + std::to_string(i + 1));
            EXPECT_EQ(panel->Commands[i], c.want[i].command);
            EXPECT_EQ(panel->Captions[i], c.want[i].caption);
            // Only emptiness is compared, since the text on a button may differ from its caption:
            // "LUZ&AGUA" is drawn from "LUZ&&AGUA", and long captions are shortened.
            EXPECT_EQ(buttons[i]->text().isEmpty(), c.want[i].caption.isEmpty());
            // The command decides this, not the caption: a slot without a command cannot be
            // pressed.
            EXPECT_EQ(buttons[i]->isEnabled(), !c.want[i].command.empty());
            // The tag counts from zero like the slots, so BCmd1 carries 0 and BCmd8 carries 7.
            EXPECT_EQ(buttons[i]->Tag, static_cast<int>(i));
        }
        // Neither a missing file nor an overlong line may stop the operator with a box.
        EXPECT_TRUE(dialogs_.boxes.empty());
    }
}

TEST_F(PanelTest, LongCaptionsAreShortenedInTheMiddleAndShownWholeInTheTooltip) {
    const QString longTitle =
        QString::fromUtf8("Abrir la válvula principal del tanque norte y avisar al operador de guardia");
    // CMD4 meets two conditions at once: the arrow U+2192 has no Windows-1252 byte, so the preset
    // is refused, and the 80 X make its caption too wide for the button. Its tooltip therefore
    // needs both the caption and the reason.
    writePresets("[COMANDOS]\nCMD1=ESTADO\nCMD2=ABRIR\nCMD2_TITLE=" + longTitle.toUtf8().toStdString() +
                 "\nCMD3=LUZ&AGUA\nCMD4=V\xC3\x81LVULA \xE2\x86\x92 " + std::string(80, 'X') + "\n");
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    EXPECT_EQ(panel->BCmd1->text(), "ESTADO");
    EXPECT_EQ(panel->BCmd1->toolTip(), "") << "a caption that fits has no tooltip of its own";

    const QString shown = panel->BCmd2->text();
    // U+2026 is the ellipsis that replaces the middle; the next two checks require that both ends
    // of the title survive.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Abrir la")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("guardia")) << shown.toStdString();
    // Measured in pixels with the button's own font, because the room for a caption depends on
    // glyph widths and not on a number of characters.
    EXPECT_LE(QFontMetrics(panel->BCmd2->font()).horizontalAdvance(shown), panel->BCmd2->width());
    EXPECT_TRUE(panel->BCmd2->toolTip().startsWith(longTitle)) << panel->BCmd2->toolTip().toStdString();

    // Qt would take '&' as a mnemonic marker and hide it; "&&" shows one '&'.
    EXPECT_EQ(panel->BCmd3->text(), "LUZ&&AGUA");
    // A refused preset's tooltip keeps its reason after the whole caption.
    const QStringList tip = panel->BCmd4->toolTip().split('\n');
    // Stops the test here if the tooltip has another number of lines, because tip[1] is read
    // below.
    ASSERT_EQ(tip.size(), 2) << panel->BCmd4->toolTip().toStdString();
    EXPECT_EQ(tip[0], panel->Captions[3]);
    EXPECT_TRUE(tip[1].startsWith("El comando CMD4 de command.txt no se envía")) << tip[1].toStdString();
}

TEST_F(PanelTest, WithoutCommandTxtTheBoxSaysWhereItGoesAndWhatItHolds) {
    writePresets(std::nullopt);
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    // isVisible() is true only for a widget whose window is shown, so the panel must be shown
    // before the hint is checked.
    panel->show();
    EXPECT_TRUE(panel->PresetHint->isVisible());
    const QString hint = panel->PresetHint->text();
    // The folder is compared with the separators of the platform, the form in which the hint shows
    // it.
    EXPECT_TRUE(hint.contains(QDir::toNativeSeparators(dir_.path()))) << hint.toStdString();
    EXPECT_TRUE(hint.contains("[COMANDOS]")) << hint.toStdString();
    EXPECT_TRUE(hint.contains("CMD1=")) << hint.toStdString();
    EXPECT_TRUE(hint.contains("CMD1_TITLE=")) << hint.toStdString();
    // Plain text keeps Qt from reading characters of the folder name as markup.
    EXPECT_EQ(panel->PresetHint->textFormat(), Qt::PlainText);

    writePresets("[COMANDOS]\nCMD1=ESTADO\n");
    std::unique_ptr<TFormSendCmd> withFile(openPanel());
    // Without this the hint would count as not visible in any case, and the check below would
    // prove nothing.
    withFile->show();
    EXPECT_FALSE(withFile->PresetHint->isVisible());
}

TEST_F(PanelTest, TheLastNumberIsOfferedAtTheNextOpening) {
    writePresets(std::nullopt);
    {
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        EXPECT_EQ(panel->InSmsNum->text(), "") << "nothing kept yet";
        panel->show();
        // The blanks around the number are dropped when it is kept: " 5550100 " comes back as
        // "5550100".
        panel->InSmsNum->setText(" 5550100 ");
        panel->close();
    }
    {
        std::unique_ptr<TFormSendCmd> panel(openPanel());
        EXPECT_EQ(panel->InSmsNum->text(), "5550100");
        panel->show();
        panel->InSmsNum->clear();  // an empty box does not forget the number
        panel->close();
    }
    // The third opening shows that closing with an empty box left the number of the first panel in
    // place.
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    EXPECT_EQ(panel->InSmsNum->text(), "5550100");
}

// command.txt saved by a Linux editor: UTF-8.
TEST_F(PanelTest, Utf8PresetsGoOutAsWindows1252AndUnsendableOnesAreRefused) {
    // In CMD1 the UTF-8 pair C3 8D is Í, which Windows-1252 has as the single byte CD. CMD2 holds
    // an arrow that has no such byte. The literal is split before "A BAJA" because 'A' would
    // otherwise be read as part of the hex escape.
    writePresets(
        "[COMANDOS]\nCMD1=BATER\xC3\x8D"
        "A BAJA\nCMD1_TITLE=Batería ✓\nCMD2=V\xC3\x81LVULA \xE2\x86\x92 2\nCMD2_TITLE=Válvula\nCMD3=OK\n");
    std::unique_ptr<TFormSendCmd> panel(openPanel());

    EXPECT_EQ(panel->Commands[0],
              "BATER\xCD"
              "A BAJA");
    EXPECT_EQ(panel->BCmd1->text(), QString::fromUtf8("Batería ✓")) << "a caption is only shown";
    EXPECT_TRUE(panel->BCmd1->isEnabled());

    // The refusal names the key, the character and its code point, so that the line can be found
    // and corrected in the file.
    const QString refusal = QString::fromUtf8(
        "El comando CMD2 de command.txt no se envía: «→» (U+2192) no existe en la codificación del módem "
        "(Windows-1252). Corrija el texto.");
    EXPECT_EQ(panel->Commands[1], "") << "nothing garbled can be sent";
    EXPECT_FALSE(panel->BCmd2->isEnabled());
    EXPECT_EQ(panel->BCmd2->text(), QString::fromUtf8("Válvula"));
    // The caption fits on the button, so the tooltip holds the reason alone, without the caption
    // line that a shortened one puts before it.
    EXPECT_EQ(panel->BCmd2->toolTip(), refusal);
    // The traffic log holds Windows-1252: the code point names what it cannot show.
    EXPECT_EQ(logLines(), (std::vector<LogLine>{{fromCp1252(toCp1252(refusal)), clRed}}));

    EXPECT_TRUE(panel->BCmd3->isEnabled()) << "one refused preset leaves the others alone";
    // A refusal is told by the tooltip and a red log line; opening the panel raises no box for it.
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Marked, not refused: the operator may still send them.
TEST_F(PanelTest, TextsThatMayNotArriveAsTypedAreMarked) {
    // D3 is Ó in Windows-1252 but is not in the GSM default alphabet, and 170 characters pass the
    // 160 that fit in one GSM message. ESTADO has neither trait and serves as the unmarked case.
    writePresets("[COMANDOS]\nCMD1=ESTADO\nCMD2=ACCI\xD3N\nCMD3=" + std::string(170, 'a') + "\n");
    std::unique_ptr<TFormSendCmd> panel(openPanel());
    // The unmarked colours come from the application's palette, so the test holds under whatever
    // style is in use.
    const QColor plainText = QApplication::palette(panel->BCmd1).color(QPalette::ButtonText);
    const QColor plainBase = QApplication::palette(panel->InSendMsg).color(QPalette::Base);

    struct Mark {
        const char* why;
        QWidget* widget;
        QPalette::ColorRole role;
        QString tooltipHas;  // empty: no mark
    };
    // For a row without a mark, contains("") is true of any tooltip, so the checks on an empty
    // tooltip and an unchanged colour are the ones that count there. The colour must differ from
    // the plain one exactly when a tooltip text is expected.
    auto check = [](const Mark& m, const QColor& plain) {
        SCOPED_TRACE(m.why);
        EXPECT_EQ(m.widget->toolTip().isEmpty(), m.tooltipHas.isEmpty());
        EXPECT_TRUE(m.widget->toolTip().contains(m.tooltipHas)) << m.widget->toolTip().toStdString();
        EXPECT_EQ(m.widget->palette().color(m.role) != plain, !m.tooltipHas.isEmpty());
        EXPECT_TRUE(m.widget->isEnabled());
    };
    check({"GSM text", panel->BCmd1, QPalette::ButtonText, ""}, plainText);
    check({"accent outside GSM", panel->BCmd2, QPalette::ButtonText, QString::fromUtf8("«Ó»")}, plainText);
    check({"longer than one message", panel->BCmd3, QPalette::ButtonText, "170 caracteres GSM"}, plainText);

    panel->InSendMsg->insert(QString::fromUtf8("camión"));
    check({"typed accent", panel->InSendMsg, QPalette::Base, QString::fromUtf8("«ó»")}, plainBase);
    // The same box is used again to show that a mark is taken off once the text no longer needs
    // it.
    panel->InSendMsg->setText("camion");
    check({"corrected", panel->InSendMsg, QPalette::Base, ""}, plainBase);
}

// Opens the panel the way "Enviar Comando" does and, while it is open, runs
// `inside` and presses "Salir".
void runModalPanel(TFormSendCmd* panel, const std::function<void(TFormSendCmd&)>& inside,
                   QPointer<TFormSendCmd>& seen) {
    // Armed before exec(), which does not return until the panel is closed; the timer then fires
    // inside its event loop. Capturing by reference works because this function is still running
    // at that moment.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(shownPanel(), nullptr);
        // Handed to the caller as a QPointer, which turns null when the panel is deleted after
        // exec() has returned.
        seen = shownPanel();
        inside(*shownPanel());
        shownPanel()->BExit->click();
    });
    panel->exec();
}

TEST_F(PanelTest, EachOpeningBuildsANewPanelFromTheCurrentFile) {
    writePresets("[COMANDOS]\nCMD1=UNO\n");
    QPointer<TFormSendCmd> first;
    QString caption;
    runModalPanel(
        openPanel(),
        [&](TFormSendCmd& p) {
            caption = p.BCmd1->text();
            p.InSmsNum->setText("5551234");
            p.InSendMsg->setText("HOLA");
        },
        first);
    EXPECT_EQ(caption, "UNO");
    EXPECT_EQ(shownPanel(), nullptr);
    // Deletion comes from the event loop, so the test lets events run for up to five seconds
    // instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000)) << "the closed panel is deleted";

    // Rewritten between the openings: a panel that kept the earlier presets would still show "UNO"
    // and a blank BCmd8.
    writePresets("[COMANDOS]\nCMD1=DOS\nCMD1_TITLE=Segundo\nCMD8=OCHO\n");
    QPointer<TFormSendCmd> second;
    QString number, text, caption8;
    runModalPanel(
        openPanel(),
        [&](TFormSendCmd& p) {
            caption = p.BCmd1->text();
            caption8 = p.BCmd8->text();
            number = p.InSmsNum->text();
            text = p.InSendMsg->text();
        },
        second);
    EXPECT_EQ(caption, "Segundo");
    EXPECT_EQ(caption8, "OCHO");
    EXPECT_EQ(number, "5551234") << "the number is offered again";
    EXPECT_EQ(text, "") << "the text typed does not survive a closing";
    EXPECT_EQ(shownPanel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 5000));
}

TEST_F(PanelTest, ClosingByTheCloseBoxClearsThePanel) {
    QPointer<TFormSendCmd> panel = openPanel();
    panel->show();
    ASSERT_EQ(shownPanel(), panel.data());
    EXPECT_TRUE(panel->close());
    // The panel stops being the shown one as soon as close() returns, before the object itself is
    // deleted.
    EXPECT_EQ(shownPanel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }, 5000));
}

// With the port closed, "Enviar CMD" announces the typed text in the log and
// fails at once, so the log tells which button a key pressed.
struct KeyCase {
    const char* why;
    // A pointer to member, because the table is built before any panel exists; the test applies it
    // to the panel of each round.
    QLineEdit* TFormSendCmd::*edit;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
// Qt reports the main Return key and the keypad Enter as two different keys, the second with a
// modifier, so each box is tried with both.
const KeyCase kEnterCases[] = {
    {"Return in the number box", &TFormSendCmd::InSmsNum, Qt::Key_Return, Qt::NoModifier},
    {"Return in the text box", &TFormSendCmd::InSendMsg, Qt::Key_Return, Qt::NoModifier},
    {"keypad Enter in the number box", &TFormSendCmd::InSmsNum, Qt::Key_Enter, Qt::KeypadModifier},
    {"keypad Enter in the text box", &TFormSendCmd::InSendMsg, Qt::Key_Enter, Qt::KeypadModifier},
};

TEST_F(PanelTest, EnterInEitherEditBoxPressesEnviarCmd) {
    port_.close();
    writePresets("[COMANDOS]\nCMD1=UNO\n");
    for (const auto& c : kEnterCases) {
        SCOPED_TRACE(c.why);
        dialogs_.boxes.clear();
        clearLog();
        std::unique_ptr<TFormSendCmd> panel = openActivePanel();
        QLineEdit* edit = (*panel).*(c.edit);
        // A preset button that had the focus must not stay the Enter target.
        panel->BCmd1->setFocus();
        edit->setFocus();
        QTest::keyClick(edit, c.key, c.modifiers);
        // The three lines are the recipient, the text and the closed port. Checking the size first
        // keeps the index below in range.
        ASSERT_EQ(logLines().size(), 3u);  // the port closed line last
        // Had the key pressed the preset button instead, this line would read "MSG: UNO".
        EXPECT_EQ(logLines()[1].text, "MSG: HOLA");
        EXPECT_EQ(dialogs_.boxes, (std::vector<RecordingDialogs::Box>{{kFailureBox}}));
    }
}

// A Qt dialog closes on Escape by default; here the key must leave the panel open and still
// registered as the shown one.
TEST_F(PanelTest, EscapeDoesNotClose) {
    QPointer<TFormSendCmd> panel = openPanel();
    panel->show();
    QTest::keyClick(panel->InSmsNum, Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(shownPanel(), panel.data());
    // Deleted without being closed first, so the destructor too has to clear what shownPanel()
    // returns.
    delete panel;
    EXPECT_EQ(shownPanel(), nullptr);
}

}  // namespace
