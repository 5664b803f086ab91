/*
 * Recalls typed commands by moving position_ over the entries, skipping those equal to the text
 * shown so that each key press changes the box.
 */
#include "journal/command_history.h"

namespace quorvin {

void CommandHistory::add(const QString& command) {
    if (!command.isEmpty() && (entries_.empty() || entries_.back() != command)) {
        entries_.push_back(command);
        if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
    }
    position_ = entries_.size();
    draft_.clear();
}

std::optional<QString> CommandHistory::older(const QString& shown) {
    if (position_ == entries_.size()) draft_ = shown;
    // The test comes before the decrement, so an empty history never enters the loop. With A, B, C
    // kept and C already in the box, the first step gives B.
    for (std::size_t i = position_; i-- > 0;) {
        if (entries_[i] == shown) continue;
        position_ = i;
        return entries_[i];
    }
    return std::nullopt;
}

std::optional<QString> CommandHistory::newer(const QString& shown) {
    if (position_ == entries_.size()) return std::nullopt;
    for (std::size_t i = position_ + 1; i < entries_.size(); ++i) {
        if (entries_[i] == shown) continue;
        position_ = i;
        return entries_[i];
    }
    position_ = entries_.size();
    return draft_;
}

}  // namespace quorvin
