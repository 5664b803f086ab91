// Holding Enter down makes the keyboard repeat it about thirty times a
// second, and each repeat would press the default button once more: a held
// Enter in the command panel once sent 36 identical messages in two seconds.
// The guard drops the repeated presses of Enter and Return aimed at one
// window's widgets, so that one press starts one submission, one typed
// command or one script; a new press or a click is needed for the next.
//
// Qt's isAutoRepeat() is not enough under X11. The server repeats a held key
// as a release and a press with the same time stamp, and Qt's xcb plug-in
// calls them a repeat only when the press is already in its queue as it
// handles the release. On a busy machine, or while a submission waits in a
// nested event loop that handles each event as it comes, the press often
// comes later: Qt then reports a real release and a new press, and a held
// Enter sent several messages. The guard therefore judges presses itself:
// - a press while the key is down (no release seen since the last press) is
//   a repeat, whatever Qt says: this also covers XKB's detectable
//   auto-repeat, which sends presses without releases;
// - a press with the time stamp of the release just before it is a repeat:
//   the server gave both the same time, however late the press arrives;
// - a press more than a second (in the server's time) after the last event
//   of the key is a new press even without a release, since a release that
//   went to another program while the key was held never reaches us.
// Every key event of the application is watched (a release may go to a
// message box), and an event that climbs from a widget to its parents gets
// the same verdict each time it is seen.
#pragma once

#include <QObject>
#include <QWidget>
#include <array>

namespace quorvin {

// Tells repeated presses of one key from new ones, from the key's events in
// the order they come. Time stamps are the window system's, in milliseconds;
// 0 means unknown (events made by a program).
class HeldKeyJudge {
public:
    // Whether a press (true: a repeat to drop). `qtRepeat` is what Qt says.
    bool press(unsigned long timestamp, bool qtRepeat);
    void release(unsigned long timestamp);

private:
    bool down_ = false;
    bool released_ = false;
    unsigned long releaseTime_ = 0;
    unsigned long lastTime_ = 0;  // of the last press or release seen
};

class RepeatedEnterGuard final : public QObject {
    Q_OBJECT
public:
    // Watches the application's events for as long as `window` lives.
    explicit RepeatedEnterGuard(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A press seen and judged: the same event seen again as it climbs to a
    // parent gets the same verdict.
    struct Judged {
        const QEvent* event = nullptr;
        unsigned long timestamp = 0;
        bool repeat = false;
    };
    bool judge(const QEvent* event, unsigned long timestamp, bool qtRepeat);

    QWidget* window_;
    HeldKeyJudge judge_;
    std::array<Judged, 8> judged_{};
    std::size_t next_ = 0;
};

}  // namespace quorvin
