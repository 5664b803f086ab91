#include "platform/timer.h"

namespace quorvin {

Timer::Timer(int intervalMs, bool enabled, QObject* parent) : QObject(parent) {
    // Protocol timeouts must not fire early; the coarse default may by 5%.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (onTimer) onTimer();
    });
    if (enabled) timer_.start();
}

void Timer::setEnabled(bool on) {
    if (on == timer_.isActive()) return;
    if (on)
        timer_.start();
    else
        timer_.stop();
}

void Timer::setInterval(int ms) {
    const bool wasActive = timer_.isActive();
    timer_.setInterval(ms);
    if (wasActive) timer_.start();
}

void Timer::expireSoon() {
    QTimer::singleShot(0, this, [this] {
        if (!timer_.isActive()) return;
        timer_.start();  // a full interval from this expiry
        if (onTimer) onTimer();
    });
}

}  // namespace quorvin
