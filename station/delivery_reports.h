// Status reports for one station: whether a message asks for one (the
// setting MODEM\StatusReports: "Never", the default, "Always", or "Spool"
// for spool files with "Report: yes", and never when the modem refused to
// give them: see Indications), stored ones read and deleted once kept, each
// report matched in the book of sent messages (entregas.dat) and, for a spool
// file, written into it in sent/; the operator's program for reports
// (FORWARD\ReportProgram) is run for each report once it is on disk.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "inbox/message_forwarder.h"
#include "modem/channel.h"
#include "modem/status_report_sink.h"
#include "modem/storage_watch.h"
#include "modem/traffic_view.h"
#include "outbox/delivery_book.h"
#include "outbox/report_asking.h"
#include "outbox/spool.h"
#include "station/indications.h"

namespace quorvin {

enum class ReportPolicy { Never, Always, Spool };
// MODEM\StatusReports, letter case and blanks ignored; anything else is Never.
ReportPolicy reportPolicyFromStore();

// The line a report gives in the traffic log and the header it writes into
// a spool file, in Spanish: who, which reference, what the network said.
QString reportLine(const SmsStatusReport& report, const DeliveryBook::Applied& applied);

class DeliveryReports final : public StatusReportSink, public SentListener, public ReportAsking {
public:
    // `bookPath`: entregas.dat in the station's folder; `now` gives seconds
    // since the epoch; `indications` say whether the modem gives reports.
    DeliveryReports(ReportPolicy policy, std::string bookPath, TrafficView& log,
                    std::function<std::int64_t()> now, const Indications& indications);

    // Reads the book; a problem is one red traffic line.
    void load();
    // The spool's sent/ folder, whose files get the outcome; empty: none.
    void setSentFolder(std::string folder) { sentFolder_ = std::move(folder); }

    ReportPolicy policy() const { return policy_; }
    // Whether a message asks for a report, given whether its spool file asked.
    bool ask(bool requested) const override;

    // At the end of a cycle that found the modem answering (and set up by
    // the indications): stored reports are read; what could not be written
    // to disk is written again.
    // `listingStorage`: the storage the listings read ("SM"), as the cycle's
    // storage query named it; empty until one did.
    void runAfterCycle(CommandChannel& channel, StorageWatch& storage, const std::string& listingStorage);

    // A message sent from the desk or a script, with the references the modem gave.
    void messageSent(const std::string& number, const std::string& text, const std::vector<int>& references,
                     const std::string& spoolFile) override;

    void statusReportReceived(const SmsStatusReport& report) override;
    bool reportsSaved() const override { return book_.saved(); }
    void spoolMessageSent(const std::string& name, const SpoolMessage& message,
                          const SubmitOutcome& outcome) override;

    const DeliveryBook& book() const { return book_; }
    // The runs of the report program; stopAll() at close.
    MessageForwarder& programs() { return programs_; }
    // Runs held until the book is on disk.
    std::size_t heldRuns() const { return held_.size(); }
    bool refusedByModem() const { return indications_.reportsRefused(); }

private:
    void readStored(CommandChannel& channel, StorageWatch& storage, const std::string& listing);
    void problem(const QString& text);
    // At start and then at most once an hour: the book drops old settled messages.
    void compact();
    void runProgramFor(const SmsStatusReport& report, const DeliveryBook::Applied& applied);
    void releaseHeldRuns();

    ReportPolicy policy_;
    DeliveryBook book_;
    TrafficView& log_;
    std::function<std::int64_t()> now_;
    std::string sentFolder_;
    const Indications& indications_;
    int received_ = 0;  // reports handed over, to tell a stored one was read
    MessageForwarder programs_;
    std::optional<std::int64_t> lastCompaction_;
    std::vector<MessageForwarder::ProgramRun> held_;
};

}  // namespace quorvin
