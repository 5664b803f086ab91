// What the listings of one supervision cycle showed at each storage index,
// kept so that a purge deletes only what is known to be logged. An entry
// counts only when its listing ended with a final OK of its own, after every
// entry; the entries of a listing that failed, was cut or timed out are
// forgotten at its end. Each index holds the key of the message found there
// (as the ledger knows it) or says that there was nothing to log (an entry
// without text); an index whose message never reached us stays without a key
// and is never deleted.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "inbox/capture_ledger.h"

namespace quorvin {

class ListedEntries {
public:
    using Key = CaptureLedger::Key;

    // A new cycle: nothing is known to be deletable.
    void cycleStarts() {
        complete_.clear();
        listing_.clear();
        current_.reset();
    }
    // A listing starts / ended (`complete`: with a final OK of its own on a
    // line whose answers are known to be ours).
    void listingStarts() {
        listing_.clear();
        current_.reset();
    }
    void listingEnded(bool complete);

    // The capture is at the entry of storage index `index`; what comes next
    // is said of it.
    void entryAt(int index);
    // The current entry's message, by its key.
    void current(const Key& key);
    // The current entry holds nothing to log (a message without text).
    void currentWithoutText();

    // The indices complete listings of this cycle showed, ascending, with
    // `done` holding for their message (or nothing to log there).
    template <typename Done>
    std::vector<int> proven(Done done) const {
        std::vector<int> indices;
        for (const auto& [index, seen] : complete_)
            if (!seen.conflict && (seen.withoutText || (seen.key && done(*seen.key))))
                indices.push_back(index);
        return indices;
    }

private:
    struct Seen {
        std::optional<Key> key;
        bool withoutText = false;
        // The index was listed twice with different messages: never deleted.
        bool conflict = false;
    };
    std::map<int, Seen> listing_;
    std::map<int, Seen> complete_;
    std::optional<int> current_;
};

}  // namespace quorvin
