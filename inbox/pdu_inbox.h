// Received messages in PDU mode: each listed PDU is decoded; a message in one
// piece goes to the log at once, a part of a long message to the assembler,
// which keeps it beside the log until its message is whole (or overdue). The
// log gets Windows-1252 entries as text mode gives them. A line that is not a
// well-formed SMS-DELIVER is one red traffic line and is kept in the log as
// hex, marked, so that nothing listed is lost. A status report is handed to
// the report sink instead.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inbox/concat_assembler.h"
#include "modem/message_capture.h"
#include "modem/pdu_listing.h"
#include "modem/receive_path.h"
#include "modem/status_report_sink.h"

namespace quorvin {

// Marks an entry whose PDU could not be read, before the line as listed.
inline constexpr char kUnreadablePduMark[] = "[PDU ilegible] ";

// What is known of the parts of long messages (the read recovery): each part
// listed, so that its storage index is deleted only once its message is
// logged; and each message put together, logged once.
struct PartLedger {
    virtual ~PartLedger() = default;
    // The entry being listed is the part whose PDU line is `pdu`.
    virtual void partListed(std::string_view pdu) = 0;
    // Whether the part's message is logged (or known as read before).
    virtual bool partSettled(std::string_view pdu) const = 0;
    // A message put together from `parts` (PDU lines): logged unless it is
    // already; `ours`: some part came unread or from the parts file (else
    // it is a read message, logged only when it may be ours).
    virtual void joinedListed(const ReceivedMessage& joined, const std::vector<std::string>& parts,
                              bool ours) = 0;
};

// What a PDU whose data holds more than its declared length says of itself
// ("el PDU declaraba 44 caracteres y trae 300"); empty when the length is
// right. The entry gets it in brackets on a line after the text, and the
// traffic log a red line.
QString lengthMismatchNote(const SmsDeliver& message);

class PduInbox final : public PduSink {
public:
    // Entries go to `log`; problems to `traffic`; `now` gives seconds since
    // the epoch.
    PduInbox(CaptureSink& log, TrafficView& traffic, std::function<std::int64_t()> now,
             std::int64_t waitSeconds = kDefaultPartWaitSeconds)
        : log_(log), traffic_(traffic), now_(std::move(now)), assembler_(waitSeconds) {}

    // Where status reports found in a listing go (not owned). They are no
    // received messages: never logged, unread or otherwise.
    void setReportSink(StatusReportSink* sink) { reportSink_ = sink; }
    // Reads the parts kept at `path` (rxsms.parts beside the log).
    void load(const QString& path);
    // Who keeps track of parts (not owned; null: none, parts are logged as
    // their messages come whole).
    void setPartLedger(PartLedger* parts) { parts_ = parts; }
    // A read message goes to the log's recovery as text mode's read entries
    // do; a read part whose message is not logged yet is taken like an
    // unread one (a kill or a failed link cut it off), but kept in memory
    // only: the modem keeps it until its message is logged.
    void pduListed(std::string_view line, bool read) override;
    // Logs the messages whose parts stopped coming, and forgets the parts of
    // messages now logged (once a tick).
    void logOverdue();

    const ConcatAssembler& assembler() const { return assembler_; }

private:
    void logJoined(const JoinedMessage& message);
    // Adds the note to the text; with `tell`, the red line too.
    void markLengthMismatch(SmsDeliver& message, bool tell);
    void problem(const QString& text);
    void releaseSettled();

    PartLedger* parts_ = nullptr;
    // Messages handed out whole, their parts kept until they are logged.
    std::vector<JoinedMessage> handedOut_;

    CaptureSink& log_;
    TrafficView& traffic_;
    std::function<std::int64_t()> now_;
    ConcatAssembler assembler_;
    StatusReportSink* reportSink_ = nullptr;
};

}  // namespace quorvin
