// The link to the modem as the supervision cycle sees it: whether the port
// is open, what the link check and the SIM and network queries found, and
// which storage entries the cycle's listings proved logged. The link keeper
// is the one that answers.
#pragma once

#include <optional>
#include <vector>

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
    // Whether the read messages are to be listed before the next unread
    // listing (at start, and when the link failed since the last such
    // listing ended with OK), and the bracket around that listing
    // (`endedOk`, at its end: it ended with OK).
    virtual bool readListingDue() const = 0;
    virtual void readListing(bool running, bool endedOk) = 0;
    // The bracket around the unread listing.
    virtual void unreadListing(bool /*running*/, bool /*endedOk*/) {}
    // The listings of a cycle begin: what earlier cycles showed is forgotten.
    virtual void listingsStart() {}
    // The storage indices the complete listings of this cycle showed holding
    // a message durably logged (or read before Quorvin ever ran), ascending:
    // the only indices a purge may delete.
    virtual std::vector<int> provenLogged() const { return {}; }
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
