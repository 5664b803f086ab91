// The AT commands typed in this session, recalled with Up and Down as
// terminals do: Up shows the next older command, Down the next newer one, and
// Down past the newest gives back the text that was being typed. Commands are
// kept as typed, oldest first; an empty command, or one equal to the newest,
// adds nothing. The history lives as long as the window.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

namespace quorvin {

class CommandHistory {
public:
    static constexpr std::size_t kMaxEntries = 500;

    // A command went out; browsing starts again from the newest entry.
    void add(const QString& command);
    // The next older command that differs from `shown` (the box's text now);
    // nothing at the oldest. The first step remembers `shown` as the draft.
    std::optional<QString> older(const QString& shown);
    // The next newer command that differs from `shown`, or past the newest
    // the draft; nothing when not browsing.
    std::optional<QString> newer(const QString& shown);

    const std::vector<QString>& entries() const { return entries_; }

private:
    std::vector<QString> entries_;
    std::size_t position_ = 0;  // entries_.size() while not browsing
    QString draft_;
};

}  // namespace quorvin
