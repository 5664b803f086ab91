// The command channel as the callers of the exchange see it: one command at a
// time, written and waited for, with its outcome as a result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

// Ends a message body in text entry.
constexpr char kCtrlZ = 26;

enum class SendResult {
    Ok,       // the command ended and its first reply is not "ERROR"
    NoPort,   // the port is closed; nothing was written
    Timeout,  // no final line and no prompt before the timeout, or the wait was ended
    Error,    // the command ended and its first reply is exactly "ERROR", or an
              // extended error ("+CME ERROR: 10", "+CMS ERROR: 321") ended it
};

// What one command got back, handed to whoever sent it.
struct Answer {
    SendResult result = SendResult::Timeout;
    // The line that ended it ("OK", "ERROR", "+CME ERROR: 10", or "> " when
    // the prompt did); empty after a timeout or with the port closed.
    std::string finalLine;
    // The "> " prompt ended it (a submission's command).
    bool prompt = false;
    // Its information lines, in order: what came for it that is not its echo,
    // not its final line, not message text the capture took and not what the
    // modem says unasked ("+CMTI:", "+CDSI:", "RING"...). A listing's entry
    // headers are here; their texts are not.
    std::vector<std::string> lines;

    // An answer without information lines; "> " as its final line is the prompt.
    static Answer of(SendResult result, std::string finalLine = {}) {
        Answer answer;
        answer.result = result;
        answer.prompt = finalLine == "> ";
        answer.finalLine = std::move(finalLine);
        return answer;
    }
    // The first information line that begins with `prefix`.
    std::optional<std::string_view> lineStartingWith(std::string_view prefix) const {
        for (const std::string& line : lines)
            if (line.starts_with(prefix)) return line;
        return std::nullopt;
    }
    bool operator==(const Answer&) const = default;
};

constexpr int kCommandTimeoutMs = 1000;
constexpr int kMessageBodyTimeoutMs = 20000;

// How one command is sent and waited for. The defaults are the supervision
// cycle's: replies not logged, CR LF appended, one second.
struct SendOptions {
    bool logReplies = false;  // "TX:"/"RX:" lines in the traffic log and the outcome box
    bool appendCrLf = true;
    int timeoutMs = kCommandTimeoutMs;
    // Part of a message submission, whose body follows the "> " prompt. The
    // prompt ends no other exchange: the modem is taken out of text entry
    // instead, so that no later command becomes message text.
    bool textEntry = false;
    // A listing: every byte that comes starts the time limit afresh (a slow
    // line that is still sending a long listing has not timed out), up to
    // kLongestListingMs in all.
    bool growWhileReceiving = false;
};

constexpr int kLongestListingMs = 10 * 60 * 1000;

// A typed or scripted command: logged, one second.
inline constexpr SendOptions kLoggedCommand{.logReplies = true};

struct CommandChannel {
    virtual ~CommandChannel() = default;
    // Writes `command` (and CR LF when asked), waits for its final line,
    // the "> " prompt or the timeout, and gives what came back.
    virtual Answer sendAndWait(const std::string& command, const SendOptions& options = {}) = 0;
    // Whether the port is open.
    virtual bool portOpen() const = 0;
    // Whether a command is being waited for.
    virtual bool commandInFlight() const = 0;
    // Ends the wait in progress, if any, as a timeout.
    virtual void endWait() = 0;
    // Takes the modem out of text entry, discarding any text: writes ESC
    // (byte 27) without waiting for anything.
    virtual void cancelTextEntry() = 0;
    // Lets whatever the modem is still sending come in (and go through the
    // receive path, no command waiting) until nothing has come for `quietMs`;
    // false when it was still coming after `longestMs`, or the port closed.
    virtual bool drainUntilQuiet(int /*quietMs*/, int /*longestMs*/) { return portOpen(); }
};

}  // namespace quorvin
