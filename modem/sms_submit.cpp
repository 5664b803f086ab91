#include "modem/sms_submit.h"

#include <string>

namespace quorvin {

bool submitTextMessage(CommandChannel& channel, std::string_view number, std::string_view text) {
    // Text mode first; a modem already in text mode may answer ERROR, which
    // does not stop the submission.
    channel.SendAndWait("AT+CMGF=1", false, true, kCommandTimeoutMs);

    std::string open = "AT+CMGS=\"";
    open.append(number);
    open.push_back('"');
    if (channel.SendAndWait(open, true, true, kCommandTimeoutMs) != SendOk || !channel.PromptSeen())
        return false;

    std::string body(text);
    body.push_back(kCtrlZ);
    return channel.SendAndWait(body, true, false, kMessageBodyTimeoutMs) == SendOk;
}

}  // namespace quorvin
