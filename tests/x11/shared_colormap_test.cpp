// quorvin-shared-colormap on a real X server: the windows Qt makes (a main
// window, a dialog lying inside it, a tooltip) each come with a colormap of
// Qt's own; with the helper running, each ends on the screen's default
// colormap, so that `xwd -root` reads the screen as shown instead of reading
// a window inside another one through the window beneath (black). Runs in
// test_x11, whose main starts Xvfb; skips where Qt is not on X.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QWidget>
#include <QtTest/QTest>
#include <cstdlib>
#include <memory>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

class SharedColormap : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "not on an X server";
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_TRUE(x11);
        x_ = x11->connection();
        screen_ = *xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    }
    void TearDown() override {
        if (helper_.state() != QProcess::NotRunning) {
            helper_.terminate();
            helper_.waitForFinished(5000);
        }
    }

    // The helper listens to the root window's creations once it is ready.
    void startHelper() {
        helper_.start(QStringLiteral(QUORVIN_SHARED_COLORMAP), {});
        ASSERT_TRUE(helper_.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (attributes(screen_.root).all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY) != 0;
            },
            10000))
            << helper_.readAllStandardError().toStdString();
    }
    xcb_get_window_attributes_reply_t attributes(xcb_window_t window) const {
        const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> reply(
            xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr));
        return reply ? *reply : xcb_get_window_attributes_reply_t{};
    }
    bool onDefaultColormap(const QWidget& widget, int ms = 10000) const {
        // The window handle's: a widget made as a tooltip is given a second
        // native window when shown, and its own winId() still names the first.
        const auto window = static_cast<xcb_window_t>(widget.windowHandle()->winId());
        return QTest::qWaitFor([&] { return attributes(window).colormap == screen_.default_colormap; }, ms);
    }

    xcb_connection_t* x_ = nullptr;
    xcb_screen_t screen_{};
    QProcess helper_;
};

TEST_F(SharedColormap, QtWindowsComeWithAColormapOfTheirOwn) {
    // What the helper is for: without it, a Qt window on the default visual
    // still has another colormap than the root.
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const xcb_get_window_attributes_reply_t own =
        attributes(static_cast<xcb_window_t>(window.windowHandle()->winId()));
    EXPECT_EQ(own.visual, screen_.root_visual);
    EXPECT_NE(own.colormap, screen_.default_colormap);
}

TEST_F(SharedColormap, WindowsBeforeAndAfterTheStartGetTheDefaultColormap) {
    QWidget before;
    before.setWindowTitle(QStringLiteral("antes"));
    before.setGeometry(50, 50, 500, 400);
    before.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&before));
    startHelper();
    EXPECT_TRUE(onDefaultColormap(before)) << "a window already shown";

    QDialog inside(&before);
    inside.setGeometry(150, 150, 200, 120);
    inside.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inside));
    EXPECT_TRUE(onDefaultColormap(inside)) << "a dialog lying inside the window";

    // A tooltip's kind of window: unmanaged, made and shown on the spot.
    QLabel tip(QStringLiteral("Consultar el estado"), nullptr, Qt::ToolTip);
    tip.move(200, 200);
    tip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip));
    EXPECT_TRUE(onDefaultColormap(tip)) << "a tooltip";
}

}  // namespace
