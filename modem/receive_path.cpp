#include "modem/receive_path.h"

#include "platform/text.h"

namespace quorvin {

bool isFinalLine(std::string_view line) {
    for (const auto& f : kFinalLines)
        if (line == f.text) return true;
    return false;
}

void trackPrompt(ExchangeState& state) {
    if (!state.AwaitingReply || !state.PromptExpected) {
        state.EscapeRequested = true;
        return;
    }
    state.FirstReply = std::string(kPromptReply);
    state.PromptSeen = true;
    state.AwaitingReply = false;
}

void trackReply(ExchangeState& state, std::string_view line, TrafficView& log) {
    if (!state.AwaitingReply) return;
    // The echo of the command, in any letter case; PendingCmd is cleared by it,
    // so at most one echo is dropped per command.
    if (equalsIgnoreCaseCp1252(line, state.PendingCmd)) {
        state.PendingCmd.clear();
    } else {
        if (state.FirstReply.empty()) state.FirstReply = std::string(line);
        if (state.LogReplies) {
            std::string shown = "RX: ";
            shown.append(line);
            log.addTrafficLine(shown, line == "ERROR" ? LogColour::Failure : LogColour::Reply);
        }
    }
    if (isFinalLine(line)) state.AwaitingReply = false;
}

void ReceivePath::feed(std::string_view bytes) {
    for (char c : bytes) {
        switch (assembler_.feed(c)) {
            case LineAssembler::Event::None:
                break;
            case LineAssembler::Event::Prompt:
                trackPrompt(state_);
                break;
            case LineAssembler::Event::Line: {
                const std::string_view line = assembler_.line();
                if (!capture_.handleLine(line)) break;
                trackReply(state_, line, log_);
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
