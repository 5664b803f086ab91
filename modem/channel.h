// The command channel as the callers of the exchange see it: one command at a
// time, written and waited for, with its outcome as a result code.
#pragma once

#include <string>

namespace quorvin {

// Result codes of SendAndWait; plain integers, as callers compare them so.
enum SendResult : int {
    SendOk = 0,       // the command ended and its first reply is not "ERROR"
    SendNoPort = 1,   // the port is closed; nothing was written
    SendTimeout = 2,  // no final line and no prompt before the timeout
    SendError = 3,    // the command ended and its first reply is exactly "ERROR"
};

constexpr int kCommandTimeoutMs = 1000;
constexpr int kMessageBodyTimeoutMs = 20000;

struct CommandChannel {
    virtual ~CommandChannel() = default;
    // Writes `command` (and CR LF when asked) and waits for its final line,
    // the "> " prompt or the timeout.
    virtual int SendAndWait(const std::string& command, bool logReplies, bool appendCrLf, int timeoutMs) = 0;
    // Whether the last command ended with the "> " prompt.
    virtual bool PromptSeen() const = 0;
};

}  // namespace quorvin
