// Submission of one message. Text mode: "AT+CMGF=1", then
// AT+CMGS="<number>", which must end with the "> " prompt, then the body
// followed by Ctrl-Z (byte 26) without CR LF. PDU mode: "AT+CMGF=0", then for
// each part of the message AT+CMGS=<length>, the prompt, and the part's
// SMS-SUBMIT PDU in hexadecimal followed by Ctrl-Z.
#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

#include "modem/channel.h"
#include "modem/traffic_view.h"

namespace quorvin {

// How messages go to and come from the modem: the settings' MODEM\Format.
enum class MessageFormat { Text, Pdu };

// Runs the three exchanges. The number and the text go out byte for byte.
// Returns true only when the body exchange ended with SendResult::Ok; the
// body is not written unless the number command ended with Ok and the prompt.
// After a failed number command or body the modem is taken out of text entry.
// `askReport`: the message asks for a status report; the first octet of
// AT+CSMP says so for this message (the modem's own, asked with AT+CSMP?,
// with the request bit), and what the modem had is set again afterwards
// (AT+CSMP=17,167,0,0, the standard's default, when it would not say).
// `setMode` false: the caller knows the modem is in the right mode and
// AT+CMGF is not sent (the same holds for every function below).
bool submitTextMessage(CommandChannel& channel, std::string_view number, std::string_view text,
                       bool askReport = false, bool setMode = true);

// Sends `text` as SMS-SUBMIT PDUs (GSM 7-bit or UCS2, in parts when long),
// each part under the same prompt, escape and result rules as a text-mode
// body. Stops at the first part that fails. True only when every part was
// accepted. `reference` marks the parts of a long message; `askReport` sets
// each part's status-report request.
bool submitPduMessage(CommandChannel& channel, std::string_view number, const QString& text,
                      std::uint8_t reference, bool askReport = false, bool setMode = true);

// Announces the message in the traffic log ("SMS: TO=<number>" and
// "MSG: <text>", fuchsia), then submits it. The panel and scripts send this way.
bool announceAndSubmit(CommandChannel& channel, TrafficView& log, std::string_view number,
                       std::string_view text, bool askReport = false, bool setMode = true);

// The same for a text typed or read as Unicode, in `format`. In text mode a
// text with characters Windows-1252 lacks is refused (a red line names them)
// and nothing is sent; in PDU mode every character goes. A number that PDU
// mode cannot write is refused likewise. One outcome for the whole message.
bool announceAndSubmit(CommandChannel& channel, TrafficView& log, MessageFormat format,
                       std::string_view number, const QString& text, bool askReport = false,
                       bool setMode = true);

// Why a text cannot go in text mode, in Spanish; empty when it can.
QString textModeRefusal(const QString& text);

// Runs one submission of a message that has no file of its own (the command
// panel, a script): `submit` sends it through the channel it is given,
// asking for a status report or not. The station's wrapper asks when its
// setting says so and records the message for its report; without one the
// message is sent on `channel` without asking. `number` and `utf8Text` are
// what the record keeps. True when it was sent.
using SubmitWrapper =
    std::function<bool(const std::string& number, const std::string& utf8Text,
                       const std::function<bool(CommandChannel& channel, bool askReport)>& submit)>;
bool submitWrapped(const SubmitWrapper& wrapper, CommandChannel& channel, const std::string& number,
                   const std::string& utf8Text, const std::function<bool(CommandChannel&, bool)>& submit);

}  // namespace quorvin
