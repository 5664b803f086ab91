// What a message decoded from a PDU becomes in the log and for the forwarding
// program. The log keeps Windows-1252 and the line structure a text-mode
// listing gives (a GSM 7-bit message logs the same bytes in both modes); a
// character Windows-1252 lacks is written in its visible code-point form
// ("<U+2192>", see toCp1252Visible); the forwarding program gets the exact
// text in UTF-8.
#pragma once

#include <QString>
#include <string>

#include "codec/sms_deliver.h"

namespace quorvin {

// Marks 8-bit data in the log, before its octets in hexadecimal.
inline constexpr char kEightBitMark[] = "[datos de 8 bits] ";

// The body lines of `text` as the receive path would capture them in text
// mode: split at CR LF, CR or LF, empty lines left out, joined by CR LF.
QString textModeLines(const QString& text);

// The log body (Windows-1252 bytes) of a received text in `coding`.
std::string logBodyOf(const QString& text, SmsCoding coding);

}  // namespace quorvin
