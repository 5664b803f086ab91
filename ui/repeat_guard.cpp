#include "ui/repeat_guard.h"

#include <QApplication>
#include <QKeyEvent>

namespace quorvin {
namespace {

// Longer than a keyboard's repeat interval and its delay before the first
// repeat (660 ms by default on X11), in the window system's milliseconds.
constexpr unsigned long kLostReleaseMs = 1000;

bool isEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

}  // namespace

bool HeldKeyJudge::press(unsigned long timestamp, bool qtRepeat) {
    const bool known = timestamp != 0;
    // A release that went elsewhere while the key was held is never seen.
    if (down_ && known && lastTime_ != 0 && timestamp - lastTime_ > kLostReleaseMs) down_ = false;
    const bool repeat = qtRepeat || down_ || (released_ && known && timestamp == releaseTime_);
    down_ = true;
    if (known) lastTime_ = timestamp;
    return repeat;
}

void HeldKeyJudge::release(unsigned long timestamp) {
    down_ = false;
    released_ = true;
    releaseTime_ = timestamp;
    if (timestamp != 0) lastTime_ = timestamp;
}

RepeatedEnterGuard::RepeatedEnterGuard(QWidget* window) : QObject(window), window_(window) {
    // A key goes to the focused widget first and climbs to its parents only
    // when ignored, so only the application sees every press of a window.
    qApp->installEventFilter(this);
}

bool RepeatedEnterGuard::judge(const QEvent* event, unsigned long timestamp, bool qtRepeat) {
    for (const Judged& j : judged_)
        if (j.event == event && j.timestamp == timestamp) return j.repeat;
    const bool repeat = judge_.press(timestamp, qtRepeat);
    judged_[next_] = {event, timestamp, repeat};
    next_ = (next_ + 1) % judged_.size();
    return repeat;
}

bool RepeatedEnterGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!isEnter(key)) return false;
    if (event->type() == QEvent::KeyRelease) {
        // Qt's own repeats come as release and press pairs flagged as such:
        // the key stays down.
        if (!key->isAutoRepeat()) {
            // A release climbing to a parent is the same release: harmless.
            judge_.release(key->timestamp());
            // Events made by a program carry no time and may reuse the
            // memory of an earlier one: after a release they are new.
            for (Judged& j : judged_)
                if (j.timestamp == 0) j = {};
        }
        return false;
    }
    const bool repeat = judge(event, key->timestamp(), key->isAutoRepeat());
    const auto* widget = qobject_cast<QWidget*>(watched);
    return repeat && widget && (widget == window_ || window_->isAncestorOf(widget));
}

}  // namespace quorvin
