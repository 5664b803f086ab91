// SMS-DELIVER PDUs as a network hands them to a modem, for the simulated
// modem's PDU mode and for tests: a number or a name as sender, the stamp in
// text-mode form, GSM 7-bit text when every character fits and UCS2
// otherwise (or UCS2 on request, as phones send accented text), and long
// texts in concatenated parts.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace modemsim {

struct DeliverPart {
    int reference = 0;
    int total = 0;
    int sequence = 0;
    bool sixteenBitReference = false;
};

struct DeliverSpec {
    // '+' and digits, or digits: a number; anything else: an alphanumeric
    // sender (at most 11 characters of the GSM 7-bit alphabet).
    std::string sender;
    std::string stamp;  // "24/03/15,10:22:05+04"
    QString text;
    bool ucs2 = false;  // UCS2 even when the text would fit the 7-bit alphabet
    std::optional<DeliverPart> part;
};

// The PDU in hexadecimal, upper case, with a service-centre address in front.
std::string deliverPdu(const DeliverSpec& spec);

// What a text-mode listing shows as the message's body (3GPP TS 27.005): the
// text in Windows-1252 for a 7-bit message without a header; otherwise (UCS2,
// or a header such as a concatenation one) the user data, header included,
// as hexadecimal digits.
std::string textModeBody(const DeliverSpec& spec);

// The text cut into parts as a phone would cut it (153 septets or 67 UCS2
// units each), each part's PDU with its header; a text that fits one message
// (160 septets, 70 units) is one PDU without a header. The same as the specs
// the PDUs are made from.
std::vector<DeliverSpec> concatenatedSpecs(const std::string& sender, const std::string& stamp,
                                           const QString& text, int reference, bool ucs2 = false);
std::vector<std::string> deliverConcatenated(const std::string& sender, const std::string& stamp,
                                             const QString& text, int reference, bool ucs2 = false);

}  // namespace modemsim
