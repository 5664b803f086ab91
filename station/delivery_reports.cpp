#include "station/delivery_reports.h"

#include <QDateTime>

#include "inbox/pdu_settings.h"
#include "outbox/sent_delivery.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {

ReportPolicy reportPolicyFromStore() {
    const std::string stored = AppRegReadString(kModemSection, "StatusReports");
    const std::string_view value = trimControl(stored);
    if (equalsIgnoreCaseCp1252(value, "Always")) return ReportPolicy::Always;
    if (equalsIgnoreCaseCp1252(value, "Spool")) return ReportPolicy::Spool;
    return ReportPolicy::Never;
}

QString reportLine(const SmsStatusReport& report, const DeliveryBook::Applied& applied) {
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
      indications_(indications) {}

void DeliveryReports::load() {
    std::string error;
    book_.load(error);
    if (!error.empty())
        problem(QString::fromUtf8("Informes de entrega: %1").arg(QString::fromStdString(error)));
}

bool DeliveryReports::ask(bool requested) const {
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

void DeliveryReports::runAfterCycle(CommandChannel& channel, StorageWatch& storage) {
    if (!book_.saved()) {
        std::string error;
        if (!book_.retry(error))
            problem(QString::fromUtf8("Informes de entrega: no se pueden guardar: %1")
                        .arg(QString::fromStdString(error)));
    }
    readStored(channel, storage);
}

void DeliveryReports::readStored(CommandChannel& channel, StorageWatch& storage) {
    auto& stored = storage.storedReports();
    std::vector<StoredReport> left;
    for (const StoredReport& report : stored) {
        // One in the storage the listings read is listed like a message,
        // and deleted by the purge once it is on disk.
        const std::string listing = storage.listingStorage();
        if (listing.empty() || report.storage == listing) continue;
        if (channel.SendAndWait("AT+CPMS=\"" + report.storage + "\"") != SendResult::Ok) {
            left.push_back(report);
            continue;
        }
        const int before = received_;
        const SendResult read = channel.SendAndWait("AT+CMGR=" + std::to_string(report.index));
        // Deleted only once it was read as a report and is on disk.
        if (read == SendResult::Ok && received_ > before && book_.saved())
            channel.SendAndWait("AT+CMGD=" + std::to_string(report.index));
        else if (read == SendResult::Timeout || !book_.saved())
            left.push_back(report);
        channel.SendAndWait("AT+CPMS=\"" + listing + "\"");
    }
    stored = std::move(left);
}

void DeliveryReports::messageSent(const std::string& number, const std::string& text,
                                  const std::vector<int>& references, const std::string& spoolFile) {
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
    if (outcome.reportAsked) messageSent(message.number, message.text, outcome.references, name);
}

void DeliveryReports::statusReportReceived(const SmsStatusReport& report) {
    ++received_;
    std::string error;
    const DeliveryBook::Applied applied = book_.recordReport(report, now_(), error);
    log_.addTrafficLine(
        toCp1252Visible(reportLine(report, applied)),
        deliveryStateOf(report.status) == DeliveryState::Failed ? LogColour::Failure : LogColour::Reply);
    if (!error.empty())
        problem(QString::fromUtf8("Informes de entrega: no se puede guardar el informe: %1")
                    .arg(QString::fromStdString(error)));
    if (!applied.settled || sentFolder_.empty()) return;
    const SentMessage* message = book_.message(*applied.message);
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

void DeliveryReports::problem(const QString& text) {
    log_.addTrafficLine(toCp1252Visible(text), LogColour::Failure);
}

}  // namespace quorvin
