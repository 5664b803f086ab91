#include "modem/message_capture.h"

#include "modem/responses.h"

namespace quorvin {
namespace {

// The replies that end a message being captured: the final lines, the next
// entry and the replies that can come in the middle of a listing. Any other
// line is text of the message, one beginning with '+' too:
//   +CMGL: 4,"REC UNREAD","0816122",,"09/02/21,19:51:06+1<"
//   Anda telah dihubungi oleh
//   +6281586285370 ,
constexpr std::string_view kMessageEnds[] = {"OK", "ERROR"};
constexpr std::string_view kMessageEndPrefixes[] = {"+CMGL:", "+CMTI:"};

bool endsMessage(std::string_view line) {
    for (std::string_view end : kMessageEnds)
        if (line == end) return true;
    for (std::string_view prefix : kMessageEndPrefixes)
        if (line.starts_with(prefix)) return true;
    return isExtendedError(line);
}

}  // namespace

bool MessageCapture::withinLength(int lineEnds) const {
    if (!capturing_ || !length_) return false;
    const int before = message_.body.empty() ? 0 : lineEnds;
    return taken_ + before < *length_;
}

bool MessageCapture::isMessageText(std::string_view line, int lineEnds) const {
    if (capturing_ && length_) return withinLength(lineEnds);
    return (pduExpected_ || capturing_) && !endsMessage(line);
}

bool MessageCapture::handleLine(std::string_view line, int lineEnds, int bytes) {
    if (pduExpected_) {
        pduExpected_ = false;
        // An entry cut short by the end of the listing has no PDU to hand on.
        if (!endsMessage(line)) {
            pduSink_->pduListed(line, pduRead_);
            return false;
        }
    }
    if (capturing_) {
        if (length_ ? withinLength(lineEnds) : !endsMessage(line)) {
            taken_ +=
                (message_.body.empty() ? 0 : lineEnds) + (bytes < 0 ? static_cast<int>(line.size()) : bytes);
            addBodyLine(line);
            // The text of a read entry still goes on, as it always did (an
            // operator's listing shows it), but never as the listing's end.
            return capturingRead_ && !endsMessage(line);
        }
        // Also when a listing fails part-way ("ERROR", "+CMS ERROR: 500"): the
        // lines of this message came in whole, and the modem has marked it
        // read, so this is the only copy there will be.
        flush(true);
    }
    if (line == "ERROR" || isExtendedError(line)) lastError_ = line;
    if (line.starts_with('+') && classifyInfoResponse(line) == InfoResponse::ListEntry) handleListEntry(line);
    return true;
}

void MessageCapture::flush(bool whole) {
    if (!capturing_) return;
    capturing_ = false;
    if (message_.body.empty()) {
        if (whole) sink_.entryWithoutText();
        return;
    }
    if (!capturingRead_) {
        sink_.LogReceivedSms(message_);
    } else if (whole) {
        // A read entry cut by the link is left out: it stays in the modem and
        // the next listing of read messages shows it whole.
        sink_.readMessageListed(message_);
    }
}

void MessageCapture::handleListEntry(std::string_view line) {
    if (pduSink_) {
        const auto entry = parseCmglPdu(line);
        pduRead_ = entry && entry->stat == kPduStatRead;
        pduExpected_ = entry && (entry->stat == kPduStatUnread || (captureRead_ && pduRead_));
        if (pduExpected_) sink_.entryListed(entry->index);
        return;
    }
    message_ = {};
    auto entry = parseCmglUnread(line);
    capturingRead_ = !entry;
    if (!entry) entry = parseCmglRead(line);
    if (!entry) return;  // sent or unsent entries are not ours to log
    if (const auto index = parseCmglIndex(line)) sink_.entryListed(*index);
    length_ = parseCmglTextLength(line);
    taken_ = 0;
    // A listed message is logged before any purge can run, so it does not
    // hold a due purge back.
    capturing_ = true;
    message_.sender = entry->sender;
    message_.stamp = entry->stamp;
}

void MessageCapture::addBodyLine(std::string_view line) {
    // An entry whose sender cannot be read is logged all the same, with an
    // empty sender: the message is not listed again.
    if (!message_.body.empty()) message_.body += "\r\n";
    message_.body += line;
}

}  // namespace quorvin
