// The one-second supervision cycle: a link check ("ATE0") that colours the
// lamp, the signal query, the unread listing, the storage query and, once
// storage has been reported filling for four ticks, a purge of storage
// entries 1 to 50. It talks to the modem through the command channel, reads
// storage pressure from the message capture and shows the lamp on its view.
#pragma once

#include "modem/channel.h"
#include "modem/message_capture.h"
#include "platform/timer.h"

namespace quorvin {

enum class Lamp { Red, Yellow, Lime };

struct SupervisionView {
    virtual ~SupervisionView() = default;
    virtual void showLamp(Lamp lamp) = 0;
    // The command typed during a cycle goes out now that the cycle has ended.
    virtual void sendTypedCommand() = 0;
};

// Whether a command script holds the channel; the cycle stands aside then.
struct ScriptActivity {
    virtual ~ScriptActivity() = default;
    virtual bool scriptRunning() const = 0;
};

constexpr int kPurgeAfterTicks = 4;
constexpr int kPurgeLastIndex = 50;

class Supervisor {
public:
    // The tick timer is off while a cycle runs; turning it on again restarts
    // a full interval.
    Supervisor(CommandChannel& channel, MessageCapture& capture, Timer& tickTimer, SupervisionView& view)
        : channel_(channel), capture_(capture), tickTimer_(tickTimer), view_(view) {}

    // Scripts that make the cycle stand aside while they run (not owned).
    void setScriptActivity(const ScriptActivity* script) { script_ = script; }

    // Handler of the one-second tick.
    void tick();
    // Lists unread messages, queries storage and purges when due.
    void PollSmsStorage();

    // Whether a cycle is talking to the modem.
    bool cycleRunning() const { return cycleRunning_; }
    // The typed command goes out when the running cycle ends; several
    // requests during one cycle send it once.
    void deferTypedCommand() { typedCommandDeferred_ = true; }
    bool typedCommandDeferred() const { return typedCommandDeferred_; }

private:
    CommandChannel& channel_;
    MessageCapture& capture_;
    Timer& tickTimer_;
    SupervisionView& view_;
    const ScriptActivity* script_ = nullptr;
    bool cycleRunning_ = false;
    bool typedCommandDeferred_ = false;
};

}  // namespace quorvin
