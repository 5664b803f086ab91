// The received messages on their way to the fleet, kept in a file beside the
// log (flota-recibidos.dat) until the database has them. Each message gets a
// key of its own when it is added (a random UUID), written with it, so that
// sending it again after a kill or a cut connection adds no second row. The
// file only grows, one line per message, synced before the message counts as
// queued; once the database has every line, it is emptied. A line cut by a
// kill is dropped at the next start (its message was never queued).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace quorvin {

struct FleetMessage {
    std::string key;              // UUID, "0f8c...": the message's key in the fleet
    std::int64_t receivedMs = 0;  // when the log kept it, ms since the epoch
    std::string sender;           // UTF-8
    std::string stamp;            // UTF-8
    std::string body;             // UTF-8, exactly as received
    bool operator==(const FleetMessage&) const = default;
};

// One line of the file, and back (nullopt-like: false for a line that is not one).
std::string backlogLine(const FleetMessage& message);
bool parseBacklogLine(std::string_view line, FleetMessage& message);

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
    // left the file is emptied.
    void delivered(std::size_t count);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::deque<FleetMessage> waiting_;
};

}  // namespace quorvin
