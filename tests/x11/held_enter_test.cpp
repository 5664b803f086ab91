// A held Enter under a real X server: Xvfb's own auto-repeat, driven with
// xdotool as an operator's keyboard would, while other programs load the
// machine. The server repeats a held key as release and press pairs; one
// press must still send one message from the command panel and one typed
// command from the main window, and a new press must send again. This
// program starts its own Xvfb on a free display before Qt starts, and skips
// with a message when Xvfb or xdotool is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "panel/send_cmd_form.h"
#include "tests/support/recording_traffic.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

QString skipReason;  // why the X tests cannot run here; empty when they can

// Counts the presses of Enter that reach the application.
class EnterPresses final : public QObject {
public:
    EnterPresses() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            static_cast<QWidget*>(watched) == QApplication::focusWidget()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) ++count;
        }
        return false;
    }
};

// Programs that keep both cores busy while the key is held.
class BusyMachine {
public:
    explicit BusyMachine(int programs) {
        for (int i = 0; i < programs; ++i) {
            auto busy = std::make_unique<QProcess>();
            busy->start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            busy->waitForStarted(5000);
            busy_.push_back(std::move(busy));
        }
    }
    ~BusyMachine() {
        for (auto& busy : busy_) {
            busy->kill();
            busy->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> busy_;
};

bool xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // The event loop keeps running: the window handles what the key sends.
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 10000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

class HeldEnterX11 : public WindowFixture {
protected:
    // A real X server and the modem's own thread: keys held down while the
    // modem answers on its terminal.
    HeldEnterX11() : WindowFixture(ModemLine::Terminal) {}
    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        WindowFixture::SetUp();
        createForm();
        ASSERT_TRUE(form_->station().port().connected());
    }

    // Shows `window` and gives it the keyboard, as a click on it would.
    static void focus(QWidget* window, QWidget* target) {
        window->show();
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
        target->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return target->hasFocus(); }, 5000));
    }

    // Holds Enter down until the server has repeated it `repeats` times (about
    // two seconds at Xvfb's 25 a second after its first delay), with the
    // machine loaded, then lets it go and waits for the window to settle.
    void holdEnter(int repeats) {
        EnterPresses presses;
        {
            BusyMachine load(4);
            ASSERT_TRUE(xdotool({"keydown", "Return"}));
            const bool repeated = QTest::qWaitFor([&] { return presses.count > repeats; }, 15000);
            ASSERT_TRUE(xdotool({"keyup", "Return"}));
            ASSERT_TRUE(repeated) << "the server did not repeat the held key (" << presses.count
                                  << " presses)";
        }
        settle();
    }
    void pressEnter() {
        ASSERT_TRUE(xdotool({"key", "Return"}));
        settle();
    }
    // No command waits and no key event is left to handle.
    void settle() {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !form_->station().channel().replies().awaitingReply(); }, 30000));
        QApplication::sync();
        QApplication::processEvents();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !form_->station().channel().replies().awaitingReply(); }, 30000));
    }
    int count(const std::string& command) const {
        const auto commands = sim_->commands();
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
};

TEST_F(HeldEnterX11, PanelSendsOneMessagePerPress) {
    RecordingTraffic traffic;
    ChannelDesk desk(form_->station().channel(), traffic, MessageFormat::Text);
    auto* panel = new TFormSendCmd(form_.get(), desk, programDir() + "/quorvin/command.txt");
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    std::unique_ptr<TFormSendCmd> owner(panel);
    panel->InSmsNum->setText("5551234");
    panel->InSendMsg->setText("ESTADO");
    focus(panel, panel->InSendMsg);
    sim_->clearLog();

    holdEnter(30);
    EXPECT_EQ(sim_->submitted().size(), 1u) << "one message for one held press";
    EXPECT_EQ(count("AT+CMGS=\"5551234\""), 1);

    pressEnter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim_->submitted().size() == 2; }, 10000))
        << "a new press sends again";
    EXPECT_EQ(sim_->submitted().size(), 2u);
}

TEST_F(HeldEnterX11, MainWindowSendsOneTypedCommandPerPress) {
    form_->InSendMsg->setText("AT+CSQ");
    focus(form_.get(), form_->InSendMsg);
    sim_->clearLog();

    holdEnter(30);
    EXPECT_EQ(count("AT+CSQ"), 1) << "one command for one held press";

    // The box is emptied once a command is sent: typed again for the next press.
    form_->InSendMsg->setText("AT+CSQ");
    pressEnter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return count("AT+CSQ") == 2; }, 10000)) << "a new press sends again";
}

// Starts Xvfb on a display it picks itself; its number comes back on a pipe.
pid_t startXvfb(QString& display) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        skipReason = QStringLiteral("Xvfb is not installed (package xvfb): the X11 tests are skipped");
        return -1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        skipReason = QStringLiteral("xdotool is not installed (package xdotool): the X11 tests are skipped");
        return -1;
    }
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const QByteArray path = xvfb.toLocal8Bit();
        ::execl(path.constData(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        skipReason = QStringLiteral("Xvfb did not start");
        return pid;
    }
    display = QStringLiteral(":") + QString::fromStdString(number);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    std::signal(SIGXFSZ, SIG_IGN);
    QString display;
    const pid_t xvfb = startXvfb(display);
    if (skipReason.isEmpty()) {
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        std::fprintf(stderr, "%s\n", skipReason.toLocal8Bit().constData());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Quorvin");
        result = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return result;
}
