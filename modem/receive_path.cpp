#include "modem/receive_path.h"

#include "modem/responses.h"
#include "platform/text.h"

namespace quorvin {
namespace {

// The final lines compared whole, byte for byte.
constexpr std::string_view kFinalLines[] = {"OK", "ERROR"};

}  // namespace

bool isFinalLine(std::string_view line) {
    for (std::string_view f : kFinalLines)
        if (line == f) return true;
    return isExtendedError(line);
}

void beginExchange(ExchangeState& state, std::string_view command, const SendOptions& options) {
    // A message body goes out with the Ctrl-Z that ends it; a modem with its
    // echo on shows the text alone, and that echo is no reply (the reply is
    // "+CMGS: <reference>").
    if (options.textEntry && !options.appendCrLf && command.ends_with(kCtrlZ)) command.remove_suffix(1);
    state.PendingCmd = command;
    state.FirstReply.clear();
    state.LastReply.clear();
    state.LogReplies = options.logReplies;
    state.AwaitingReply = true;
    state.PromptSeen = false;
    state.PromptExpected = options.textEntry;
    state.ExtendedError = false;
}

SendResult endExchange(ExchangeState& state) {
    const bool ended = !state.AwaitingReply;
    state.PendingCmd.clear();
    state.AwaitingReply = false;
    state.LogReplies = false;
    if (!ended) return SendResult::Timeout;
    state.LastReply = state.FirstReply;
    return state.LastReply == "ERROR" || state.ExtendedError ? SendResult::Error : SendResult::Ok;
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
            const bool failure = line == "ERROR" || isExtendedError(line);
            log.addTrafficLine(shown, failure ? LogColour::Failure : LogColour::Reply);
        }
    }
    if (isFinalLine(line)) {
        state.AwaitingReply = false;
        // Whatever came first: the modem has refused the command.
        state.ExtendedError = isExtendedError(line);
    }
}

void ReceivePath::feed(std::string_view bytes) {
    for (char c : bytes) {
        // Capture changes only at a line's end, so this holds for the whole
        // line, however its bytes arrive.
        switch (assembler_.feed(c, !capture_.SmsCapturing())) {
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
