#include "modem/message_capture.h"

#include "modem/responses.h"

namespace quorvin {
namespace {

// Storage is filling when this many messages are stored, or half of it.
constexpr int kStorageFillingAt = 15;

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

MessageCapture::MessageCapture(CaptureSink& sink, SignalView& signal) : sink_(sink), signal_(signal) {}

bool MessageCapture::handleLine(std::string_view line) {
    if (pduExpected_) {
        pduExpected_ = false;
        // An entry cut short by the end of the listing has no PDU to hand on.
        if (!endsMessage(line)) {
            pduSink_->pduListed(line, pduRead_);
            return false;
        }
    }
    if (capturing_) {
        if (!endsMessage(line)) {
            addBodyLine(line);
            // The text of a read entry still goes on, as it always did (an
            // operator's listing shows it).
            return capturingRead_;
        }
        // Also when a listing fails part-way ("ERROR", "+CMS ERROR: 500"): the
        // lines of this message came in whole, and the modem has marked it
        // read, so this is the only copy there will be.
        flush(true);
    }
    if (line == "ERROR" || isExtendedError(line)) lastError_ = line;
    if (line.starts_with('+')) handleInfoResponse(line);
    return true;
}

void MessageCapture::flush(bool whole) {
    if (!capturing_) return;
    capturing_ = false;
    if (body_.empty()) return;
    if (!capturingRead_) {
        sink_.LogReceivedSms(sender_, stamp_, body_);
    } else if (whole) {
        // A read entry cut by the link is left out: it stays in the modem and
        // the next listing of read messages shows it whole.
        sink_.readMessageListed(sender_, stamp_, body_);
    }
}

void MessageCapture::handleInfoResponse(std::string_view line) {
    switch (classifyInfoResponse(line)) {
        case InfoResponse::ListEntry: {
            if (pduSink_) {
                const auto entry = parseCmglPdu(line);
                pduRead_ = entry && entry->stat == kPduStatRead;
                pduExpected_ = entry && (entry->stat == kPduStatUnread || (captureRead_ && pduRead_));
                return;
            }
            sender_.clear();
            stamp_.clear();
            body_.clear();
            auto entry = parseCmglUnread(line);
            capturingRead_ = !entry;
            if (!entry) entry = parseCmglRead(line);
            if (!entry) return;  // sent or unsent entries are not ours to log
            // A listed message is logged before any purge can run, so it
            // does not hold a due purge back.
            capturing_ = true;
            sender_ = entry->sender;
            stamp_ = entry->stamp;
            return;
        }
        case InfoResponse::NewMessage:
            // Does not hold a due purge back either: the purge skips the index.
            if (const auto index = parseCmtiIndex(line))
                announcedIndices_.insert(*index);
            else
                announcedUnknownIndex_ = true;
            return;
        case InfoResponse::Storage: {
            // Only ever raises the flag; the purge itself clears it.
            const StorageReport report = parseCpms(line);
            if (!report.used) return;
            storeUsed_ = *report.used;
            if (storeUsed_ >= kStorageFillingAt) pressure_.PurgePending = true;
            if (!report.total) return;
            storeTotal_ = *report.total;
            if (storeUsed_ >= storeTotal_ / 2) pressure_.PurgePending = true;
            return;
        }
        case InfoResponse::Signal:
            signal_.showSignalCaption(signalCaption(line));
            return;
        case InfoResponse::SimStatus:
            sim_ = parseCpinQuery(line);
            return;
        case InfoResponse::Registration:
            registration_ = parseCregQuery(line);
            return;
        case InfoResponse::Other:
            return;
    }
}

void MessageCapture::addBodyLine(std::string_view line) {
    // An entry whose sender cannot be read is logged all the same, with an
    // empty sender: the message is not listed again.
    if (!body_.empty()) body_ += "\r\n";
    body_ += line;
}

}  // namespace quorvin
