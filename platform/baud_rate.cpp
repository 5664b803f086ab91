#include "platform/baud_rate.h"

#include "platform/text.h"

namespace quorvin {
namespace {

constexpr int kCustomRate = 9600;

bool inList(BaudRate rate) { return rate >= brCustom && rate <= br256000; }

}  // namespace

BaudRate strToBaudRate(std::string_view text) {
    // The texts are digits and ASCII letters, so the Windows-1252 mapping
    // ignores exactly ASCII letter case here.
    const std::string lowered = lowerCp1252(text);
    for (size_t i = 0; i < kBaudRateTexts.size(); ++i)
        if (lowerCp1252(kBaudRateTexts[i]) == lowered) return static_cast<BaudRate>(i);
    return br9600;
}

std::string_view baudRateToStr(BaudRate rate) {
    return inList(rate) ? kBaudRateTexts[rate] : std::string_view();
}

int baudRateValue(BaudRate rate) {
    if (!inList(rate) || rate == brCustom) return kCustomRate;
    return readDecimal(kBaudRateTexts[rate]);
}

}  // namespace quorvin
