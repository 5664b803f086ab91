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
    if (channel.SendAndWait(open, kLoggedCommand) != SendResult::Ok || !channel.PromptSeen()) return false;

    std::string body(text);
    body.push_back(kCtrlZ);
    return channel.SendAndWait(
               body, {.logReplies = true, .appendCrLf = false, .timeoutMs = kMessageBodyTimeoutMs}) ==
           SendResult::Ok;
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
