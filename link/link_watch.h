// The link to the modem as the supervision cycle sees it: whether the port
// is open, and what the link check and the SIM and network queries found.
// The link keeper is the one that answers.
#pragma once

#include <optional>

#include "modem/link_lamp.h"
#include "modem/responses.h"

namespace quorvin {

// Whether the modem can receive: what AT+CPIN? and AT+CREG? said (nullopt:
// not read). Asked at the first cycle, on the link's return and every
// kReadinessEveryTicks ticks.
struct Readiness {
    std::optional<SimState> sim;
    std::optional<Registration> registration;
    bool operator==(const Readiness&) const = default;
};
constexpr int kReadinessEveryTicks = 60;

// The link to the modem as the cycle sees it.
struct LinkWatch {
    virtual ~LinkWatch() = default;
    // The port is closed at a tick: try the chosen port again, cheaply.
    // True when it is open now.
    virtual bool reopen() = 0;
    // What the link check found: Red the port is closed, Yellow the modem did
    // not answer, Lime it did.
    virtual void linkChecked(Lamp lamp) = 0;
    // How many times the port has been opened: a new opening means bytes of
    // an earlier session may still be coming.
    virtual unsigned long openings() const { return 0; }
    // What the SIM and the network said, after a link check found the modem answering.
    virtual void readinessChecked(const Readiness& /*readiness*/) {}
    // Whether the SIM and the network, as last asked, let messages go out:
    // the cycle's tail (the outgoing spool) waits while they do not, rather
    // than spending a message's tries on a modem that must refuse it.
    virtual bool canSend() const { return true; }
};

}  // namespace quorvin
