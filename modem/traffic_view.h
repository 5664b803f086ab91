// The traffic log as the units that talk to the modem see it: one coloured
// line at a time, and the outcome box of the last logged command; and the
// signal display, which follows every "+CSQ:" answer.
#pragma once

#include <string>
#include <string_view>

namespace quorvin {

enum class LogColour {
    Sent,     // "TX: " lines (green)
    Reply,    // "RX: " reply lines (teal)
    Failure,  // a reply "ERROR" or an extended error, and the timeout line (red)
    Message,  // the lines announcing an outgoing message (fuchsia)
};

struct TrafficView {
    virtual ~TrafficView() = default;
    virtual void addTrafficLine(std::string_view line, LogColour colour) = 0;
    // The outcome of the last logged command.
    virtual void showOutcome(std::string_view text) = 0;
};

// The signal display.
struct SignalView {
    virtual ~SignalView() = default;
    // Caption of the signal display, Windows-1252 bytes.
    virtual void showSignalCaption(const std::string& caption) = 0;
};

}  // namespace quorvin
