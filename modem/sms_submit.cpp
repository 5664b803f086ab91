#include "modem/sms_submit.h"

#include <string>

namespace quorvin {

bool submitTextMessage(CommandChannel& channel, std::string_view number, std::string_view text) {
    // Text mode first; a modem already in text mode may answer ERROR, which
    // does not stop the submission.
    channel.SendAndWait("AT+CMGF=1");

    std::string open = "AT+CMGS=\"";
    open.append(number);
    open.push_back('"');
    if (channel.SendAndWait(open, {.logReplies = true, .textEntry = true}) != SendResult::Ok ||
        !channel.PromptSeen()) {
        // The prompt may still come, or the modem may sit in text entry
        // without one: whatever went out next would become message text.
        channel.cancelTextEntry();
        return false;
    }

    std::string body(text);
    body.push_back(kCtrlZ);
    if (channel.SendAndWait(body, {.logReplies = true,
                                   .appendCrLf = false,
                                   .timeoutMs = kMessageBodyTimeoutMs,
                                   .textEntry = true}) == SendResult::Ok)
        return true;
    channel.cancelTextEntry();
    return false;
}

bool announceAndSubmit(CommandChannel& channel, TrafficView& log, std::string_view number,
                       std::string_view text) {
    std::string line = "SMS: TO=";
    line.append(number);
    log.addTrafficLine(line, LogColour::Message);
    line = "MSG: ";
    line.append(text);
    log.addTrafficLine(line, LogColour::Message);
    return submitTextMessage(channel, number, text);
}

}  // namespace quorvin
