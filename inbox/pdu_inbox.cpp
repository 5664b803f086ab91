#include "inbox/pdu_inbox.h"

#include "inbox/received_text.h"
#include "platform/text.h"

namespace quorvin {

void PduInbox::load(const QString& path) {
    QString error;
    if (!assembler_.load(path, &error))
        problem(QString::fromUtf8("No se pueden leer las partes de SMS largos guardadas en %1: %2")
                    .arg(path, error));
}

void PduInbox::pduListed(std::string_view line, bool read) {
    const auto message = decodeSmsDeliver(line);
    if (!message) {
        if (const auto report = decodeSmsStatusReport(line)) {
            // A read one was handed over when it was listed unread.
            if (read) return;
            if (reportSink_)
                reportSink_->statusReportReceived(*report);
            else
                traffic_.addTrafficLine(
                    toCp1252Visible(
                        QString::fromUtf8("Informe de entrega en el listado (referencia %1, %2): %3")
                            .arg(report->reference)
                            .arg(report->recipient, deliveryStatusText(report->status))),
                    LogColour::Reply);
            return;
        }
    }
    if (read) {
        if (!message || message->part) return;
        const std::string body = logBodyOf(message->text, message->coding);
        if (!body.empty()) log_.readMessageListed({toCp1252Visible(message->sender), message->stamp, body});
        return;
    }
    if (!message) {
        problem(QString::fromUtf8("PDU ilegible en el listado; se guarda tal cual: %1")
                    .arg(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()))));
        log_.LogReceivedSms({{}, {}, kUnreadablePduMark + std::string(trimControl(line))});
        return;
    }
    if (!message->part) {
        const std::string body = logBodyOf(message->text, message->coding);
        // As in text mode, a message without text leaves no entry.
        if (!body.empty()) log_.LogReceivedSms({toCp1252Visible(message->sender), message->stamp, body});
        return;
    }
    QString error;
    const auto outcome = assembler_.add(*message, trimControl(line), now_(), &error);
    if (!error.isEmpty())
        problem(QString::fromUtf8(
                    "Una parte de un SMS largo no se pudo guardar en disco (se conserva en memoria): %1")
                    .arg(error));
    if (outcome.message) logJoined(*outcome.message);
}

void PduInbox::logOverdue() {
    for (const JoinedMessage& message : assembler_.overdue(now_())) logJoined(message);
}

void PduInbox::logJoined(const JoinedMessage& message) {
    log_.LogReceivedSms(
        {toCp1252Visible(message.sender), message.stamp, logBodyOf(message.text, message.coding)});
    QString error;
    if (!assembler_.release(message.key, &error))
        problem(QString::fromUtf8("No se pudo actualizar el archivo de partes de SMS largos: %1").arg(error));
}

void PduInbox::problem(const QString& text) {
    traffic_.addTrafficLine(toCp1252Visible(text), LogColour::Failure);
}

}  // namespace quorvin
