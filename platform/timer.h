// A timer with the enabled/interval semantics the program relies on:
// enabling a disabled timer starts a full interval, changing the interval of
// an enabled timer restarts it, and "enabled" means the timer will fire.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace quorvin {

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(int intervalMs, bool enabled, QObject* parent = nullptr);

    bool enabled() const { return timer_.isActive(); }
    void setEnabled(bool on);
    int interval() const { return timer_.interval(); }
    void setInterval(int ms);
    // Fires once as soon as the event loop is free, as if the interval had
    // just run out, when the timer is still enabled then; it goes on at its
    // interval from there.
    void expireSoon();
    // Milliseconds until it fires; -1 when disabled.
    int remainingMs() const { return timer_.remainingTime(); }

    // Runs on every expiry, on the thread that owns the timer.
    std::function<void()> onTimer;

private:
    QTimer timer_;
};

}  // namespace quorvin
