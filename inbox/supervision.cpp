#include "inbox/supervision.h"

#include <string>

namespace quorvin {

void Supervisor::tick() {
    ++pressure_.PollTicks;
    if (host_.scriptRunning() || host_.commandInFlight()) return;

    host_.setTickTimerEnabled(false);
    if (!host_.portOpen()) {
        host_.showLamp(Lamp::Red);
    } else if (host_.SendAndWait("ATE0", false, true, kCommandTimeoutMs) == SendOk) {
        host_.showLamp(Lamp::Lime);
        host_.SendAndWait("AT+CSQ", false, true, kCommandTimeoutMs);
        PollSmsStorage();
    } else {
        host_.showLamp(Lamp::Yellow);
    }
    host_.setTickTimerEnabled(true);

    if (host_.typedCommandDeferred()) host_.sendTypedCommand();
}

void Supervisor::PollSmsStorage() {
    host_.SendAndWait("AT+CMGL=\"REC UNREAD\"", false, true, kCommandTimeoutMs);
    if (!pressure_.PurgePending) {
        pressure_.PollTicks = 0;
        host_.SendAndWait("AT+CPMS?", false, true, kCommandTimeoutMs);
    }
    if (pressure_.PollTicks < kPurgeAfterTicks) return;
    pressure_.PollTicks = 0;
    if (!pressure_.PurgePending) return;
    pressure_.PurgePending = false;

    // A message announced during the purge may sit at an index not reached
    // yet; deleting on would lose it unread, so the purge stops there.
    const unsigned indicationsAtStart = host_.newMessageIndications();
    for (int index = 1; index <= kPurgeLastIndex; ++index) {
        if (host_.newMessageIndications() != indicationsAtStart) return;
        if (host_.SendAndWait("AT+CMGD=" + std::to_string(index), false, true, kCommandTimeoutMs) ==
            SendTimeout)
            return;
    }
}

}  // namespace quorvin
