// Text-mode submission of one short message: "AT+CMGF=1", then
// AT+CMGS="<number>", which must end with the "> " prompt, then the body
// followed by Ctrl-Z (byte 26) without CR LF.
#pragma once

#include <string_view>

#include "modem/channel.h"

namespace quorvin {

constexpr char kCtrlZ = 26;

// Runs the three exchanges. The number and the text go out byte for byte.
// Returns true only when the body exchange ended with SendOk; the body is not
// written unless the number command ended with SendOk and the prompt.
bool submitTextMessage(CommandChannel& channel, std::string_view number, std::string_view text);

}  // namespace quorvin
