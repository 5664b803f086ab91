// The main window as built: its controls, their first state, the tab order,
// start-up in the program folder, clearing the traffic log and Enter in the
// command box, against the simulated modem.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QSplitter>

#include "settings/registry.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

// The colour a widget really paints in its middle (the lamp and the
// read-only reply box carry no text there).
QColor paintedColour(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class MainWindow : public WindowFixture {
protected:
    explicit MainWindow(ModemLine line = ModemLine::InMemory) : WindowFixture(line) {}
    TMainForm& f() { return *form_; }
    // Where a widget lies in the window, whatever holds it.
    QRect inWindow(QWidget* w) { return {w->mapTo(form_.get(), QPoint(0, 0)), w->size()}; }
};

// End to end: a typed command through the serial port to the modem's own
// thread on a pseudo-terminal, and its answer back in the window.
class MainWindowOnTerminal : public MainWindow {
protected:
    MainWindowOnTerminal() : MainWindow(ModemLine::Terminal) {}
};

}  // namespace

TEST_F(MainWindow, ControlsCarryTheirCaptionsAndPlaces) {
    createForm(false);
    EXPECT_EQ(f().windowTitle(), "Quorvin");
    EXPECT_EQ(f().size(), QSize(800, 600));

    struct Caption {
        const char* why;
        QString shown;
        QString want;
    };
    const Caption captions[] = {
        {"port label", f().StaticText1->text(), "PUERTO SERIE"},
        {"script button", f().BSendFile->text(), "Enviar Archivo"},
        {"send button", f().BSendMsg->text(), "Enviar AT"},
        {"clear traffic", f().BClrMemo->text(), "Borrar Log"},
        {"signal label", f().StaticText2->text(), QString::fromUtf8("NIVEL DE SEÑAL")},
        {"signal unit", f().StaticText4->text(), "dBm"},
        {"clear messages", f().BClrSms->text(), "Borrar SMS"},
        {"panel button", f().BSendCmd->text(), "Enviar Comando"},
        {"signal level starts empty", f().InSgLevel->text(), ""},
        {"lamp has no caption", f().LedComSts->text(), ""},
        {"command box starts empty", f().InSendMsg->text(), ""},
        {"reply box starts empty", f().RxSendMsg->text(), ""},
    };
    for (const auto& c : captions) EXPECT_EQ(c.shown, c.want) << c.why;

    struct Place {
        const char* name;
        QWidget* widget;
        QRect want;
    };
    const Place places[] = {
        {"StaticText1", f().StaticText1, {4, 8, 97, 13}},
        {"InSendMsg", f().InSendMsg, {4, 28, 541, 21}},
        {"ComComboBox1", f().ComComboBox1, {100, 4, 69, 21}},
        {"ProgressBar1 over InSendMsg", f().ProgressBar1, {4, 28, 541, 21}},
        {"ComComboBox2", f().ComComboBox2, {168, 4, 73, 21}},
        {"LedComSts", f().LedComSts, {240, 4, 21, 21}},
        {"BSendMsg", f().BSendMsg, {548, 52, 69, 21}},
        {"BSendCmd", f().BSendCmd, {620, 52, 117, 21}},
    };
    for (const auto& p : places) {
        EXPECT_EQ(p.widget->parentWidget(), f().Panel1) << p.name;
        EXPECT_EQ(p.widget->geometry(), p.want) << p.name;
    }

    // Panel across the top, received messages across the bottom, traffic
    // between; the splitter lays its two out once shown.
    f().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    EXPECT_EQ(f().Panel1->geometry(), QRect(0, 0, 800, 77));
    // Under the panel, the signal plot; the received view with its search
    // box at the bottom.
    const QRect plot = inWindow(f().SignalPlot1);
    EXPECT_GE(plot.top(), 77);
    EXPECT_EQ(plot.height(), 40);
    EXPECT_EQ(inWindow(f().SmsFinder1), QRect(0, 600 - 251, 800, 251));
    EXPECT_EQ(inWindow(f().Memo2).bottom(), 599);
    const int handle = f().MemoSplitter->handleWidth();
    const int memo1Top = inWindow(f().Memo1).top();
    EXPECT_GT(memo1Top, plot.bottom());
    EXPECT_EQ(inWindow(f().Memo1), QRect(0, memo1Top, 800, 600 - memo1Top - 251 - handle));
}

TEST_F(MainWindow, FirstStateBeforeTheCreationEvent) {
    createForm(false);
    EXPECT_TRUE(f().ProgressBar1->isHidden());
    EXPECT_EQ(f().ProgressBar1->minimum(), 0);
    EXPECT_EQ(f().ProgressBar1->maximum(), 100);
    EXPECT_TRUE(f().Memo1->isReadOnly());
    EXPECT_TRUE(f().Memo2->isReadOnly());
    EXPECT_TRUE(f().RxSendMsg->isReadOnly());
    EXPECT_EQ(paintedColour(f().RxSendMsg), QColor(255, 255, 128));
    EXPECT_EQ(paintedColour(f().LedComSts), clRed);
    EXPECT_FALSE(f().station().port().connected());
    EXPECT_FALSE(f().station().channel().commandInFlight());
    EXPECT_EQ(f().station().channel().replyTimer().interval(), 1000);
    EXPECT_EQ(f().station().scriptRunner().running(), false);
    EXPECT_FALSE(f().station().supervisor().isDeferred(AfterCycle::TypedCommand));
    EXPECT_TRUE(f().BSendMsg->isDefault());

    // Both lists are choose-only.
    EXPECT_FALSE(f().ComComboBox1->isEditable());
    EXPECT_FALSE(f().ComComboBox2->isEditable());
    ASSERT_EQ(f().ComComboBox1->count(), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(f().ComComboBox1->itemText(i), QStringLiteral("COM%1").arg(i + 1));

    const QStringList rates = {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
                               "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
    ASSERT_EQ(f().ComComboBox2->count(), rates.size());
    for (int i = 0; i < rates.size(); ++i) EXPECT_EQ(f().ComComboBox2->itemText(i), rates[i]) << i;
    EXPECT_EQ(f().ComComboBox2->currentText(), "115200");
    EXPECT_EQ(f().ComComboBox2->toolTip(), "BaudRate");
}

TEST_F(MainWindow, SupervisionTimerRunsAtOneSecondFromConstruction) {
    // Built directly: the fixture moves the tick far away.
    TMainForm form(nullptr, programDir() + "/quorvin");
    EXPECT_TRUE(form.station().tickTimer().enabled());
    EXPECT_EQ(form.station().tickTimer().interval(), 1000);
}

TEST_F(MainWindow, TabVisitsTheControlsInTheirOrder) {
    createForm();
    f().show();
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));

    const std::vector<std::pair<const char*, QWidget*>> order = {
        {"Memo1", f().Memo1},
        {"InSendMsg", f().InSendMsg},
        {"BSendMsg", f().BSendMsg},
        {"BSendFile", f().BSendFile},
        {"BClrMemo", f().BClrMemo},
        {"ComComboBox2", f().ComComboBox2},
        {"RxSendMsg", f().RxSendMsg},
        {"BClrSms", f().BClrSms},
        {"BSendCmd", f().BSendCmd},
        {"InSearch", f().SmsFinder1->InSearch},
        {"BExport", f().SmsFinder1->BExport},
        {"Memo2", f().Memo2},
        {"Memo1 again", f().Memo1},
    };
    f().Memo1->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == f().Memo1; }, 2000));
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i].second)
            << "after " << order[i - 1].first << " expected " << order[i].first << ", got "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }
    // And backwards.
    for (std::size_t i = order.size() - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order[i - 1].second) << "Shift+Tab to " << order[i - 1].first;
    }
    // The port list, the labels, the lamp and the progress bar take no Tab focus.
    for (QWidget* w :
         std::initializer_list<QWidget*>{f().ComComboBox1, f().StaticText1, f().StaticText2, f().InSgLevel,
                                         f().StaticText4, f().LedComSts, f().ProgressBar1})
        EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->metaObject()->className();
}

TEST_F(MainWindow, FirstStartInAnEmptyFolderCreatesAnEmptyLog) {
    ASSERT_FALSE(QFile::exists(logPath()));
    createForm(true, /*startCycle=*/false);  // the lamp as the window opens
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(readFile(logPath()), "");
    EXPECT_TRUE(f().Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_EQ(paintedColour(f().LedComSts), clYellow);
}

TEST_F(MainWindow, UnwritableProgramFolderStopsStartUpWithTheErrorBox) {
    // A folder below a regular file can never be created or written, even by root.
    const QString blocker = dir_.path() + "/blocker";
    writeFile(blocker, "x");
    const QString badProgram = blocker + "/prog";
    form_ = makeForm(badProgram + "/quorvin");
    guarded(form_.get(), [this] { form_->formCreate(); });

    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(dialogs_.errors[0].contains("rxsms.dat")) << dialogs_.errors[0].toStdString();
    EXPECT_FALSE(f().station().port().connected());
    EXPECT_EQ(paintedColour(f().LedComSts), clRed);
    // The serial settings were never restored, so nothing was stored.
    uint32_t type = 0;
    EXPECT_FALSE(regReadValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), "COMM", "Port", nullptr, 0,
                              &type, nullptr, nullptr, nullptr));
    // The operator can still pick a port.
    f().ComComboBox1->setCurrentIndex(0);
    emit f().ComComboBox1->activated(0);
    EXPECT_TRUE(f().station().port().connected());
}

TEST_F(MainWindow, ClearLogEmptiesTheTrafficLogOnly) {
    const std::string saved = "+34600111222\r\n24/05/01,10:00:00+08\r\nHOLA\r\n\r\n";
    writeFile(logPath(), saved);
    createForm();
    ASSERT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::Ok);
    ASSERT_FALSE(trafficLines().isEmpty());
    const QString messages = f().Memo2->toPlainText();
    ASSERT_TRUE(messages.contains("HOLA"));

    f().BClrMemo->click();

    EXPECT_TRUE(f().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(f().Memo2->toPlainText(), messages);
    EXPECT_EQ(readFile(logPath()), saved);
    EXPECT_TRUE(dialogs_.messages.empty());

    // Later traffic goes on in the emptied log.
    ASSERT_EQ(f().station().channel().sendAndWait("AT", {.logReplies = true}).result, SendResult::Ok);
    EXPECT_EQ(trafficLines(), (QStringList{"TX: AT", "RX: OK"}));
}

TEST_F(MainWindowOnTerminal, EnterInTheCommandBoxSendsTheTypedCommand) {
    createForm();
    clearLog();
    QTest::keyClicks(f().InSendMsg, "AT+CSQ");
    QTest::keyClick(f().InSendMsg, Qt::Key_Return);
    // The click waits for the reply itself.
    EXPECT_TRUE(received("AT+CSQ"));
    EXPECT_EQ(f().RxSendMsg->text(), "+CSQ: 23,99");
    EXPECT_TRUE(trafficLines().contains("TX: AT+CSQ"));
    EXPECT_TRUE(f().BSendMsg->isEnabled());
    EXPECT_FALSE(f().station().supervisor().isDeferred(AfterCycle::TypedCommand));
}

// The operator gives the received messages more room; the next start keeps it.
TEST_F(MainWindow, SplitterShareIsKeptForTheNextStart) {
    createForm();
    f().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_EQ(f().SmsFinder1->height(), 251);

    QSplitterHandle* handle = f().MemoSplitter->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(0, 100));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 100));
    ASSERT_EQ(f().SmsFinder1->height(), 351);
    EXPECT_EQ(inWindow(f().Memo2).bottom(), 599);
    ASSERT_TRUE(QTest::qWaitFor([] { return appRegReadDword("WINDOW", "SmsViewHeight") == 351; }, 5000));

    // A larger window gives its extra height to the traffic log.
    form_.reset();
    createForm();
    f().resize(800, 700);
    f().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    EXPECT_EQ(f().SmsFinder1->height(), 351);
    EXPECT_EQ(inWindow(f().Memo2).bottom(), 699);
}

// Up and Down in the command box, as in a terminal.
TEST_F(MainWindow, UpAndDownRecallTheCommandsOfTheSession) {
    createForm();
    for (const char* command : {"AT", "ATI", "AT+CSQ"}) {
        f().InSendMsg->setText(command);
        QTest::keyClick(f().InSendMsg, Qt::Key_Return);
    }
    f().InSendMsg->setText("AT+C");
    const std::pair<Qt::Key, QString> steps[] = {
        {Qt::Key_Up, "AT+CSQ"}, {Qt::Key_Up, "ATI"},      {Qt::Key_Up, "AT"},     {Qt::Key_Up, "AT"},
        {Qt::Key_Down, "ATI"},  {Qt::Key_Down, "AT+CSQ"}, {Qt::Key_Down, "AT+C"},
    };
    for (const auto& [key, want] : steps) {
        QTest::keyClick(f().InSendMsg, key);
        EXPECT_EQ(f().InSendMsg->text(), want);
    }
    // A recalled command goes out as any other.
    clearLog();
    QTest::keyClick(f().InSendMsg, Qt::Key_Up);
    QTest::keyClick(f().InSendMsg, Qt::Key_Up);
    QTest::keyClick(f().InSendMsg, Qt::Key_Return);
    EXPECT_EQ(commands(), (std::vector<std::string>{"ATI"}));
}

// A held Enter repeats about thirty times a second; only the first press
// sends the typed command, wherever the focus is.
TEST_F(MainWindow, HeldEnterSendsTheTypedCommandOnce) {
    createForm();
    f().show();
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    for (QWidget* target : {static_cast<QWidget*>(f().InSendMsg), static_cast<QWidget*>(f().RxSendMsg),
                            static_cast<QWidget*>(f().BSendMsg)}) {
        SCOPED_TRACE(target->metaObject()->className());
        f().InSendMsg->setText("AT+CSQ");  // a sent command leaves the box empty
        clearLog();
        target->setFocus();
        QKeyEvent first(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &first);
        for (int i = 0; i < 60; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
            QApplication::sendEvent(target, &repeat);
        }
        EXPECT_EQ(commands(), (std::vector<std::string>{"AT+CSQ"}));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &release);
    }
}
