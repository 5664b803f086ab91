// Builds the SMS-SUBMIT PDUs (3GPP TS 23.040) that send a text in PDU mode:
// the GSM 7-bit default alphabet when every character is in it or its
// extension table, UCS2 otherwise; a text too long for one message goes as
// concatenated parts, each with a user-data header carrying an 8-bit
// reference, the number of parts and its own number.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/sms_deliver.h"

namespace quorvin {

// One AT+CMGS=<tpduLength>, then `hex` at the prompt.
struct SubmitPdu {
    std::string hex;     // upper-case, starting with "00": the modem's own service centre
    int tpduLength = 0;  // octets after the service-centre field
    bool operator==(const SubmitPdu&) const = default;
};

// How a text goes out: its coding and the number of messages it takes.
struct SubmitPlan {
    SmsCoding coding = SmsCoding::Gsm7;
    int parts = 1;
};

// At most this many parts a message: the header counts them in one octet.
constexpr int kMaxParts = 255;

SubmitPlan planSubmit(const QString& text);

// How `text` will go in PDU mode, for the operator, in Spanish: empty for one
// message in the 7-bit alphabet; otherwise "Se enviará en Unicode (UCS2)",
// "Se enviará en 3 partes" or both, with the characters a part takes.
QString submitPlanNote(const QString& text);

// The PDUs of `text` to `number` ('+' then digits for an international
// number; digits, '*' and '#'). `reference` marks the parts of this message;
// give each long message another. `askReport` sets the status-report
// request in every part. std::nullopt when the number cannot be written in a
// PDU or the text needs more than kMaxParts parts.
std::optional<std::vector<SubmitPdu>> encodeSmsSubmit(std::string_view number, const QString& text,
                                                      std::uint8_t reference, bool askReport = false);

}  // namespace quorvin
