// Splits the receive stream into modem lines. Bytes may come one at a time or
// several lines at once. CR and LF end a line and empty lines are ignored, so
// CR LF ends one line. A NUL byte is dropped where it arrives. A line holds
// at most 1024 bytes; later bytes are dropped. The "> " prompt has no line
// end: when prompts are expected, it is reported as soon as its two bytes
// open a line, and they never form a line.
#pragma once

#include <array>
#include <string_view>

namespace quorvin {

constexpr int kMaxLineBytes = 1024;

class LineAssembler {
public:
    enum class Event { None, Line, Prompt };

    // Takes one byte. On Event::Line, line() holds the completed line until
    // the next call. Without `promptExpected`, "> " opening a line is text.
    Event feed(char c, bool promptExpected = true);

    // The completed line's text.
    std::string_view line() const { return line_; }
    // Bytes held of the line being assembled.
    int rxLen() const { return RxLen_; }
    // Forgets the line being assembled: its end will never come.
    void discardPartialLine() {
        RxLen_ = 0;
        dropped_ = 0;
    }
    // Of the completed line: the line-end bytes (CR, LF) between it and the
    // line before, and the bytes it had, those dropped past 1024 too. A
    // listing that gives each message's length is read with them.
    int lineEndsBefore() const { return endsBefore_; }
    int receivedBytes() const { return received_; }

private:
    std::array<char, kMaxLineBytes + 1> RxLine_{};
    int RxLen_ = 0;
    int dropped_ = 0;
    int ends_ = 0;
    int endsBefore_ = 0;
    int nextEndsBefore_ = 0;
    int received_ = 0;
    std::string_view line_;
};

}  // namespace quorvin
