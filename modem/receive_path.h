// The receive path: bytes from the port become lines; each line passes the
// information step (message capture: signal, storage, new-message indication,
// unread messages) and then reply tracking, which drops the echo of the
// command in flight, keeps its first reply, logs reply lines when asked and
// ends the command on a final line or the prompt. While a message is being
// captured, "> " opening a line is text of the message, not the prompt.
#pragma once

#include <string>
#include <string_view>

#include "modem/channel.h"
#include "modem/line_assembler.h"
#include "modem/message_capture.h"
#include "modem/traffic_view.h"

namespace quorvin {

// Exchange state shared by SendAndWait and the receive path.
struct ExchangeState {
    std::string PendingCmd;  // the command in flight, until its echo is seen
    std::string FirstReply;  // first line of the command in flight that is not its echo, or "> "
    std::string LastReply;   // first reply of the last command that ended
    bool LogReplies = false;
    bool PromptSeen = false;
    bool AwaitingReply = false;
    // The command in flight is a submission's: a prompt is its reply.
    bool PromptExpected = false;
    // A prompt came that no message body follows: the modem must be taken
    // out of text entry, or the next commands would become message text.
    bool EscapeRequested = false;
    bool ExtendedError = false;  // an extended error ended the command in flight
};

// The lines that end a command: "OK" and "ERROR" as whole lines, byte for
// byte, and the extended errors ("+CME ERROR: 10", "+CMS ERROR: 321"), which
// 3GPP TS 27.007 and 27.005 define as final result codes.
bool isFinalLine(std::string_view line);
constexpr std::string_view kPromptReply = "> ";

// What SendAndWait sets up for a command before writing it.
void beginExchange(ExchangeState& state, std::string_view command, const SendOptions& options);
// Ends the wait for the command in flight and gives its result: a timeout
// while its end has not come; otherwise an error when its first reply is
// exactly "ERROR" or an extended error ended it, and Ok for any other end.
// LastReply takes the first reply of a command that ended.
SendResult endExchange(ExchangeState& state);

// Reply tracking for one complete line.
void trackReply(ExchangeState& state, std::string_view line, TrafficView& log);
// The prompt "> " opening a line: the reply of a command that expects it;
// otherwise nobody will write a message body, and an escape is requested.
void trackPrompt(ExchangeState& state);

class ReceivePath {
public:
    ReceivePath(ExchangeState& state, TrafficView& log, CaptureSink& messages, SignalView& signal)
        : state_(state), log_(log), capture_(messages, signal) {}

    void feed(std::string_view bytes);
    // A new link: the bytes of a line cut off by the old one are dropped,
    // so they are never joined to what the new one sends, and a message being
    // captured ends with the lines that came in whole.
    void restartLink();
    const LineAssembler& assembler() const { return assembler_; }
    MessageCapture& capture() { return capture_; }
    const MessageCapture& capture() const { return capture_; }

private:
    ExchangeState& state_;
    TrafficView& log_;
    LineAssembler assembler_;
    MessageCapture capture_;
};

}  // namespace quorvin
