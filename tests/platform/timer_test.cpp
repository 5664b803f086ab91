// The timer's early expiry: once, at once, only while enabled, and a whole
// interval goes by before the next one.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest/QTest>

using quorvin::Timer;

TEST(Timer, ExpireSoonFiresOnceWhileEnabledAndTheIntervalGoesOnFromThere) {
    constexpr int kMinute = 60 * 1000;
    struct Case {
        const char* why;
        bool enabled;
        bool disableBeforeTheLoop;
        int expected;
    };
    const Case cases[] = {
        {"enabled", true, false, 1},
        {"disabled", false, false, 0},
        {"disabled before the event loop ran", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The interval is a minute, so an expiry seen within this test can only come from
        // expireSoon.
        Timer timer(kMinute, c.enabled);
        int fired = 0;
        timer.onTimer = [&] { ++fired; };
        QElapsedTimer clock;
        clock.start();
        timer.expireSoon();
        // The early expiry has been asked for but the event loop has not run yet, so disabling now
        // must still stop it.
        if (c.disableBeforeTheLoop) timer.setEnabled(false);
        if (c.expected == 0) {
            // Events are processed twice, so that an expiry queued during the first pass would
            // also be seen.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(fired, 0);
            continue;
        }
        // Ten seconds is only the upper bound; the wait ends as soon as the callback has run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 10000));
        EXPECT_LT(clock.elapsed(), kMinute / 2) << "long before the interval";
        // More than 30 of the 60 seconds must remain, which leaves room for a slow machine.
        EXPECT_GT(timer.remainingMs(), kMinute / 2) << "the next one a whole interval later";
        EXPECT_TRUE(timer.enabled());
    }
}
