// The outgoing spool's pace. A cycle's tail sends the first message of a
// run; the next ones go back to back, each queued on the event loop (a
// zero-delay timer) once the one before has its outcome, so that the window,
// the port and the tick are served between two messages and nothing spins
// or waits inside another wait. A message goes as a cycle's tail does: what
// the operator asks for meanwhile waits for its end. A tick that comes while
// a message is out is kept and run right after it, so that the supervision
// cycle still comes once a second between two messages. The run ends when
// the spool has nothing to send now or something holds the modem; the next
// cycle's tail begins another.
#pragma once

#include <QTimer>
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
        // The tick kept while a message was out.
        std::function<void()> tick;
        // Runs a handler of the event loop: what escapes it is told and the
        // program goes on.
        std::function<void(const std::function<void()>&)> guarded;
    };

    explicit SpoolPacer(Hooks hooks);
    SpoolPacer(const SpoolPacer&) = delete;
    SpoolPacer& operator=(const SpoolPacer&) = delete;

    // The next piece of work, once the event loop is back.
    void queue() { timer_.start(); }
    bool queued() const { return timer_.isActive(); }
    // Whether a message of the spool is out.
    bool sending() const { return sending_; }
    // A tick came: while a message is out it is kept for the message's end
    // (true); otherwise false, and the caller runs it.
    bool keepTick();

private:
    void next();

    Hooks hooks_;
    QTimer timer_;
    bool sending_ = false;
    bool tickKept_ = false;
};

}  // namespace quorvin
