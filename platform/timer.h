// A timer with the Enabled/Interval semantics the program relies on:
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

    bool Enabled() const { return timer_.isActive(); }
    void setEnabled(bool on);
    int Interval() const { return timer_.interval(); }
    void setInterval(int ms);
    // Milliseconds until it fires; -1 when disabled.
    int remainingMs() const { return timer_.remainingTime(); }

    // Runs on every expiry, on the thread that owns the timer.
    std::function<void()> OnTimer;

private:
    QTimer timer_;
};

}  // namespace quorvin
