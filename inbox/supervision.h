// The one-second supervision cycle: a link check ("ATE0") that colours the
// lamp, the signal query, the unread listing, the storage query and, once
// storage has been reported filling for four ticks, a purge of storage
// entries 1 to 50. Window state reaches it through SupervisionHost.
#pragma once

#include "modem/channel.h"
#include "modem/message_capture.h"

namespace quorvin {

enum class Lamp { Red, Yellow, Lime };

struct SupervisionHost : CommandChannel {
    virtual bool portOpen() const = 0;
    virtual void showLamp(Lamp lamp) = 0;
    virtual bool scriptRunning() const = 0;    // a command script runs
    virtual bool commandInFlight() const = 0;  // the reply timer runs
    // The tick timer is off while a cycle runs; turning it on restarts it.
    virtual void setTickTimerEnabled(bool on) = 0;
    virtual bool typedCommandDeferred() const = 0;
    virtual void sendTypedCommand() = 0;
    // "+CMTI:" indications seen so far by the receive path.
    virtual unsigned newMessageIndications() const = 0;
};

constexpr int kPurgeAfterTicks = 4;
constexpr int kPurgeLastIndex = 50;

class Supervisor {
public:
    Supervisor(SupervisionHost& host, StoragePressure& pressure) : host_(host), pressure_(pressure) {}

    // Handler of the one-second tick.
    void tick();
    // Lists unread messages, queries storage and purges when due.
    void PollSmsStorage();

private:
    SupervisionHost& host_;
    StoragePressure& pressure_;
};

}  // namespace quorvin
