#include "codec/sms_deliver.h"

#include <cstdio>

#include "codec/gsm_alphabet.h"
#include "codec/pdu_fields.h"
#include "platform/text.h"

namespace quorvin {
namespace {

// Information elements of the user-data header (23.040 9.2.3.24) we read.
constexpr std::uint8_t kConcat8 = 0x00;      // reference, parts, this part
constexpr std::uint8_t kConcat16 = 0x08;     // 16-bit reference, parts, this part
constexpr std::uint8_t kSingleShift = 0x24;  // national single-shift table
// A national locking-shift table (0x25) is not among them: the text is read
// in the default alphabet then.

// The alphabet a data coding scheme names (23.038 4). Compressed text cannot
// be read, so it is kept as data; reserved values are read as the default
// alphabet, as 23.038 asks.
SmsCoding codingOf(std::uint8_t dcs) {
    switch (dcs >> 4) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7:
            if (dcs & 0x20) return SmsCoding::EightBit;
            switch ((dcs >> 2) & 0x03) {
                case 1:
                    return SmsCoding::EightBit;
                case 2:
                    return SmsCoding::Ucs2;
                default:
                    return SmsCoding::Gsm7;
            }
        case 0xE:
            return SmsCoding::Ucs2;
        case 0xF:
            return dcs & 0x04 ? SmsCoding::EightBit : SmsCoding::Gsm7;
        default:
            return SmsCoding::Gsm7;
    }
}

struct Header {
    std::optional<ConcatPart> part;
    int singleShift = 0;
};

// The elements of a user-data header; std::nullopt when one runs past its end.
std::optional<Header> readHeader(std::span<const std::uint8_t> header) {
    Header read;
    std::size_t at = 0;
    while (at < header.size()) {
        if (at + 2 > header.size()) return std::nullopt;
        const std::uint8_t id = header[at];
        const std::size_t length = header[at + 1];
        if (at + 2 + length > header.size()) return std::nullopt;
        const auto data = header.subspan(at + 2, length);
        at += 2 + length;
        std::optional<ConcatPart> part;
        if (id == kConcat8 && length == 3) part = ConcatPart{data[0], data[1], data[2]};
        if (id == kConcat16 && length == 4) part = ConcatPart{data[0] << 8 | data[1], data[2], data[3]};
        // A part numbered 0 or beyond the count is to be read as if the
        // element were not there (23.040 9.2.3.24.1).
        if (part && part->total > 0 && part->sequence > 0 && part->sequence <= part->total) read.part = part;
        if (id == kSingleShift && length == 1) read.singleShift = data[0];
    }
    return read;
}

QString ucs2Text(std::span<const std::uint8_t> octets) {
    QString text;
    text.reserve(static_cast<qsizetype>(octets.size() / 2));
    for (std::size_t i = 0; i + 1 < octets.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(octets[i] << 8 | octets[i + 1])));
    // Some senders cut the last character in half: what is left shows as the
    // replacement character rather than vanish.
    if (octets.size() % 2 != 0) text.append(QChar(QChar::ReplacementCharacter));
    return text;
}

}  // namespace

std::string formatServiceCentreStamp(const std::uint8_t (&o)[7]) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto pair = [](std::uint8_t octet) { return std::string{kDigits[octet & 0x0F], kDigits[octet >> 4]}; };
    // The zone: quarter hours, tens digit in the low semi-octet whose bit 3
    // is the sign.
    const std::uint8_t zone = o[6];
    const int quarters = (zone & 0x07) * 10 + (zone >> 4);
    char zoneText[8];
    std::snprintf(zoneText, sizeof zoneText, "%c%02d", zone & 0x08 ? '-' : '+', quarters);
    return pair(o[0]) + '/' + pair(o[1]) + '/' + pair(o[2]) + ',' + pair(o[3]) + ':' + pair(o[4]) + ':' +
           pair(o[5]) + zoneText;
}

namespace {

// Reads the user data that follows the coding scheme: `length` is the
// user-data length, `data` what follows it. False when it is cut short or its
// header is broken.
bool readUserData(std::size_t length, std::span<const std::uint8_t> data, bool hasHeader,
                  SmsDeliver& message) {
    const bool sevenBit = message.coding == SmsCoding::Gsm7;
    std::size_t dataOctets = sevenBit ? (length * 7 + 7) / 8 : length;
    if (data.size() < dataOctets) return false;
    if (data.size() > dataOctets) {
        // More data than declared: the length octet wrapped or lies. The text
        // is read from all of it, so that nothing the network carried is
        // dropped without a word.
        const std::size_t found = sevenBit ? data.size() * 8 / 7 : data.size();
        message.lengthMismatch = LengthMismatch{static_cast<int>(length), static_cast<int>(found)};
        length = found;
        dataOctets = data.size();
    }
    std::size_t headerOctets = 0;
    Header header;
    if (hasHeader) {
        if (dataOctets < 1 || data[0] + 1u > dataOctets) return false;
        headerOctets = data[0] + 1u;
        const auto read = readHeader(data.subspan(1, headerOctets - 1));
        if (!read) return false;
        header = *read;
        message.part = header.part;
    }
    switch (message.coding) {
        case SmsCoding::Gsm7: {
            // The text starts at the first septet boundary after the header.
            const std::size_t headerSeptets = (headerOctets * 8 + 6) / 7;
            if (headerSeptets > length) return false;
            const int fill = static_cast<int>(headerSeptets * 7 - headerOctets * 8);
            auto septets = unpackSeptets(data.subspan(headerOctets), fill, length - headerSeptets);
            if (!septets) return false;
            // Counted from the data, the last septet may be the padding of
            // the last octet (zero bits), not a character.
            if (message.lengthMismatch && !septets->empty() && septets->back() == 0 &&
                ((length - 1) * 7 + 7) / 8 == dataOctets) {
                septets->pop_back();
                message.lengthMismatch->found = static_cast<int>(--length);
            }
            message.text = decodeGsmSeptets(*septets, header.singleShift);
            return true;
        }
        case SmsCoding::Ucs2:
            message.text = ucs2Text(data.subspan(headerOctets, dataOctets - headerOctets));
            return true;
        case SmsCoding::EightBit:
            message.text =
                QString::fromLatin1(hexFromOctets(data.subspan(headerOctets, dataOctets - headerOctets)));
            return true;
    }
    return false;
}

// The octets of a PDU line after the service-centre address, when it holds
// more than that.
std::optional<Octets> tpduOf(std::string_view hexLine) {
    auto pdu = octetsFromHex(trimControl(hexLine));
    if (!pdu || pdu->empty()) return std::nullopt;
    const std::size_t smscOctets = (*pdu)[0];
    if (pdu->size() < 1 + smscOctets + 1) return std::nullopt;
    pdu->erase(pdu->begin(), pdu->begin() + static_cast<std::ptrdiff_t>(1 + smscOctets));
    return pdu;
}

}  // namespace

std::optional<SmsDeliver> decodeSmsDeliver(std::string_view hexLine) {
    const auto tpdu = tpduOf(hexLine);
    if (!tpdu) return std::nullopt;
    std::span<const std::uint8_t> rest(*tpdu);
    const std::uint8_t first = rest[0];
    if ((first & 0x03) != 0) return std::nullopt;  // not an SMS-DELIVER
    const auto sender = readAddress(rest.subspan(1));
    if (!sender) return std::nullopt;
    rest = rest.subspan(1 + sender->octets);
    // protocol identifier, coding scheme, stamp (7), user-data length
    if (rest.size() < 10) return std::nullopt;
    SmsDeliver message;
    message.sender = sender->text;
    message.coding = codingOf(rest[1]);
    std::uint8_t stamp[7];
    std::copy_n(rest.begin() + 2, 7, stamp);
    message.stamp = formatServiceCentreStamp(stamp);
    if (!readUserData(rest[9], rest.subspan(10), first & 0x40, message)) return std::nullopt;
    return message;
}

std::optional<SmsDeliver> decodeSmsSubmit(std::string_view hexLine) {
    const auto tpdu = tpduOf(hexLine);
    if (!tpdu) return std::nullopt;
    std::span<const std::uint8_t> rest(*tpdu);
    const std::uint8_t first = rest[0];
    if ((first & 0x03) != 0x01 || rest.size() < 2) return std::nullopt;  // not an SMS-SUBMIT
    const auto destination = readAddress(rest.subspan(2));               // after the reference
    if (!destination) return std::nullopt;
    rest = rest.subspan(2 + destination->octets);
    // The validity period: none, relative (one octet), or seven octets.
    const std::size_t validity = (first & 0x18) == 0 ? 0 : (first & 0x18) == 0x10 ? 1 : 7;
    // protocol identifier, coding scheme, validity, user-data length
    if (rest.size() < 3 + validity) return std::nullopt;
    SmsDeliver message;
    message.sender = destination->text;
    message.coding = codingOf(rest[1]);
    if (!readUserData(rest[2 + validity], rest.subspan(3 + validity), first & 0x40, message))
        return std::nullopt;
    return message;
}

}  // namespace quorvin
