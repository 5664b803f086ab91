#include "modem/receive_path.h"

namespace quorvin {

void ReceivePath::feed(std::string_view bytes) {
    for (char c : bytes) {
        // Capture changes only at a line's end, so this holds for the whole
        // line, however its bytes arrive.
        switch (assembler_.feed(c, !capture_.smsCapturing())) {
            case LineAssembler::Event::None:
                break;
            case LineAssembler::Event::Prompt:
                replies_.trackPrompt();
                break;
            case LineAssembler::Event::Line:
                handleAssembledLine(assembler_.line(), assembler_.lineEndsBefore(),
                                    assembler_.receivedBytes());
                break;
        }
    }
}

void ReceivePath::handleLine(std::string_view line) { handleAssembledLine(line, 2, -1); }

void ReceivePath::handleAssembledLine(std::string_view line, int lineEnds, int bytes) {
    // Decided before the capture sees the line: a line that ends a message
    // is a response, and goes to the watch after the message is handed over.
    const bool text = capture_.isMessageText(line, lineEnds);
    const bool tracked = capture_.handleLine(line, lineEnds, bytes);
    if (!text) storage_.handleLine(line);
    if (tracked) replies_.trackReply(line, log_, text);
}

void ReceivePath::restartLink() {
    assembler_.discardPartialLine();
    capture_.linkRestarted();
}

}  // namespace quorvin
