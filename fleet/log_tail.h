// The received log as the fleet follows it. Every entry of rxsms.dat that
// reaches the fleet has a key drawn from the entry's bytes and from where it
// ends in the log, so the same entry queued twice (after a kill between the
// log's sync and the queue's) has the same key, and the database's unique key
// per station keeps one row. The queue remembers the last entry it took (its
// end and key, see received_backlog.h); at start the entries after it are
// queued again, at the cost of the entries after it, however long the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fleet/received_backlog.h"

namespace quorvin {

// The key of the entry `entry` (its bytes, head to foot) ending at `end`.
std::string logEntryKey(std::int64_t end, std::string_view entry);

// A log entry: where it starts and ends, its key, and its parts as the log holds them.
struct LogTailEntry {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string key;
    std::string_view sender, stamp, body;
};

// Where `mark` is in `text` now: the end of the entry it names (0 for the
// log's start). The entry is looked for where it ended, then, when the log
// was changed since (cleared, edited, replaced), among the entries from the
// end back. -1 when the log no longer holds it.
std::int64_t findMark(std::string_view text, const LogMark& mark);

// Each entry of `text` that ends after `from`, oldest first.
void forEachEntryAfter(std::string_view text, std::int64_t from,
                       const std::function<void(const LogTailEntry&)>& entry);

// The last entry's mark; the log's start when there is none.
LogMark markAtEnd(std::string_view text);

// Where the entry `entry` (as formatSmsEntry makes it) ends in `text`: its
// first occurrence after `from`, else its last one; -1 when not there.
std::int64_t findEntryEnd(std::string_view text, std::size_t from, std::string_view entry);

}  // namespace quorvin
