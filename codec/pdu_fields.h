// The field encodings that SMS PDUs (3GPP TS 23.040) are made of: octets as
// hexadecimal text, septets packed into octets, and addresses as swapped
// semi-octets. Shared by the decoder of received messages and the encoder of
// messages we send.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

using Octets = std::vector<std::uint8_t>;

// "07913406" -> {0x07, 0x91, 0x34, 0x06}; either case. std::nullopt for an odd
// count or any other character.
std::optional<Octets> octetsFromHex(std::string_view hex);
// Upper-case hexadecimal, two digits an octet.
std::string hexFromOctets(std::span<const std::uint8_t> octets);

// `count` septets from `packed`, after `fillBits` (0 to 6) bits of padding
// at the start (the bits a user-data header leaves over). std::nullopt when
// `packed` is too short.
std::optional<Octets> unpackSeptets(std::span<const std::uint8_t> packed, int fillBits, std::size_t count);
// Septets packed into octets after `fillBits` zero bits.
Octets packSeptets(std::span<const std::uint8_t> septets, int fillBits);

// Type-of-address octets (23.040 9.1.2.5).
constexpr std::uint8_t kInternationalAddress = 0x91;
constexpr std::uint8_t kUnknownAddress = 0x81;
constexpr std::uint8_t kAlphanumericAddress = 0x50;  // type-of-number bits only

// An address field as read from a PDU: its text and how many octets it took.
struct AddressField {
    QString text;
    std::size_t octets = 0;
};
// Reads an address field (length in semi-octets, type, value) at the start of
// `field`: an international number gets a '+', an alphanumeric one is read as
// packed septets. std::nullopt when the field runs past the end.
std::optional<AddressField> readAddress(std::span<const std::uint8_t> field);
// Writes a destination number as an address field: a leading '+' makes it
// international. std::nullopt when the number is empty or holds anything but
// digits, '*' and '#' after that '+'.
std::optional<Octets> writeNumberAddress(std::string_view number);

}  // namespace quorvin
