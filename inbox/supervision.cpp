#include "inbox/supervision.h"

#include <string>

#include "platform/flag_scope.h"

namespace quorvin {

void Supervisor::tick() {
    StoragePressure& pressure = capture_.pressure();
    ++pressure.PollTicks;
    if ((script_ && script_->scriptRunning()) || channel_.commandInFlight()) return;

    {
        FlagScope running(cycleRunning_);
        tickTimer_.setEnabled(false);
        if (!channel_.portOpen()) {
            view_.showLamp(Lamp::Red);
        } else if (channel_.SendAndWait("ATE0") == SendResult::Ok) {
            view_.showLamp(Lamp::Lime);
            channel_.SendAndWait("AT+CSQ");
            PollSmsStorage();
        } else {
            view_.showLamp(Lamp::Yellow);
        }
        tickTimer_.setEnabled(true);
    }

    if (typedCommandDeferred_) {
        typedCommandDeferred_ = false;
        view_.sendTypedCommand();
    }
}

void Supervisor::PollSmsStorage() {
    StoragePressure& pressure = capture_.pressure();
    channel_.SendAndWait("AT+CMGL=\"REC UNREAD\"");
    if (!pressure.PurgePending) {
        pressure.PollTicks = 0;
        channel_.SendAndWait("AT+CPMS?");
    }
    if (pressure.PollTicks < kPurgeAfterTicks) return;
    pressure.PollTicks = 0;
    if (!pressure.PurgePending) return;
    pressure.PurgePending = false;

    // A message announced during the purge may sit at an index not reached
    // yet; deleting on would lose it unread, so the purge stops there.
    const unsigned indicationsAtStart = capture_.newMessageIndications();
    for (int index = 1; index <= kPurgeLastIndex; ++index) {
        if (capture_.newMessageIndications() != indicationsAtStart) return;
        if (channel_.SendAndWait("AT+CMGD=" + std::to_string(index)) == SendResult::Timeout) return;
    }
}

}  // namespace quorvin
