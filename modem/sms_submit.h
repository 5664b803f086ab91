// Text-mode submission of one short message: "AT+CMGF=1", then
// AT+CMGS="<number>", which must end with the "> " prompt, then the body
// followed by Ctrl-Z (byte 26) without CR LF.
#pragma once

#include <string_view>

#include "modem/channel.h"
#include "modem/traffic_view.h"

namespace quorvin {

constexpr char kCtrlZ = 26;

// Runs the three exchanges. The number and the text go out byte for byte.
// Returns true only when the body exchange ended with SendResult::Ok; the
// body is not written unless the number command ended with Ok and the prompt.
// After a failed number command or body the modem is taken out of text entry.
bool submitTextMessage(CommandChannel& channel, std::string_view number, std::string_view text);

// Announces the message in the traffic log ("SMS: TO=<number>" and
// "MSG: <text>", fuchsia), then submits it. The panel and scripts send this way.
bool announceAndSubmit(CommandChannel& channel, TrafficView& log, std::string_view number,
                       std::string_view text);

}  // namespace quorvin
