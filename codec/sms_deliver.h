// Reads a received message in PDU mode: one line of a PDU-mode listing, the
// hexadecimal SMS-DELIVER of 3GPP TS 23.040 with the service-centre address
// in front, decoded after 23.038.
//   +CMGL: 2,0,,39
//   07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

enum class SmsCoding {
    Gsm7,      // the 7-bit default alphabet (with a national shift table, if announced)
    Ucs2,      // UTF-16 (surrogate pairs joined)
    EightBit,  // data: the text holds the octets in hexadecimal
};

// One part of a concatenated message: the sender's reference (8 or 16 bits),
// how many parts there are and which one this is (both from 1).
struct ConcatPart {
    int reference = 0;
    int total = 0;
    int sequence = 0;
    bool operator==(const ConcatPart&) const = default;
};

// A user-data length that says less than the data holds (a sender's length
// octet that wrapped past 255: 300 characters declared as 44). Both counts
// are in the length's own unit: characters (septets) for 7-bit text, octets
// otherwise, the header included.
struct LengthMismatch {
    int declared = 0;
    int found = 0;
    bool operator==(const LengthMismatch&) const = default;
};

struct SmsDeliver {
    QString sender;     // "+34600111222", "600111222", or a name such as "Movistar"
    std::string stamp;  // as a text-mode modem prints it: "24/03/15,10:22:05+04"
    QString text;
    SmsCoding coding = SmsCoding::Gsm7;
    std::optional<ConcatPart> part;  // absent for a message in one piece
    // Set when the data holds more than the declared length: `text` is then
    // read from the whole data, never cut at the declared length.
    std::optional<LengthMismatch> lengthMismatch;
    bool operator==(const SmsDeliver&) const = default;
};

// Decodes one PDU line (hex digits of either case; blanks and control bytes
// at both ends ignored). std::nullopt for anything that is not a whole
// SMS-DELIVER: bad hex, a field cut short, another message type. User data
// beyond the declared length is read too, and said (lengthMismatch).
std::optional<SmsDeliver> decodeSmsDeliver(std::string_view hexLine);

// Reads an SMS-SUBMIT line as written for AT+CMGS (for the traffic log):
// `sender` holds the destination, `stamp` is empty.
std::optional<SmsDeliver> decodeSmsSubmit(std::string_view hexLine);

// The service-centre time stamp's seven swapped semi-octet pairs as text
// mode prints them: yy/MM/dd,hh:mm:ss then the zone in quarter hours with
// its sign ("+04", "-12"). A digit out of range is shown in hexadecimal.
std::string formatServiceCentreStamp(const std::uint8_t (&octets)[7]);

}  // namespace quorvin
