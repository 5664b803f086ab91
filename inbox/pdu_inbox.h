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

#include "inbox/concat_assembler.h"
#include "modem/message_capture.h"
#include "modem/pdu_listing.h"
#include "modem/receive_path.h"
#include "modem/status_report_sink.h"

namespace quorvin {

// Marks an entry whose PDU could not be read, before the line as listed.
inline constexpr char kUnreadablePduMark[] = "[PDU ilegible] ";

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
    // A read message goes to the log's recovery as text mode's read entries
    // do; a read part is left alone (its message is logged or its parts are
    // kept beside the log already).
    void pduListed(std::string_view line, bool read) override;
    // Logs the messages whose parts stopped coming (once a tick).
    void logOverdue();

    const ConcatAssembler& assembler() const { return assembler_; }

private:
    void logJoined(const JoinedMessage& message);
    void problem(const QString& text);

    CaptureSink& log_;
    TrafficView& traffic_;
    std::function<std::int64_t()> now_;
    ConcatAssembler assembler_;
    StatusReportSink* reportSink_ = nullptr;
};

}  // namespace quorvin
