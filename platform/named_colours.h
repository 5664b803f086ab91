// The colours the program names, as 0xRRGGBB. The window paints its log lines
// with them; the traffic record keeps each line's colour, with or without a
// window, so both take them from here.
#pragma once

#include <cstdint>

namespace quorvin::rgb {

inline constexpr std::uint32_t kGreen = 0x008000;
inline constexpr std::uint32_t kTeal = 0x008080;
inline constexpr std::uint32_t kRed = 0xFF0000;
inline constexpr std::uint32_t kFuchsia = 0xFF00FF;
inline constexpr std::uint32_t kYellow = 0xFFFF00;
inline constexpr std::uint32_t kLime = 0x00FF00;
inline constexpr std::uint32_t kNavy = 0x000080;
// The log's own text colour (the default palette's), for lines without one.
inline constexpr std::uint32_t kBlack = 0x000000;

}  // namespace quorvin::rgb
