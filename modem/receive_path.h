// The receive path: bytes from the port become lines; each line passes the
// information step (the message capture takes listed messages, then the
// storage watch reads what the modem says unasked from the lines that are no
// message text) and then reply tracking, which drops the echo of the command
// in flight, keeps its information lines for its answer, logs reply lines
// when asked and ends the command on a final line or the prompt. While a message is being
// captured, "> " opening a line is text of the message, not the prompt.
#pragma once

#include <string>
#include <string_view>

#include "modem/channel.h"
#include "modem/line_assembler.h"
#include "modem/message_capture.h"
#include "modem/reply_tracker.h"
#include "modem/storage_watch.h"
#include "modem/traffic_view.h"

namespace quorvin {

class ReceivePath {
public:
    ReceivePath(TrafficView& log, CaptureSink& messages) : log_(log), capture_(messages) {}

    void feed(std::string_view bytes);
    // One complete line, as `feed` hands each one on.
    void handleLine(std::string_view line);
    // A new link: the bytes of a line cut off by the old one are dropped,
    // so they are never joined to what the new one sends, and a message being
    // captured ends with the lines that came in whole.
    void restartLink();
    const LineAssembler& assembler() const { return assembler_; }
    MessageCapture& capture() { return capture_; }
    const MessageCapture& capture() const { return capture_; }
    StorageWatch& storage() { return storage_; }
    const StorageWatch& storage() const { return storage_; }
    // The reply tracking of the channel this path reads for.
    ReplyTracker& replies() { return replies_; }
    const ReplyTracker& replies() const { return replies_; }

private:
    // One line with what the assembler knows of it: the line-end bytes
    // before it and the bytes it had.
    void handleAssembledLine(std::string_view line, int lineEnds, int bytes);
    ReplyTracker replies_;
    TrafficView& log_;
    LineAssembler assembler_;
    MessageCapture capture_;
    StorageWatch storage_;
};

}  // namespace quorvin
