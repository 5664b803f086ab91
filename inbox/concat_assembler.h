// Joins the parts of long (concatenated) messages. Parts come in any order,
// in any cycle, even twice; each is kept in a small file beside the log
// (appended and synced as it comes, so a kill or a restart loses none) until
// its message is whole, which is then handed out once, its parts in order.
// A message still not whole after a time limit is handed out with what came
// and a visible mark where each missing part belongs.
//
// The file holds one line per part: the second it came (since the epoch), a
// blank, and the part's PDU in hexadecimal as the modem listed it. The caller
// logs what it is handed and then releases it, which rewrites the file
// atomically without those parts.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/sms_deliver.h"
#include "platform/growing_file.h"

namespace quorvin {

constexpr std::int64_t kDefaultPartWaitSeconds = 24 * 3600;

// Parts belong together when the sender, the reference and the count agree.
// A sender may use one reference again (8-bit references wrap; some devices
// reuse one): a part whose number is already held with other content starts
// another message with that key, told apart by `instance`.
struct MessageKey {
    QString sender;
    int reference = 0;
    int total = 0;
    int instance = 0;
    auto operator<=>(const MessageKey& other) const {
        if (const auto c = sender.compare(other.sender); c != 0) return c <=> 0;
        if (reference != other.reference) return reference <=> other.reference;
        if (total != other.total) return total <=> other.total;
        return instance <=> other.instance;
    }
    bool operator==(const MessageKey&) const = default;
};

// A message put together from its parts.
struct JoinedMessage {
    MessageKey key;
    QString sender;
    std::string stamp;  // the stamp of the lowest-numbered part that came
    QString text;       // the parts' texts in order; a mark stands for each missing one
    int missing = 0;
    SmsCoding coding = SmsCoding::Gsm7;  // the lowest-numbered part's
    std::vector<std::string> parts;      // the parts' PDU lines, as listed
    bool allRead = false;                // every part came from a listing of read messages
};

// What stands for a missing part in the text of a message handed out incomplete.
QString missingPartMark(int sequence, int total);

class ConcatAssembler {
public:
    explicit ConcatAssembler(std::int64_t waitSeconds = kDefaultPartWaitSeconds)
        : waitSeconds_(waitSeconds) {}

    // Reads the parts kept at `path` (none when there is no file) and keeps
    // later parts there. A line that cannot be read (a kill in the middle of
    // writing it) is skipped. False, with `error`, when the file is there
    // but cannot be read; parts are kept in memory only then.
    bool load(const QString& path, QString* error = nullptr);

    enum class Taken {
        Kept,       // kept (on disk unless `error` says otherwise); siblings still missing
        Duplicate,  // this part was already kept: nothing changed
        Whole,      // the message is complete: `message` holds it
    };
    struct Outcome {
        Taken taken = Taken::Kept;
        std::optional<JoinedMessage> message;
    };
    // Takes one part (`part.part` set) whose PDU line is `pduHex`, come at
    // `now` (seconds since the epoch). When writing it to the file fails, it
    // is kept in memory all the same and `error` says why. A part listed as
    // read (`read`) is kept in memory only: the modem still holds it. The
    // parts of a message handed out whole stay until release(), so that the
    // same parts listed again are duplicates.
    Outcome add(const SmsDeliver& part, std::string_view pduHex, std::int64_t now, QString* error = nullptr,
                bool read = false);

    // Messages whose first part came at least the time limit before `now`,
    // each with a mark for every missing part.
    std::vector<JoinedMessage> overdue(std::int64_t now) const;

    // Forgets the parts of `key` (its message is in the log now) and
    // rewrites the file without them. False, with `error`, when the file
    // could not be rewritten: the parts are forgotten all the same, and the
    // next load may hand that message out again.
    bool release(const MessageKey& key, QString* error = nullptr);

    std::size_t waitingMessages() const { return waiting_.size(); }

private:
    struct Kept {
        SmsDeliver part;
        std::string line;  // as in the file, with its line end
        std::string pdu;   // as listed
        bool read = false;
    };
    struct Waiting {
        std::int64_t since = 0;
        std::map<int, Kept> parts;  // by part number
        bool handedOut = false;     // whole, handed out, not yet released
    };
    static JoinedMessage join(const MessageKey& key, const Waiting& waiting);
    // Where a part goes: the message of its key that lacks its number (the
    // one whose stamps are nearest to the part's), or a new one; nullopt
    // when a message holds this very part already.
    std::optional<MessageKey> placeOf(const SmsDeliver& part, std::string_view pduHex) const;
    bool store(std::string_view line, QString* error);
    bool rewrite(QString* error);

    std::int64_t waitSeconds_;
    std::map<MessageKey, Waiting> waiting_;
    QString path_;
    FileStamp stamp_;
    bool fileKnown_ = false;  // stamp_ describes the file as we last wrote or read it
};

}  // namespace quorvin
