#include "modem/storage_watch.h"

#include "modem/responses.h"

namespace quorvin {

void StorageWatch::handleLine(std::string_view line) {
    if (!line.starts_with('+')) return;
    if (const auto stored = parseCdsi(line)) {
        storedReports_.push_back(*stored);
        return;
    }
    if (classifyInfoResponse(line) != InfoResponse::NewMessage) return;
    // Does not hold a due purge back: the purge skips the index.
    if (const auto index = parseCmtiIndex(line))
        announcedIndices_.insert(*index);
    else
        announcedUnknownIndex_ = true;
    if (newMessage_) newMessage_();
}

}  // namespace quorvin
