// The supervision cycle's listings as the record of received messages sees
// them: which listing runs and how it ended, whether the read messages are to
// be listed first, and which storage entries the cycle's complete listings
// proved logged. The read recovery is the one that answers.
#pragma once

#include <vector>

namespace quorvin {

struct ListingWatch {
    virtual ~ListingWatch() = default;
    // Whether the read messages are to be listed before the next unread
    // listing: after a cut, or for a survey of the ledger.
    virtual bool readListingDue() const = 0;
    // The listing of the read messages starts / ends. `complete`: it ended
    // with OK on a link that is still up.
    virtual void readListingStarts() = 0;
    virtual void readListingEnded(bool complete) = 0;
    // An unread listing is about to be sent / ended (`ok`: with a final OK
    // of its own, on a line whose answers are ours).
    virtual void unreadListingStarts() {}
    virtual void unreadListingEnded(bool /*ok*/) {}
    // The listings of a new cycle begin: what earlier cycles showed is forgotten.
    virtual void cycleStarts() {}
    // The storage indices the complete listings of this cycle showed holding
    // a message durably logged (or read before Quorvin ever ran), ascending:
    // the only indices a purge may delete.
    virtual std::vector<int> provenLogged() const { return {}; }
};

}  // namespace quorvin
