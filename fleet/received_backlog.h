// The received messages on their way to the fleet, kept in a file beside the
// log (flota-recibidos.dat) until the database has them. Each message gets a
// key of its own when it is added, written with it, so that sending it again
// after a kill or a cut connection adds no second row. The key is drawn from
// the message's entry in the log and where that entry ends (see log_tail.h),
// so the same entry queued again gets the same key. The file only grows, one
// line per message, synced before the message counts as queued; once the
// database has every line, it holds only the mark: how far the log had been
// queued (the end and key of the last entry). A line cut by a kill is dropped
// at the next start (its message was never queued).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace quorvin {

struct FleetMessage {
    std::string key;              // UUID, "0f8c...": the message's key in the fleet
    std::int64_t receivedMs = 0;  // when the log kept it, ms since the epoch
    std::string sender;           // UTF-8
    std::string stamp;            // UTF-8
    std::string body;             // UTF-8, exactly as received
    std::int64_t logEnd = -1;     // where its entry ends in the log, in bytes; -1: not known
    bool operator==(const FleetMessage&) const = default;
};

// How far the log has been queued: the end of the last entry queued and its
// key; end 0 (and no key) for the log's start.
struct LogMark {
    std::int64_t end = 0;
    std::string key;
    bool operator==(const LogMark&) const = default;
};

// One line of the file, and back (false for a line that is not one).
std::string backlogLine(const FleetMessage& message);
bool parseBacklogLine(std::string_view line, FleetMessage& message);
// The line that holds only the mark, "mark <end> <key>" ("-" for no key), and back.
std::string markLine(const LogMark& mark);
bool parseMarkLine(std::string_view line, LogMark& mark);

class ReceivedBacklog {
public:
    ReceivedBacklog() = default;
    ~ReceivedBacklog();
    ReceivedBacklog(const ReceivedBacklog&) = delete;
    ReceivedBacklog& operator=(const ReceivedBacklog&) = delete;

    // Opens (or creates) the file and reads what a previous run left;
    // returns why it cannot be used (Spanish), empty when it can.
    std::string open(const std::string& path);
    // Adds a message durably; false (with `error`) when it could not be kept.
    bool add(const FleetMessage& message, std::string& error);

    // Messages not known to be in the database, oldest first.
    const std::deque<FleetMessage>& waiting() const { return waiting_; }
    // The first `count` waiting messages are in the database. When none is
    // left the file keeps only the mark (it is emptied when no mark is known).
    void delivered(std::size_t count);

    // How far the log was queued, from the last line that says so; none when
    // the file never said (new, empty, or written before marks were kept).
    const std::optional<LogMark>& mark() const { return mark_; }
    // Sets the mark while nothing waits: the file becomes its line, synced.
    bool setMark(const LogMark& mark, std::string& error);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::deque<FleetMessage> waiting_;
    std::optional<LogMark> mark_;
    bool writeOnlyMark(std::string& error);
};

}  // namespace quorvin
