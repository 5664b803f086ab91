/*
 * Converts the building blocks of a PDU between their packed form and plain values: hexadecimal
 * text, 7-bit characters and address fields. The conversions keep no state, and readers check the
 * size of their input before they index it. Reading an address joins several steps, since a
 * sender's name is unpacked to septets and then decoded to text, while a number is read digit by
 * digit.
 */
#include "codec/pdu_fields.h"

#include "codec/gsm_alphabet.h"

namespace quorvin {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The semi-octet digits of a number field (23.040 9.1.2.3); 'a' to 'c' for
// the three values the table leaves to other uses.
constexpr char kSemiOctetDigits[] = "0123456789*#abc";

}  // namespace

std::optional<Octets> octetsFromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    // Empty input passes and gives an empty result, not std::nullopt, so callers that need a first
    // octet must test for it.
    Octets octets;
    octets.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        octets.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return octets;
}

std::string hexFromOctets(std::span<const std::uint8_t> octets) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(octets.size() * 2);
    for (const std::uint8_t o : octets) {
        hex.push_back(kDigits[o >> 4]);
        hex.push_back(kDigits[o & 0x0F]);
    }
    return hex;
}

std::optional<Octets> unpackSeptets(std::span<const std::uint8_t> packed, int fillBits, std::size_t count) {
    // Rounds the needed bits up to whole octets: 10 septets without fill need (70 + 7) / 8 = 9.
    // The reads below rely on this check for their bounds.
    if ((static_cast<std::size_t>(fillBits) + count * 7 + 7) / 8 > packed.size()) return std::nullopt;
    Octets septets;
    septets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = static_cast<std::size_t>(fillBits) + i * 7;
        const std::size_t at = bit / 8;
        const unsigned shift = bit % 8;
        unsigned value = packed[at] >> shift;
        // A septet that starts at bit 0 or 1 lies within one octet. From bit 2 on its top bits are
        // in the next octet, and reading that one in the other cases could pass the end.
        if (shift > 1) value |= static_cast<unsigned>(packed[at + 1]) << (8 - shift);
        septets.push_back(static_cast<std::uint8_t>(value & 0x7F));
    }
    return septets;
}

// Places the septets from the lowest bit up, the reverse of unpackSeptets: 0x68, 0x69 become 0xE8,
// 0x34. The octets start at zero because the values are merged in with OR, which also leaves the
// fill and the trailing bits zero.
Octets packSeptets(std::span<const std::uint8_t> septets, int fillBits) {
    Octets packed((static_cast<std::size_t>(fillBits) + septets.size() * 7 + 7) / 8, 0);
    for (std::size_t i = 0; i < septets.size(); ++i) {
        const std::size_t bit = static_cast<std::size_t>(fillBits) + i * 7;
        const unsigned value = septets[i] & 0x7Fu;
        packed[bit / 8] |= static_cast<std::uint8_t>(value << (bit % 8));
        if (bit % 8 > 1) packed[bit / 8 + 1] |= static_cast<std::uint8_t>(value >> (8 - bit % 8));
    }
    return packed;
}

std::optional<AddressField> readAddress(std::span<const std::uint8_t> field) {
    if (field.size() < 2) return std::nullopt;
    const std::size_t semiOctets = field[0];
    const std::uint8_t type = field[1];
    // An odd count still takes a whole last octet: 11 digits take 6, so the field is 8 octets long
    // with its length and type.
    const std::size_t valueOctets = (semiOctets + 1) / 2;
    if (field.size() < 2 + valueOctets) return std::nullopt;
    const auto value = field.subspan(2, valueOctets);
    AddressField address{{}, 2 + valueOctets};
    if ((type & 0x70) == kAlphanumericAddress) {
        // Up to 11 characters in packed septets; the length counts the
        // semi-octets they take.
        if (const auto septets = unpackSeptets(value, 0, semiOctets * 4 / 7))
            address.text = decodeGsmSeptets(*septets);
        return address;
    }
    // Compares only the type-of-number bits, so the numbering plan in the low four bits does not
    // matter.
    if ((type & 0x70) == (kInternationalAddress & 0x70)) address.text += QLatin1Char('+');
    for (std::size_t i = 0; i < semiOctets; ++i) {
        // The first digit of each pair is in the low half: 0x43 reads "34".
        const unsigned digit = i % 2 == 0 ? value[i / 2] & 0x0F : value[i / 2] >> 4;
        if (digit == 0x0F) continue;  // the filler of an odd count
        address.text += QLatin1Char(kSemiOctetDigits[digit]);
    }
    return address;
}

// "+34600" becomes 05 91 43 06 F0. The length counts digits, without the '+' and the filler.
std::optional<Octets> writeNumberAddress(std::string_view number) {
    const bool international = number.starts_with('+');
    if (international) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    Octets field{static_cast<std::uint8_t>(number.size()),
                 international ? kInternationalAddress : kUnknownAddress};
    for (std::size_t i = 0; i < number.size(); ++i) {
        // Only the first 12 entries may be written; 'a' to 'c' are for reading.
        const auto at = std::string_view(kSemiOctetDigits, 12).find(number[i]);
        if (at == std::string_view::npos) return std::nullopt;
        // Each new octet starts with the filler 0xF in its high half. The next digit replaces it,
        // so it remains only after an odd count.
        if (i % 2 == 0)
            field.push_back(static_cast<std::uint8_t>(0xF0 | at));
        else
            field.back() = static_cast<std::uint8_t>((field.back() & 0x0F) | at << 4);
    }
    // More than 20 digits are refused, whatever the characters.
    if (number.size() > 20) return std::nullopt;
    return field;
}

}  // namespace quorvin
