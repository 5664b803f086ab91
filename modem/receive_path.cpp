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
            case LineAssembler::Event::Line:
                handleLine(assembler_.line());
                break;
        }
    }
}

void ReceivePath::handleLine(std::string_view line) {
    // Decided before the capture sees the line: a line that ends a message
    // is a response, and goes to the watch after the message is handed over.
    const bool text = capture_.isMessageText(line);
    const bool tracked = capture_.handleLine(line);
    if (!text) storage_.handleLine(line);
    if (tracked) replies_.trackReply(line, log_);
}

void ReceivePath::restartLink() {
    assembler_.discardPartialLine();
    capture_.linkRestarted();
}

}  // namespace quorvin
