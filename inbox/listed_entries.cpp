#include "inbox/listed_entries.h"

namespace quorvin {
void ListedEntries::listingEnded(bool complete) {
    current_.reset();
    if (complete) {
        for (auto& [index, seen] : listing_) {
            const auto [at, added] = complete_.try_emplace(index, seen);
            // Two listings of one cycle that saw different things at one
            // index: something moved in between, keep it.
            if (!added && (at->second.key != seen.key || at->second.withoutText != seen.withoutText))
                at->second.conflict = true;
        }
    }
    listing_.clear();
}

void ListedEntries::entryAt(int index) {
    current_ = index;
    Seen& seen = listing_[index];
    // The same index twice in one listing: not a storage we understand.
    if (seen.key || seen.withoutText) seen.conflict = true;
}

void ListedEntries::current(const Key& key) {
    if (!current_) return;
    Seen& seen = listing_[*current_];
    if ((seen.key && *seen.key != key) || seen.withoutText) seen.conflict = true;
    seen.key = key;
    current_.reset();
}

void ListedEntries::currentWithoutText() {
    if (!current_) return;
    Seen& seen = listing_[*current_];
    if (seen.key) seen.conflict = true;
    seen.withoutText = true;
    current_.reset();
}

}  // namespace quorvin
