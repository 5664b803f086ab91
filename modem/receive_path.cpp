#include "modem/receive_path.h"

namespace quorvin {

void ReceivePath::feed(std::string_view bytes) {
    for (char c : bytes) {
        // Capture changes only at a line's end, so this holds for the whole
        // line, however its bytes arrive.
        switch (assembler_.feed(c, !capture_.SmsCapturing())) {
            case LineAssembler::Event::None:
                break;
            case LineAssembler::Event::Prompt:
                replies_.trackPrompt();
                break;
            case LineAssembler::Event::Line: {
                const std::string_view line = assembler_.line();
                if (!capture_.handleLine(line)) break;
                replies_.trackReply(line, log_);
                break;
            }
        }
    }
}

void ReceivePath::restartLink() {
    assembler_.discardPartialLine();
    capture_.linkRestarted();
}

}  // namespace quorvin
