// What the receive path does with each complete line before reply tracking:
// reads the signal, storage and new-message responses, and captures the
// messages of a listing (sender, stamp, body lines), handing each one
// over (unread ones to be logged, read ones to be checked) when the next entry, a final line ("OK", "ERROR",
// an extended error) or a new-message indication ends it. Other lines of a message are its text, those
// beginning with '+' too.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "modem/pdu_listing.h"
#include "modem/responses.h"

namespace quorvin {

// Storage pressure, paced by the supervision cycle: a purge is due when
// PurgePending is set and enough ticks have gone by.
struct StoragePressure {
    int PollTicks = 0;
    bool PurgePending = false;
};

// Where captured messages go: the received-message log.
struct CaptureSink {
    virtual ~CaptureSink() = default;
    // One captured message with a non-empty body; body lines joined by CR LF.
    // The sender is empty when the entry's could not be read.
    virtual void LogReceivedSms(const std::string& sender, const std::string& stamp,
                                const std::string& body) = 0;
    // One message a listing showed as already read, whole; body as above.
    // Nothing to log by default: only the recovery of what a cut link or a
    // kill lost looks at them.
    virtual void readMessageListed(const std::string& /*sender*/, const std::string& /*stamp*/,
                                   const std::string& /*body*/) {}
    // Whether every message handed over is durably logged: a purge may then
    // delete what the modem showed.
    virtual bool allSaved() const { return true; }
};

// The signal display.
struct SignalView {
    virtual ~SignalView() = default;
    // Caption of the signal display, Windows-1252 bytes.
    virtual void showSignalCaption(const std::string& caption) = 0;
};

class MessageCapture {
public:
    MessageCapture(CaptureSink& sink, SignalView& signal);

    // Handles one complete line. Returns true when the line goes on to reply
    // tracking, false when it was taken as a body line of a captured unread
    // message (the lines of a read entry go on as well).
    bool handleLine(std::string_view line);
    // The link was cut: a message being captured ends with the body lines
    // that came in whole. The modem has marked it read when it listed it,
    // so this is the only copy there will be.
    void linkRestarted() {
        flush(false);
        pduExpected_ = false;
    }
    // The error line ("ERROR", "+CMS ERROR: 314", ...) seen last since
    // forgetError(): why a command failed.
    const std::string& lastError() const { return lastError_; }
    void forgetError() { lastError_.clear(); }
    // The SIM status and the registration the modem reported last ("+CPIN:",
    // "+CREG:") since forgetReadiness(); nullopt when none could be read.
    std::optional<SimState> sim() const { return sim_; }
    std::optional<Registration> registration() const { return registration_; }
    void forgetReadiness() {
        sim_.reset();
        registration_.reset();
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

    bool SmsCapturing() const { return capturing_; }
    // Whether every message handed over is durably logged.
    bool allSaved() const { return sink_.allSaved(); }
    int StoreUsed() const { return storeUsed_; }
    int StoreTotal() const { return storeTotal_; }
    // The storage indices that "+CMTI:" new-message indications announced
    // since the last forgetAnnouncements(): messages that may not have been
    // listed yet, so a purge must leave them alone. An indication without a
    // readable index sets announcedUnknownIndex().
    const std::set<int>& announcedIndices() const { return announcedIndices_; }
    bool announcedUnknownIndex() const { return announcedUnknownIndex_; }
    void forgetAnnouncements() {
        announcedIndices_.clear();
        announcedUnknownIndex_ = false;
    }
    // Storage pressure as the responses report it; the supervision cycle
    // paces and runs the purge.
    StoragePressure& pressure() { return pressure_; }
    const StoragePressure& pressure() const { return pressure_; }

private:
    // `whole`: the entry's end was seen (not a cut link).
    void flush(bool whole);
    void handleInfoResponse(std::string_view line);
    void addBodyLine(std::string_view line);

    CaptureSink& sink_;
    SignalView& signal_;
    StoragePressure pressure_;
    bool capturing_ = false;
    PduSink* pduSink_ = nullptr;
    bool pduExpected_ = false;  // the next line is the PDU of a listed message
    bool pduRead_ = false;      // ... listed as read
    bool captureRead_ = true;
    // The entry being captured was listed as read ("REC READ").
    bool capturingRead_ = false;
    std::string lastError_;
    std::optional<SimState> sim_;
    std::optional<Registration> registration_;
    std::string sender_;
    std::string stamp_;
    // Not bounded: a received message is logged whole, however many lines
    // it has, rather than cut at some buffer size.
    std::string body_;
    int storeUsed_ = 0;
    int storeTotal_ = 0;
    std::set<int> announcedIndices_;
    bool announcedUnknownIndex_ = false;
};

}  // namespace quorvin
