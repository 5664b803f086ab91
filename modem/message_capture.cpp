#include "modem/message_capture.h"

#include "codec/sms_status_report.h"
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
    return (pduExpected_ || capturing_ || reportPduLength_) && !endsMessage(line);
}

bool MessageCapture::handleLine(std::string_view line, int lineEnds, int bytes) {
    if (reportPduLength_) {
        const int length = *reportPduLength_;
        reportPduLength_.reset();
        if (!endsMessage(line)) {
            // A stored entry read with AT+CMGR may be a received message:
            // only a report is taken; the line goes on otherwise.
            const auto report = decodeSmsStatusReport(line, length);
            if (report) reportSink_->statusReportReceived(*report);
            return !report;
        }
    }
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
    // "+CDS:" is nobody's reply: kept from reply tracking, so that it never
    // becomes the first reply of a command in flight (the "+CMGS:" of a
    // submission, whose reference is read from it).
    if (reportSink_ && line.starts_with('+') && handleReportLine(line)) return !line.starts_with("+CDS:");
    if (line.starts_with('+') && classifyInfoResponse(line) == InfoResponse::ListEntry) handleListEntry(line);
    return true;
}

namespace {

// The fields after the first `skip` of a reply line's value ("+CMGR: a,b,...").
std::optional<std::string_view> fieldsAfter(std::string_view line, int skip) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(colon + 1);
    bool quoted = false;
    for (std::size_t i = 0; i < rest.size() && skip > 0; ++i) {
        if (rest[i] == '"') quoted = !quoted;
        if (rest[i] == ',' && !quoted && --skip == 0) return rest.substr(i + 1);
    }
    return skip == 0 ? std::optional(rest) : std::nullopt;
}

// The number after the last comma: the <length> of a PDU-mode entry.
std::optional<int> lastNumber(std::string_view line) {
    const auto comma = line.rfind(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(comma + 1);
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    int value = 0;
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool MessageCapture::handleReportLine(std::string_view line) {
    // +CDS: 25                      (PDU mode; the PDU follows)
    // +CDS: 6,233,"+346...",145,... (text mode)
    if (line.starts_with("+CDS:")) {
        if (const auto length = parseCdsPduLength(line)) {
            reportPduLength_ = *length;
            return true;
        }
        if (const auto report = parseTextStatusReport(line.substr(5)))
            reportSink_->statusReportReceived(*report);
        return true;
    }
    // +CMGR: 0,,25                              (PDU mode; the PDU follows)
    // +CMGR: "REC UNREAD",6,233,"+346...",...   (text mode, a stored report)
    if (line.starts_with("+CMGR:")) {
        if (pduSink_) {
            reportPduLength_ = lastNumber(line);
            return reportPduLength_.has_value();
        }
        const auto fields = fieldsAfter(line, 1);
        if (!fields) return false;
        const auto report = parseTextStatusReport(*fields);
        if (report) reportSink_->statusReportReceived(*report);
        return report.has_value();
    }
    // A text-mode listing entry of a report is no message to capture:
    // +CMGL: 3,"REC UNREAD",6,233,"+346...",145,"scts","dt",0
    // Only an unread one is new; a read one was handed over when it was listed unread.
    if (!pduSink_ && line.starts_with("+CMGL:")) {
        const auto fields = fieldsAfter(line, 2);
        if (!fields) return false;
        const auto report = parseTextStatusReport(*fields);
        if (report && parseCmglUnread(line)) reportSink_->statusReportReceived(*report);
        return report.has_value();
    }
    return false;
}

void MessageCapture::flush(bool whole) {
    if (!capturing_) return;
    capturing_ = false;
    if (message_.body.empty()) {
        if (whole) sink_.entryWithoutText();
        return;
    }
    if (!capturingRead_) {
        sink_.logReceivedSms(message_);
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
