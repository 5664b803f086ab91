// The outgoing spool's pace. A cycle's tail sends the first message of a
// run; the next ones go back to back, each queued on the event loop (a
// zero-delay timer) once the one before has its outcome, so that the window,
// the port and the tick are served between two messages and nothing spins
// or waits inside another wait. A message goes as a cycle's tail does: what
// the operator asks for meanwhile waits for its end. The supervision cycle
// still comes once a second between two messages, never later for them: a
// tick that comes while a message is out is kept and run right after it, and
// when the tick is due sooner than the last message took, it runs before the
// next message rather than wait behind it. The run ends when the spool has
// nothing to send now or something holds the modem; the next cycle's tail
// begins another.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

namespace quorvin {

class SpoolPacer {
public:
    struct Hooks {
        // Nothing holds the spool: the station is open, the panel closed,
        // the link up and able to send.
        std::function<bool()> mayGo;
        // Runs work as a cycle's tail (the operator's requests wait for its
        // end); false, running nothing, while a cycle, a script or another
        // command holds the channel.
        std::function<bool(const std::function<void()>&)> betweenCycles;
        // One piece of the spool's work; true when more may follow at once.
        std::function<bool()> step;
        // The tick, kept while a message was out or run early.
        std::function<void()> tick;
        // Whether the tick comes within this many milliseconds, and is more
        // often than that (a message slower than the tick waits for none).
        std::function<bool(std::int64_t ms)> tickDueWithin;
        // Runs a handler of the event loop: what escapes it is told and the
        // program goes on.
        std::function<void(const std::function<void()>&)> guarded;
    };

    explicit SpoolPacer(Hooks hooks);
    SpoolPacer(const SpoolPacer&) = delete;
    SpoolPacer& operator=(const SpoolPacer&) = delete;

    // The cycle has ended; `more`: its tail found the spool with more to send.
    void cycleEnded(bool more);
    // Runs one message of the spool (at a cycle's tail); a tick meanwhile is kept.
    bool send();
    // Whether a message of the spool is out.
    bool sending() const { return sending_; }
    // A tick came: while a message is out it is kept for the message's end
    // (true); otherwise false, and the caller runs it.
    bool keepTick();

private:
    void queue() { timer_.start(); }
    void next();

    Hooks hooks_;
    QTimer timer_;
    bool sending_ = false;
    bool tickKept_ = false;
    std::int64_t lastMessageMs_ = 0;  // how long the last message took
};

}  // namespace quorvin
