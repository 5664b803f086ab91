// The outgoing spool: other programs drop message files into a folder, and
// the spool sends them one at a time, oldest first, through a sender it is
// given, then moves each to sent/ or failed/ with its outcome added as
// header lines.
//
// A file is claimed by renaming it into sending/ before anything is sent.
// Once the modem has opened text entry for a try, and before the text is
// written, a line "Attempt: <n> <time>" is added to the claimed file and put
// on disk; a try that certainly did not reach the modem (the text refused
// with an error) adds "Attempt-Failed: <n> <reason>" the same way, and so
// does one that ended before its text went (both lines at once). So after a
// kill, a claimed file whose last try has no end is never sent again: it
// goes to failed/ as possibly sent ("Uncertain:" in place of "Failed:"), for
// the operator to check. A claimed
// file without a started try is sent as usual. An outcome is written into the claimed file (on
// disk) before the file is moved, so a kill between the two only leaves the
// move to finish.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outbox/spool_folder.h"
#include "outbox/spool_message.h"

namespace quorvin {

// What became of one submission.
struct SubmitOutcome {
    enum class Status {
        Sent,        // the modem accepted every part
        NotSent,     // the text never reached the modem, or the modem refused it: may be tried again
        Uncertain,   // the text went out but no answer came, or only some parts went: not tried again
        Unsendable,  // the message cannot go as it is (a character the modem's encoding lacks)
    };
    Status status = Status::NotSent;
    std::vector<int> references;  // from "+CMGS: <mr>", one per part the modem accepted
    int parts = 0;                // parts the modem accepted
    std::string detail;           // why it failed (Spanish, UTF-8)
    bool reportAsked = false;     // the message asked for a status report
};

// Told of each message the spool has sent and moved to sent/ under `name`
// (or a renamed copy of it).
struct SentListener {
    virtual ~SentListener() = default;
    virtual void spoolMessageSent(const std::string& name, const SpoolMessage& message,
                                  const SubmitOutcome& outcome) = 0;
};

// Called once, just before the text goes to the modem; false when it must
// not go (the try could not be recorded).
using BeforeText = std::function<bool()>;

// Sends one message; the spool calls it only when the modem is free.
struct MessageSender {
    virtual ~MessageSender() = default;
    virtual SubmitOutcome send(const SpoolMessage& message, const BeforeText& beforeText) = 0;
};

// Where the spool says what it did: one line per file and per folder problem
// (Spanish, UTF-8); `failure` lines are shown in red.
struct SpoolReport {
    virtual ~SpoolReport() = default;
    virtual void spoolLine(std::string_view line, bool failure) = 0;
};

struct SpoolLimits {
    int tries = 3;                      // tries of a message the modem does not take
    std::int64_t retryPauseMs = 10000;  // pause between them
    std::size_t maxFileBytes = 64 * 1024;
    // A dropped file that was not renamed in is taken only once it has not
    // changed for this long (and nobody holds it open for writing).
    std::int64_t settleMs = 2000;
    // Parts of one message at most (PDU mode): 255, what the concatenation
    // header counts, or less when set.
    int maxParts = 255;
};

enum class SpoolStep {
    Idle,     // nothing to do
    Waiting,  // a message waits for its next try
    Worked,   // a file was handled (or a step of it); more may follow
};

class Spool {
public:
    Spool(std::string folder, SpoolLimits limits, MessageSender& sender, SpoolReport& report);

    // Does one piece of work: finishes a claimed file, or claims the oldest
    // complete file of the folder and sends it. At most one message is sent.
    // `nowMs` is a monotonic time, for the pause between tries.
    SpoolStep step(std::int64_t nowMs);

    // Not owned; null: nobody is told.
    void setSentListener(SentListener* listener) { sentListener_ = listener; }

    const std::string& folder() const { return folder_; }
    std::string sendingFolder() const;
    std::string sentFolder() const;
    std::string failedFolder() const;

private:
    bool foldersReady();
    void problem(const std::string& line);
    SpoolStep claimOldest(std::int64_t nowMs);
    SpoolStep work(const std::string& name, std::int64_t nowMs, bool justClaimed = false);
    SpoolStep sendClaimed(const std::string& name, const std::string& bytes, const SpoolMessage& message,
                          int attempt, std::int64_t nowMs);
    // Writes `headers` above `bytes` into the claimed file, then moves it.
    void recordOutcome(const std::string& name, const std::string& bytes, const std::string& headers,
                       bool sent, const std::string& summary);
    void finishMove(const std::string& name, bool sent, const std::string& summary);
    void failUnread(const std::string& name, const std::string& reason) {
        failUnread(sendingFolder(), name, reason);
    }
    // Moves `from`/`name` as it is to failed/, a report beside it.
    void failUnread(const std::string& from, const std::string& name, const std::string& reason);
    void recordFailure(const std::string& name, const std::string& bytes, const std::string& reason);
    // The message may have gone: "Uncertain:" and its reason, to failed/.
    void recordUncertain(const std::string& name, const std::string& bytes, const std::string& why);
    void refuseOnce(const SpoolEntry& entry, const std::string& reason);
    // Whether a dropped regular file may be whole: renamed in (or its times
    // or permissions set after its last write), or unchanged for the settle
    // time. Open for writing nowhere is checked after.
    bool settled(const SpoolEntry& entry, std::int64_t nowMs);
    enum class Look { Wait, Take, Refused };
    Look lookBeforeClaim(const SpoolEntry& entry);

    std::string folder_;
    SpoolLimits limits_;
    MessageSender& sender_;
    SpoolReport& report_;
    std::string problem_;  // the folder problem last reported, until it clears
    std::set<std::pair<std::string, std::uint64_t>> refused_;  // name and inode, reported once
    bool tidied_ = false;                                      // what a kill left half-written is gone
    // How each dropped file looked when first seen unchanged, and since when (monotonic).
    struct Seen {
        std::uint64_t inode;
        std::int64_t size, modifiedNs, changedNs, sinceMs;
    };
    std::map<std::string, Seen> seen_;
    SentListener* sentListener_ = nullptr;
    std::string retryName_;
    std::int64_t retryAtMs_ = 0;
};

// The stamp of outcome headers: local time, "2026-12-15 18:40:02".
std::string spoolTimeStamp();

}  // namespace quorvin
