#include "modem/reply_tracker.h"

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

void ReplyTracker::beginExchange(std::string_view command, const SendOptions& options) {
    // A message body goes out with the Ctrl-Z that ends it; a modem with its
    // echo on shows the text alone, and that echo is no reply (the reply is
    // "+CMGS: <reference>").
    if (options.textEntry && !options.appendCrLf && command.ends_with(kCtrlZ)) command.remove_suffix(1);
    pendingCmd_ = command;
    firstReply_.clear();
    lastReply_.clear();
    final_.clear();
    lines_.clear();
    firstAnswer_.clear();
    linesSeen_ = 0;
    logReplies_ = options.logReplies;
    awaitingReply_ = true;
    promptSeen_ = false;
    promptExpected_ = options.textEntry;
    extendedError_ = false;
}

Answer ReplyTracker::endExchange() {
    const bool ended = !awaitingReply_;
    pendingCmd_.clear();
    awaitingReply_ = false;
    logReplies_ = false;
    Answer answer;
    answer.lines = std::move(lines_);
    lines_.clear();
    if (!ended) return answer;
    lastReply_ = firstReply_;
    // An announcement that came first is nobody's reply: "+CMTI:" then
    // "ERROR" is a refusal.
    answer.result = firstAnswer_ == "ERROR" || extendedError_ ? SendResult::Error : SendResult::Ok;
    answer.finalLine = std::move(final_);
    final_.clear();
    answer.prompt = promptSeen_;
    return answer;
}

void ReplyTracker::trackPrompt() {
    if (!awaitingReply_ || !promptExpected_) {
        escapeRequested_ = true;
        return;
    }
    firstReply_ = std::string(kPromptReply);
    final_ = firstReply_;
    promptSeen_ = true;
    awaitingReply_ = false;
}

void ReplyTracker::trackReply(std::string_view line, TrafficView& log, bool messageText) {
    if (!awaitingReply_) return;
    ++linesSeen_;
    // The echo of the command, in any letter case; the pending command is
    // cleared by it, so at most one echo is dropped per command.
    const bool echo = equalsIgnoreCaseCp1252(line, pendingCmd_);
    if (echo) {
        pendingCmd_.clear();
    } else {
        if (firstReply_.empty()) firstReply_ = std::string(line);
        if (logReplies_) {
            std::string shown = "RX: ";
            shown.append(line);
            const bool failure = line == "ERROR" || isExtendedError(line);
            log.addTrafficLine(shown, failure ? LogColour::Failure : LogColour::Reply);
        }
    }
    const bool final = isFinalLine(line);
    const bool unsolicited = isUnsolicited(line);
    if (!echo && !unsolicited && firstAnswer_.empty()) firstAnswer_ = std::string(line);
    if (!echo && !final && !messageText && !unsolicited) lines_.emplace_back(line);
    if (final) {
        awaitingReply_ = false;
        final_ = line;
        // Whatever came first: the modem has refused the command.
        extendedError_ = isExtendedError(line);
    }
}

}  // namespace quorvin
