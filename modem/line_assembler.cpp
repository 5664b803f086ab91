#include "modem/line_assembler.h"

#include <cstring>

namespace quorvin {

LineAssembler::Event LineAssembler::feed(char c) {
    if (c != '\r' && c != '\n') {
        if (RxLen_ >= kMaxLineBytes) return Event::None;
        RxLine_[RxLen_++] = c;
        if (RxLen_ == 2 && RxLine_[0] == '>' && RxLine_[1] == ' ') {
            RxLen_ = 0;
            return Event::Prompt;
        }
        return Event::None;
    }
    if (RxLen_ == 0) return Event::None;
    const auto held = static_cast<size_t>(RxLen_);
    const void* nul = std::memchr(RxLine_.data(), 0, held);
    const size_t textLen = nul ? static_cast<size_t>(static_cast<const char*>(nul) - RxLine_.data()) : held;
    line_ = std::string_view(RxLine_.data(), textLen);
    RxLen_ = 0;
    return Event::Line;
}

}  // namespace quorvin
