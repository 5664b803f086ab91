// What the receive path does first with each complete line: captures the
// messages of a listing (sender, stamp, body lines), handing each one over
// (unread ones to be logged, read ones to be checked) when the next entry, a
// final line ("OK", "ERROR", an extended error) or a new-message indication
// ends it. Other lines of a message are its text, those beginning with '+'
// too; the lines that are no message text go on to the storage watch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modem/pdu_listing.h"
#include "modem/received_message.h"
#include "modem/status_report_sink.h"

namespace quorvin {

// Where captured messages go: the received-message log.
struct CaptureSink {
    virtual ~CaptureSink() = default;
    // One captured unread message.
    virtual void logReceivedSms(const ReceivedMessage& message) = 0;
    // One message a listing showed as already read, whole. Nothing to log by
    // default: only the recovery of what a cut link or a kill lost looks at
    // them.
    virtual void readMessageListed(const ReceivedMessage& /*message*/) {}
    // Whether every message handed over is durably logged: a purge may then
    // delete what the modem showed.
    virtual bool allSaved() const { return true; }
    // The listing is at the entry of a received message (read or unread) at
    // storage index `index`; what is handed over next comes from there.
    virtual void entryListed(int /*index*/) {}
    // That entry came whole and holds no text: there is nothing to log.
    virtual void entryWithoutText() {}
    // While on, messages handed over are kept and shown but written to the
    // file together when it is turned off: one sync for a whole listing.
    virtual void holdSaves(bool /*on*/) {}
};

class MessageCapture {
public:
    explicit MessageCapture(CaptureSink& sink) : sink_(sink) {}

    // Whether `line`, coming next, is text of the message being captured or
    // the PDU of a listed one: no response, whatever it looks like.
    // `lineEnds`: the line-end bytes between it and the line before (see
    // LineAssembler).
    bool isMessageText(std::string_view line, int lineEnds = 2) const;
    // Handles one complete line. Returns true when the line goes on to reply
    // tracking, false when it was taken as a body line of a captured unread
    // message (the lines of a read entry go on as well). An entry that gives
    // its text's length (text mode with AT+CSDH=1) takes every line up to
    // that length as text, "OK", "ERROR" and "+CMS ERROR: 500" too; without
    // it, such a line ends the text. `bytes`: the bytes the line had, those
    // dropped past 1024 too (-1: its size).
    bool handleLine(std::string_view line, int lineEnds = 2, int bytes = -1);
    // The link was cut: a message being captured ends with the body lines
    // that came in whole. The modem has marked it read when it listed it,
    // so this is the only copy there will be.
    void linkRestarted() {
        flush(false);
        pduExpected_ = false;
    }
    // PDU mode: while set (the default), read entries of a listing go to the PDU sink as
    // well (the listing that fetches again what a failed link cut off).
    void setCaptureRead(bool on) { captureRead_ = on; }
    // PDU mode when set (not owned): a listing entry of a received message
    // ("+CMGL: <index>,<stat>,,<length>") hands the line after it to `sink`
    // instead of capturing text; null for text mode.
    void setPduSink(PduSink* sink) {
        pduSink_ = sink;
        pduExpected_ = false;
    }

    // Status reports (not owned; null: none are read): "+CDS:" in either
    // mode, a stored report read with AT+CMGR, and text mode's listing
    // entries of reports, which are no received messages.
    void setReportSink(StatusReportSink* sink) { reportSink_ = sink; }

    bool smsCapturing() const { return capturing_; }
    // Whether every message and status report handed over is durably kept.
    bool allSaved() const { return sink_.allSaved() && (!reportSink_ || reportSink_->reportsSaved()); }

private:
    // `whole`: the entry's end was seen (not a cut link).
    void flush(bool whole);
    // Whether `line` is still text of the entry by its length.
    bool withinLength(int lineEnds) const;
    void handleListEntry(std::string_view line);
    void addBodyLine(std::string_view line);
    // A status report's header line: true when the report was read from it
    // or its PDU is expected next.
    bool handleReportLine(std::string_view line);

    CaptureSink& sink_;
    bool capturing_ = false;
    PduSink* pduSink_ = nullptr;
    bool pduExpected_ = false;  // the next line is the PDU of a listed message
    bool pduRead_ = false;      // ... listed as read
    bool captureRead_ = true;
    StatusReportSink* reportSink_ = nullptr;
    // The next line is the PDU of a report ("+CDS: <length>") or of a
    // stored entry read with AT+CMGR; its length.
    std::optional<int> reportPduLength_;
    // The entry being captured was listed as read ("REC READ").
    bool capturingRead_ = false;
    // The text length the entry gave, and how much of it has come.
    std::optional<int> length_;
    int taken_ = 0;
    // Its body is not bounded: a received message is logged whole, however
    // many lines it has, rather than cut at some buffer size.
    ReceivedMessage message_;
};

}  // namespace quorvin
