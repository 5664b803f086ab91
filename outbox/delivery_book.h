// The station's book of sent messages that asked for a status report, and of
// the reports that came: kept in entregas.dat in the station's folder, one
// line a record, appended and synced before a send or a report counts. The
// file is read back in order at start, so matching after a restart gives
// what it gave before.
//
// A report is matched by message reference and recipient: among the parts
// sent with that reference to that number within the window, not yet
// delivered or failed, the newest (references wrap at 256). A message is
// delivered when every part is, failed as soon as one part failed. A report
// that matches nothing is kept and shown, never dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/sms_status_report.h"

namespace quorvin {

// What the book knows of one message.
enum class SentState {
    Waiting,    // no report yet
    Pending,    // a report said the network is still trying
    Delivered,  // every part delivered
    Failed,     // a part will not arrive
};

struct PartReport {
    int status = 0;
    std::string dischargeTime;  // as the report gives it
    std::int64_t receivedAt = 0;
    bool operator==(const PartReport&) const = default;
};

struct SentMessage {
    std::int64_t id = 0;                           // in order of sending, from 1
    std::int64_t sentAt = 0;                       // seconds since the epoch
    std::string number;                            // as sent
    std::string text;                              // UTF-8
    std::vector<int> references;                   // one per part, in order
    std::string spoolFile;                         // the file in sent/, empty for one sent from the desk
    std::vector<std::optional<PartReport>> parts;  // the last report of each part

    SentState state() const;
    // The report that settled the message (the last part delivered, or the
    // part that failed); nullopt while it is not settled.
    std::optional<PartReport> outcome() const;
};

// A report that matched no message.
struct UnmatchedReport {
    std::int64_t receivedAt = 0;
    SmsStatusReport report;
};

// Whether a report's recipient is the number a message went to: the same
// digits, or the shorter (seven digits or more) ending the longer, as
// "600111222" and "+34600111222" or "0034600111222".
bool sameRecipient(std::string_view sentNumber, std::string_view reportRecipient);

class DeliveryBook {
public:
    static constexpr std::int64_t kDefaultWindowSeconds = 7 * 24 * 3600;

    // `path`: entregas.dat; empty keeps the book in memory only (tests).
    explicit DeliveryBook(std::string path, std::int64_t windowSeconds = kDefaultWindowSeconds)
        : path_(std::move(path)), window_(windowSeconds) {}

    // Reads the file; a missing file is an empty book. False with `error`
    // when it exists but cannot be read (the book stays empty and writes
    // nothing over it).
    bool load(std::string& error);

    // Records a message sent; its id is set. The line is on disk when this
    // returns true; otherwise it is kept and written with the next record.
    bool recordSend(SentMessage& message, std::string& error);

    // What a report did.
    struct Applied {
        std::optional<std::int64_t> message;  // the id of the message it matched
        bool settled = false;                 // the message became delivered or failed with it
        bool repeated = false;                // the book held it already: nothing changed
    };
    // Records a report received at `now` and matches it. On disk when
    // `saved()` is true afterwards. A report the book holds already (the
    // same status and times for the same part) changes nothing.
    Applied recordReport(const SmsStatusReport& report, std::int64_t now, std::string& error);

    // Whether every record is on disk: a stored report may only be deleted
    // from the modem then.
    bool saved() const { return unsaved_.empty(); }
    // Writes what a failed write left over.
    bool retry(std::string& error);

    // Bounded growth: messages sent more than the window ago that are
    // settled (and those that never were, twice the window ago: no report
    // can match them any more) are dropped, in memory and on disk, where the
    // book is rewritten whole and atomically (a new file, synced, renamed
    // over the old one, the folder synced: a kill leaves the old book or the
    // new one). Reports that matched nothing are kept. Nothing is written
    // when nothing is to be dropped. False with `error` when the rewrite
    // failed; the book is then as it was.
    bool compact(std::int64_t now, std::string& error);
    // How many messages compact() would drop at `now`.
    std::size_t compactable(std::int64_t now) const;

    const std::vector<SentMessage>& messages() const { return messages_; }
    const SentMessage* message(std::int64_t id) const;
    const std::vector<UnmatchedReport>& unmatched() const { return unmatched_; }
    // Changes whenever a message or a report is added: a view shows the book
    // again only then.
    std::uint64_t revision() const { return revision_; }

private:
    Applied apply(const SmsStatusReport& report, std::int64_t now);
    bool append(std::string line, std::string& error);
    bool readLine(std::string_view line);
    bool dropped(const SentMessage& message, std::int64_t now) const;

    std::string path_;
    std::int64_t window_;
    bool readable_ = true;
    std::vector<SentMessage> messages_;
    std::vector<UnmatchedReport> unmatched_;
    std::string unsaved_;  // lines not on disk yet, in order
    std::uint64_t revision_ = 0;
};

}  // namespace quorvin
