// Drives the receive path with message capture as its information step, the
// way the main window wires them, with arbitrary modem bytes.
//
// Input layout:
//   byte 0        bit 0: a command is in flight; bit 1: its replies are logged;
//                 bits 2-4: which command (see kCommands)
//   byte 1        how many chunk-size bytes follow (1 to 8)
//   next bytes    chunk sizes, used in turn (1 to 64 bytes each)
//   the rest      the byte stream from the port
//
// Checks, besides the sanitizers: the outcome does not depend on the chunking
// (the same stream fed whole gives the same lines, log and state) nor on NUL
// bytes (the stream without them gives the same too), a logged message has a
// non-empty body and no line of it is a reply that ends a message, a final
// line (an extended error too) always reaches reply tracking and ends the
// command in flight, no other line reaches tracking in the middle of a
// message, the prompt is never taken inside a message body, and the traffic
// log only shows replies of a logged command, failures in red.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "modem/message_capture.h"
#include "modem/receive_path.h"
#include "modem/responses.h"

using namespace quorvin;

namespace {

using quorvin::fuzz::check;
using quorvin::fuzz::fail;

const char* const kCommands[] = {
    "AT", "AT+CMGL=\"REC UNREAD\"", "AT+CSQ", "AT+CPMS?", "AT+CMGS=\"555\"", "", "OK", "at+\xD1",
};

bool isExtendedErrorReply(std::string_view line) {
    return line.starts_with("+CME ERROR:") || line.starts_with("+CMS ERROR:");
}
bool isFinal(std::string_view line) { return line == "OK" || line == "ERROR" || isExtendedErrorReply(line); }

// Everything that comes out of the receive path (its message capture
// included), recorded in one sequence.
class Recorder final : public CaptureSink, public SignalView, public TrafficView {
public:
    std::vector<std::string> events;
    const MessageCapture* capture = nullptr;
    const ReplyTracker* replies = nullptr;
    const StorageWatch* storage = nullptr;

    void showSignalCaption(const std::string& caption) override {
        check(!caption.empty(), "empty signal caption");
        events.push_back("caption " + caption);
    }

    void logReceivedSms(const ReceivedMessage& message) override {
        const std::string& sender = message.sender;
        const std::string& stamp = message.stamp;
        const std::string& body = message.body;
        check(!body.empty(), "message logged with an empty body");
        // A line "OK" or "ERROR" may be text: an entry that gives its text's
        // length (AT+CSDH=1) keeps such lines in the body.
        check(sender.size() <= kListFieldBytes && stamp.size() <= kListFieldBytes, "list field too long",
              sender + "|" + stamp);
        check(sender.find('"') == std::string::npos && stamp.find('"') == std::string::npos,
              "quote left in a list field", sender + "|" + stamp);
        check(body.find('\0') == std::string::npos, "NUL in a body", body);
        events.push_back("sms " + sender + "|" + stamp + "|" + body);
    }

    void addTrafficLine(std::string_view line, LogColour colour) override {
        check(replies->logReplies(), "reply logged for a quiet command", line);
        check(line.starts_with("RX: "), "traffic line without its prefix", line);
        const std::string_view reply = line.substr(4);
        check(reply.size() <= static_cast<size_t>(kMaxLineBytes), "line longer than the assembler holds",
              line);
        check(reply.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
              "line holds a line end or a NUL", line);
        if (isFinal(reply)) {
            check(!capture->smsCapturing(), "capture goes on after a final line", line);
            finalTracked_ = true;
        }
        // Only the entry that opens a message reaches tracking while an unread
        // one is captured; the text of a read entry goes on, as an operator's
        // listing shows it.
        if (capture->smsCapturing() && reply.starts_with("+CMGL:")) readEntry_ = !parseCmglUnread(reply);
        if (capture->smsCapturing() && !readEntry_)
            check(reply.starts_with("+CMGL:"), "a message's text taken as a reply", line);
        check((colour == LogColour::Failure) == (reply == "ERROR" || isExtendedErrorReply(reply)),
              "wrong colour", line);
        check(colour == LogColour::Failure || colour == LogColour::Reply, "not a reply colour", line);
        events.push_back("traffic " + std::string(line));
    }

    void showOutcome(std::string_view) override {}

    // Nothing in the receive path awaits the command again: once a final
    // line reached tracking, the command is over for good.
    void checkState() const {
        if (finalTracked_) check(!replies->awaitingReply(), "command still awaited after a final line");
        if (replies->promptSeen()) {
            check(replies->firstReply() == kPromptReply, "prompt seen but another first reply",
                  replies->firstReply());
            check(!replies->awaitingReply(), "command still awaited after the prompt");
        }
    }

    std::string summary() const {
        std::string s = std::to_string(replies->awaitingReply()) + std::to_string(replies->promptSeen()) +
                        "|" + replies->pendingCommand() + "|" + replies->firstReply() + "|" +
                        std::to_string(capture->smsCapturing()) + "|" +
                        std::to_string(replies->escapeRequested()) +
                        std::to_string(storage->announcedUnknownIndex());
        for (const int index : storage->announcedIndices()) s += "," + std::to_string(index);
        return s;
    }

private:
    bool finalTracked_ = false;
    bool readEntry_ = false;  // the message being captured was listed as read
};

struct Run {
    Run() {
        recorder.capture = &path.capture();
        recorder.replies = &path.replies();
        recorder.storage = &path.storage();
    }
    Recorder recorder;
    ReceivePath path{recorder, recorder};
};

ReplyTracker startState(uint8_t mode) {
    ReplyTracker s;
    if (mode & 1) {
        const std::string_view command = kCommands[(mode >> 2) & 7];
        // As a submission sends its number command: the prompt is its reply.
        s.beginExchange(command,
                        {.logReplies = (mode & 2) != 0, .textEntry = command.starts_with("AT+CMGS=")});
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t sizeCount = std::min<size_t>(data[1] % 8 + 1, size - 2);
    std::vector<size_t> chunks;
    for (size_t i = 0; i < sizeCount; ++i) chunks.push_back(data[2 + i] % 64 + 1);
    if (chunks.empty()) chunks.push_back(1);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + sizeCount, size - 2 - sizeCount);

    Run chunked;
    chunked.path.replies() = startState(mode);
    size_t next = 0;
    for (size_t at = 0; at < stream.size(); next = (next + 1) % chunks.size()) {
        const size_t n = std::min(chunks[next], stream.size() - at);
        chunked.path.feed(stream.substr(at, n));
        at += n;
    }
    chunked.recorder.checkState();

    Run whole;
    whole.path.replies() = startState(mode);
    whole.path.feed(stream);
    whole.recorder.checkState();

    // Byte by byte, watching the prompt: a message's capture changes only at
    // a line end, which no prompt byte is, so it is the same before and after.
    Run bytes;
    bytes.path.replies() = startState(mode);
    for (const char c : stream) {
        const bool promptBefore = bytes.path.replies().promptSeen() || bytes.path.replies().escapeRequested();
        bytes.path.feed(std::string_view(&c, 1));
        if (!promptBefore && (bytes.path.replies().promptSeen() || bytes.path.replies().escapeRequested()))
            check(!bytes.path.capture().smsCapturing(), "prompt taken inside a message body");
    }

    std::string withoutNul(stream);
    std::erase(withoutNul, '\0');
    Run clean;
    clean.path.replies() = startState(mode);
    clean.path.feed(withoutNul);

    if (chunked.recorder.events != whole.recorder.events) fail("outcome depends on the chunking");
    if (chunked.recorder.summary() != whole.recorder.summary())
        fail("state depends on the chunking", chunked.recorder.summary() + " vs " + whole.recorder.summary());
    if (bytes.recorder.events != whole.recorder.events ||
        bytes.recorder.summary() != whole.recorder.summary())
        fail("outcome differs fed byte by byte");
    if (clean.recorder.events != whole.recorder.events ||
        clean.recorder.summary() != whole.recorder.summary())
        fail("NUL bytes change the outcome");
    if (!(mode & 1)) {
        // No command in flight: tracking leaves the state alone.
        const ReplyTracker& s = whole.path.replies();
        check(!s.awaitingReply() && !s.promptSeen() && s.firstReply().empty() && s.pendingCommand().empty(),
              "state changed without a command", s.firstReply());
    }
    if (chunked.path.assembler().rxLen() != whole.path.assembler().rxLen()) fail("partial line differs");
    return 0;
}
