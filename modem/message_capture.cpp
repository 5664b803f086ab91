#include "modem/message_capture.h"

#include "modem/responses.h"

namespace quorvin {
namespace {

// Storage is filling when this many messages are stored, or half of it.
constexpr int kStorageFillingAt = 15;

}  // namespace

MessageCapture::MessageCapture(CaptureSink& sink, SignalView& signal) : sink_(sink), signal_(signal) {}

bool MessageCapture::handleLine(std::string_view line) {
    // The final line of the listing ends the last entry; "ERROR" drops it.
    if (line == "OK") {
        flush();
    } else if (line == "ERROR") {
        capturing_ = false;
    }
    if (line.starts_with('+')) {
        flush();
        handleInfoResponse(line);
        return true;
    }
    if (capturing_) {
        addBodyLine(line);
        return false;
    }
    return true;
}

void MessageCapture::flush() {
    if (!capturing_) return;
    capturing_ = false;
    if (!body_.empty()) sink_.LogReceivedSms(sender_, stamp_, body_);
}

void MessageCapture::handleInfoResponse(std::string_view line) {
    switch (classifyInfoResponse(line)) {
        case InfoResponse::ListEntry: {
            sender_.clear();
            stamp_.clear();
            body_.clear();
            const auto entry = parseCmglUnread(line);
            if (!entry) return;  // read, sent or unsent entries are not ours to log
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
        case InfoResponse::Other:
            return;
    }
}

void MessageCapture::addBodyLine(std::string_view line) {
    // An entry without a sender is listened to but not logged.
    if (sender_.empty()) return;
    if (!body_.empty()) body_ += "\r\n";
    body_ += line;
}

}  // namespace quorvin
