#include "modem/line_assembler.h"

namespace quorvin {

LineAssembler::Event LineAssembler::feed(char c, bool promptExpected) {
    // A NUL is noise on the line, not text: some modems send one inside a
    // listing line, and taking it as the end of the text lost the rest.
    if (c == '\0') return Event::None;
    if (c != '\r' && c != '\n') {
        if (RxLen_ == 0 && dropped_ == 0) nextEndsBefore_ = ends_;
        if (RxLen_ >= kMaxLineBytes) {
            ++dropped_;
            return Event::None;
        }
        RxLine_[RxLen_++] = c;
        if (promptExpected && RxLen_ == 2 && RxLine_[0] == '>' && RxLine_[1] == ' ') {
            RxLen_ = 0;
            return Event::Prompt;
        }
        return Event::None;
    }
    if (RxLen_ == 0) {
        ++ends_;
        return Event::None;
    }
    line_ = std::string_view(RxLine_.data(), static_cast<size_t>(RxLen_));
    endsBefore_ = nextEndsBefore_;
    received_ = RxLen_ + dropped_;
    RxLen_ = 0;
    dropped_ = 0;
    ends_ = 1;
    return Event::Line;
}

}  // namespace quorvin
