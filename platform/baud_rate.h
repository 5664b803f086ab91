// The baud rates the port list offers, in the order of the list: the index of
// an entry is the ordinal of its rate. brCustom runs at the custom rate, 9600.
#pragma once

#include <array>
#include <string_view>

namespace quorvin {

enum BaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
};

inline constexpr std::array<std::string_view, 16> kBaudRateTexts = {
    "Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
    "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000",
};

// The first text of the list equal to `text` ignoring ASCII case; br9600 when none is.
BaudRate strToBaudRate(std::string_view text);
// The list's text of the rate; empty for a value outside the list.
std::string_view baudRateToStr(BaudRate rate);
// Bits per second: the number the text names, 9600 for brCustom and for a
// value outside the list.
int baudRateValue(BaudRate rate);

}  // namespace quorvin
