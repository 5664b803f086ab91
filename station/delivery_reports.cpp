/*
 * Follows sent messages until the network tells what became of them. A send is recorded in book_
 * with its references; a status report arriving later is matched there, shown in the traffic log,
 * passed to the configured program and, once the message is settled, noted in its sent spool file.
 * book_.saved() gates the steps that cannot be undone: programs start, and stored reports are
 * deleted from the modem, only while it is true. runAfterCycle() retries a failed save and then
 * catches up on both.
 */
#include "station/delivery_reports.h"

#include <QDateTime>

#include "inbox/pdu_settings.h"
#include "outbox/sent_delivery.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {

// Any other text, and the empty one that a failed read returns, gives Never, so reports have to be
// switched on explicitly.
ReportPolicy reportPolicyFromStore() {
    const std::string stored = appRegReadString(kModemSection, "StatusReports");
    const std::string_view value = trimControl(stored);
    if (equalsIgnoreCaseCp1252(value, "Always")) return ReportPolicy::Always;
    if (equalsIgnoreCaseCp1252(value, "Spool")) return ReportPolicy::Spool;
    return ReportPolicy::Never;
}

QString reportLine(const SmsStatusReport& report, const DeliveryBook::Applied& applied) {
    // The last two texts go in through one arg() call, which replaces both markers in a single
    // pass; a percent sign inside the status text is then not taken for a marker.
    QString line = QString::fromUtf8("Informe de entrega para %1 (referencia %2): %3, hora de la red %4")
                       .arg(report.recipient)
                       .arg(report.reference)
                       .arg(deliveryStatusText(report.status), QString::fromStdString(report.dischargeTime));
    if (!applied.message) line += QString::fromUtf8("; no corresponde a ningún mensaje enviado, se guarda");
    return line;
}

DeliveryReports::DeliveryReports(ReportPolicy policy, std::string bookPath, TrafficView& log,
                                 std::function<std::int64_t()> now, const Indications& indications)
    : policy_(policy),
      book_(std::move(bookPath)),
      log_(log),
      now_(std::move(now)),
      indications_(indications),
      programs_(log) {}

void DeliveryReports::load() {
    std::string error;
    book_.load(error);
    if (!error.empty())
        problem(QString::fromUtf8("Informes de entrega: %1").arg(QString::fromStdString(error)));
    compact();
}

void DeliveryReports::compact() {
    constexpr std::int64_t kEverySeconds = 3600;
    const std::int64_t now = now_();
    // At most one attempt an hour: after one at 1000, a call at 4599 returns here and one at 4600
    // goes on.
    if (lastCompaction_ && now - *lastCompaction_ < kEverySeconds) return;
    // Noted before the attempt, so a failing compaction also waits an hour instead of filling the
    // log after every cycle.
    lastCompaction_ = now;
    std::string error;
    if (!book_.compact(now, error))
        problem(
            QString::fromUtf8("Informes de entrega: no se pudo compactar el libro (sigue como estaba): %1")
                .arg(QString::fromStdString(error)));
}

bool DeliveryReports::ask(bool requested) const {
    // Comes before the policy, so even Always asks for nothing while indications_ says that
    // reports are refused.
    if (indications_.reportsRefused()) return false;
    switch (policy_) {
        case ReportPolicy::Never:
            return false;
        case ReportPolicy::Always:
            return true;
        case ReportPolicy::Spool:
            return requested;
    }
    return false;
}

void DeliveryReports::runAfterCycle(CommandChannel& channel, StorageWatch& storage,
                                    const std::string& listingStorage) {
    // The retry comes first because the later steps test book_.saved(): a success here lets the
    // held programs start and the stored reports be deleted in this same cycle.
    if (!book_.saved()) {
        std::string error;
        if (!book_.retry(error))
            problem(QString::fromUtf8("Informes de entrega: no se pueden guardar: %1")
                        .arg(QString::fromStdString(error)));
    }
    releaseHeldRuns();
    compact();
    readStored(channel, storage, listingStorage);
}

// Entries put in left are tried again at the next call; all others are forgotten at the end,
// whether or not they were deleted from the modem.
void DeliveryReports::readStored(CommandChannel& channel, StorageWatch& storage, const std::string& listing) {
    auto& stored = storage.storedReports();
    std::vector<StoredReport> left;
    for (const StoredReport& report : stored) {
        // One in the storage the listings read is listed like a message,
        // and deleted by the purge once it is on disk.
        if (listing.empty() || report.storage == listing) continue;
        // AT+CPMS selects the storage that the read and delete below act on. If it fails, the
        // index could point into another storage, so nothing is read or deleted.
        if (channel.sendAndWait("AT+CPMS=\"" + report.storage + "\"").result != SendResult::Ok) {
            left.push_back(report);
            continue;
        }
        // An Ok result alone does not prove that a report was decoded. statusReportReceived()
        // raises this count, and has to run before sendAndWait returns for the comparison below to
        // notice it.
        const int before = received_;
        // A timeout keeps the entry for another try. Any other answer that brings no report drops
        // it, if the book is saved, without deleting anything.
        const SendResult read = channel.sendAndWait("AT+CMGR=" + std::to_string(report.index)).result;
        // Deleted only once it was read as a report and is on disk.
        if (read == SendResult::Ok && received_ > before && book_.saved())
            channel.sendAndWait("AT+CMGD=" + std::to_string(report.index));
        else if (read == SendResult::Timeout || !book_.saved())
            left.push_back(report);
        // Back to the storage the listings read, whatever the read and delete gave; otherwise the
        // next listing would look in the wrong place.
        channel.sendAndWait("AT+CPMS=\"" + listing + "\"");
    }
    stored = std::move(left);
}

void DeliveryReports::messageSent(const std::string& number, const std::string& text,
                                  const std::vector<int>& references, const std::string& spoolFile) {
    // A report is matched by reference, so without one there is nothing to record; the message
    // itself was sent and only the log tells of the gap.
    if (references.empty()) {
        problem(QString::fromUtf8("El módem no dio referencia al mensaje para %1: su informe de entrega no "
                                  "se podrá asociar.")
                    .arg(QString::fromStdString(number)));
        return;
    }
    SentMessage message;
    message.number = number;
    message.text = text;
    message.references = references;
    message.spoolFile = spoolFile;
    message.sentAt = now_();
    std::string error;
    if (!book_.recordSend(message, error))
        problem(QString::fromUtf8("Informes de entrega: no se puede guardar el envío: %1")
                    .arg(QString::fromStdString(error)));
}

void DeliveryReports::spoolMessageSent(const std::string& name, const SpoolMessage& message,
                                       const SubmitOutcome& outcome) {
    // Sends that asked for no report stay out of the book, since no answer is expected for them.
    if (outcome.reportAsked) messageSent(message.number, message.text, outcome.references, name);
}

void DeliveryReports::statusReportReceived(const SmsStatusReport& report) {
    // Counted before anything else and for repeated reports too, so that readStored() can also
    // delete a copy the book already knows.
    ++received_;
    std::string error;
    const DeliveryBook::Applied applied = book_.recordReport(report, now_(), error);
    log_.addTrafficLine(
        toCp1252Visible(reportLine(report, applied)),
        deliveryStateOf(report.status) == DeliveryState::Failed ? LogColour::Failure : LogColour::Reply);
    if (!error.empty())
        problem(QString::fromUtf8("Informes de entrega: no se puede guardar el informe: %1")
                    .arg(QString::fromStdString(error)));
    // A report left in the modem by readStored() is read again later; the repeated flag keeps that
    // second reading from starting the program twice.
    if (!applied.repeated) runProgramFor(report, applied);
    // The file is annotated only when this report settles the whole message, not for each part of
    // a long one.
    if (!applied.settled || sentFolder_.empty()) return;
    const SentMessage* message = book_.message(*applied.message);
    // Messages recorded without a spool file have nothing to annotate.
    if (!message || message->spoolFile.empty()) return;
    const auto outcome = message->outcome();
    const bool delivered = message->state() == SentState::Delivered;
    const std::string when = QDateTime::fromSecsSinceEpoch(outcome->receivedAt)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toStdString();
    const std::string header =
        spoolHeaderLine(delivered ? kDeliveredHeader : kDeliveryFailedHeader,
                        when + " " + deliveryStatusText(outcome->status).toStdString() + " (hora de la red " +
                            outcome->dischargeTime + ")");
    std::string why;
    if (!markSentFile(sentFolder_, message->spoolFile, message->references, header, why))
        problem(QString::fromUtf8("Informes de entrega: no se puede anotar en el archivo enviado: %1")
                    .arg(QString::fromStdString(why)));
}

namespace {

QString stateWord(DeliveryState state) {
    switch (state) {
        case DeliveryState::Delivered:
            return QStringLiteral("entregado");
        case DeliveryState::Pending:
            return QStringLiteral("pendiente");
        case DeliveryState::Failed:
            return QStringLiteral("fallido");
    }
    return {};
}

// Waiting and Pending share one word, so the program cannot tell them apart.
QString stateWord(SentState state) {
    switch (state) {
        case SentState::Waiting:
        case SentState::Pending:
            return QStringLiteral("pendiente");
        case SentState::Delivered:
            return QStringLiteral("entregado");
        case SentState::Failed:
            return QStringLiteral("fallido");
    }
    return {};
}

}  // namespace

// The program gets, as arguments and as environment values, the number, what
// this report says (entregado, pendiente, fallido) and in words, the
// network's time, the message's text and spool file, and the whole message's
// state (a long one is delivered when every part is; "desconocido" for a
// report that matched nothing). It is started directly, never by a shell.
void DeliveryReports::runProgramFor(const SmsStatusReport& report, const DeliveryBook::Applied& applied) {
    const ForwardingSettings settings = forwardingSettingsFromStore();
    if (settings.reportProgram.isEmpty()) return;
    // Null for an unmatched report; the number then comes from the report itself, and the text and
    // file are passed empty.
    const SentMessage* message = applied.message ? book_.message(*applied.message) : nullptr;
    const QString number = message ? QString::fromStdString(message->number) : report.recipient;
    // The arguments and the environment names are two lists of seven in the same order; a new
    // entry needs the same place in both.
    MessageForwarder::ProgramRun run{
        settings.reportProgram,
        settings.timeLimitMs,
        QString::fromUtf8("Programa del informe de entrega para %1 (referencia %2)")
            .arg(number)
            .arg(report.reference),
        QStringLiteral("el informe está en entregas.dat"),
        {number, stateWord(deliveryStateOf(report.status)), deliveryStatusText(report.status),
         QString::fromStdString(report.dischargeTime),
         message ? QString::fromStdString(message->text) : QString(),
         message ? QString::fromStdString(message->spoolFile) : QString(),
         message ? stateWord(message->state()) : QStringLiteral("desconocido")},
        {QStringLiteral("QUORVIN_REPORT_NUMBER"), QStringLiteral("QUORVIN_REPORT_STATE"),
         QStringLiteral("QUORVIN_REPORT_STATUS"), QStringLiteral("QUORVIN_REPORT_TIME"),
         QStringLiteral("QUORVIN_REPORT_TEXT"), QStringLiteral("QUORVIN_REPORT_FILE"),
         QStringLiteral("QUORVIN_REPORT_MESSAGE_STATE")}};
    // Passed on once it is on disk, as a received message is.
    held_.push_back(std::move(run));
    // Starts the run at once if the book is already saved; otherwise it waits in held_ for a later
    // report or cycle.
    releaseHeldRuns();
}

void DeliveryReports::releaseHeldRuns() {
    if (!book_.saved()) return;
    // Runs are handed over in order of arrival. Each is moved from, so the list has to be cleared
    // afterwards.
    for (auto& run : held_) programs_.run(std::move(run));
    held_.clear();
}

void DeliveryReports::problem(const QString& text) {
    log_.addTrafficLine(toCp1252Visible(text), LogColour::Failure);
}

}  // namespace quorvin
