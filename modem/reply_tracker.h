// Reply tracking: what sendAndWait and the receive path know about the
// command in flight. sendAndWait begins and ends each exchange; the receive
// path hands it every complete line that is no message text, and the prompt.
// It drops the echo of the command in flight, keeps its first reply and its
// information lines, logs reply lines when asked and ends the command on a
// final line or the prompt; sendAndWait hands the answer to the caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "modem/channel.h"
#include "modem/traffic_view.h"

namespace quorvin {

// The lines that end a command: "OK" and "ERROR" as whole lines, byte for
// byte, and the extended errors ("+CME ERROR: 10", "+CMS ERROR: 321"), which
// 3GPP TS 27.007 and 27.005 define as final result codes.
bool isFinalLine(std::string_view line);
constexpr std::string_view kPromptReply = "> ";

class ReplyTracker {
public:
    // What sendAndWait sets up for a command before writing it.
    void beginExchange(std::string_view command, const SendOptions& options);
    // Ends the wait for the command in flight and gives its answer. Its
    // result: a timeout while its end has not come; otherwise an error when
    // its first reply (what the modem says unasked aside) is exactly "ERROR"
    // or an extended error ended it, and Ok for any other end. The last reply becomes the first reply of a
    // command that ended.
    Answer endExchange();

    // One complete line from the modem; `messageText`: the capture took it
    // as text of a listed message (it is logged, but is no information line).
    void trackReply(std::string_view line, TrafficView& log, bool messageText = false);
    // The prompt "> " opening a line: the reply of a command that expects it;
    // otherwise nobody will write a message body, and an escape is requested.
    void trackPrompt();

    // The command in flight, until its echo is seen.
    const std::string& pendingCommand() const { return pendingCmd_; }
    // The first line of the command in flight that is not its echo, or "> ".
    const std::string& firstReply() const { return firstReply_; }
    // The first reply of the last command that ended.
    const std::string& lastReply() const { return lastReply_; }
    // Lines that came for the command in flight (the echo too): a long
    // listing on a slow line is still coming while they grow.
    std::size_t linesSeen() const { return linesSeen_; }
    // Whether the reply lines of the command in flight go to the traffic log.
    bool logReplies() const { return logReplies_; }
    // Whether the last command ended with the prompt.
    bool promptSeen() const { return promptSeen_; }
    // Whether the command in flight has not ended yet.
    bool awaitingReply() const { return awaitingReply_; }
    // A prompt came that no message body follows: the modem must be taken
    // out of text entry, or the next commands would become message text. The
    // channel clears the request once it has written the escape.
    bool escapeRequested() const { return escapeRequested_; }
    void clearEscapeRequest() { escapeRequested_ = false; }

private:
    std::string pendingCmd_;
    std::string firstReply_;
    std::string lastReply_;
    std::string final_;
    std::vector<std::string> lines_;  // information lines of the command in flight
    std::string firstAnswer_;         // its first line that is neither echo nor unsolicited
    std::size_t linesSeen_ = 0;
    bool logReplies_ = false;
    bool promptSeen_ = false;
    bool awaitingReply_ = false;
    // The command in flight is a submission's: a prompt is its reply.
    bool promptExpected_ = false;
    bool escapeRequested_ = false;
    bool extendedError_ = false;  // an extended error ended the command in flight
};

}  // namespace quorvin
