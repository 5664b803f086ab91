#include "inbox/pdu_inbox.h"

#include "inbox/received_text.h"
#include "platform/text.h"

namespace quorvin {
namespace {

// The log's entry of a decoded message, with its exact text beside it.
ReceivedMessage receivedOf(const QString& sender, const std::string& stamp, const QString& text,
                           SmsCoding coding) {
    ReceivedMessage message{toCp1252Visible(sender), stamp, logBodyOf(text, coding)};
    if (coding != SmsCoding::EightBit) {
        message.exactSender = sender.toStdString();
        message.exactBody = textModeLines(text).toStdString();
    }
    return message;
}

}  // namespace

void PduInbox::load(const QString& path) {
    QString error;
    if (!assembler_.load(path, &error))
        problem(QString::fromUtf8("No se pueden leer las partes de SMS largos guardadas en %1: %2")
                    .arg(path, error));
}

QString lengthMismatchNote(const SmsDeliver& message) {
    if (!message.lengthMismatch) return {};
    return QString::fromUtf8("el PDU declaraba %1 %2 y trae %3")
        .arg(message.lengthMismatch->declared)
        .arg(message.coding == SmsCoding::Gsm7 ? QStringLiteral("caracteres") : QStringLiteral("octetos"))
        .arg(message.lengthMismatch->found);
}

void PduInbox::markLengthMismatch(SmsDeliver& message, bool tell) {
    const QString note = lengthMismatchNote(message);
    if (note.isEmpty()) return;
    // The same entry whenever it is listed, so that a read listing finds it logged.
    message.text += QStringLiteral("\n[") + note + QLatin1Char(']');
    if (tell)
        problem(QString::fromUtf8("SMS de %1 [%2]: %3; se guarda entero, con una nota.")
                    .arg(message.sender, QString::fromStdString(message.stamp), note));
}

void PduInbox::pduListed(std::string_view line, bool read) {
    auto message = decodeSmsDeliver(line);
    if (!message) {
        if (const auto report = decodeSmsStatusReport(line)) {
            // A read one was handed over when it was listed unread (or was
            // read by someone else): only an unread one is news.
            if (reportSink_) {
                if (!read) reportSink_->statusReportReceived(*report);
                // Kept durably: nothing of this entry is left to log, and a
                // purge may clear it.
                if (reportSink_->reportsSaved()) log_.entryWithoutText();
            } else if (!read) {
                traffic_.addTrafficLine(
                    toCp1252Visible(
                        QString::fromUtf8("Informe de entrega en el listado (referencia %1, %2): %3")
                            .arg(report->reference)
                            .arg(report->recipient, deliveryStatusText(report->status))),
                    LogColour::Reply);
            }
            return;
        }
    }
    if (message) markLengthMismatch(*message, !read);
    if (message && message->part && parts_) {
        parts_->partListed(trimControl(line));
        // Its message is in the log: nothing more to do with it.
        if (parts_->partSettled(trimControl(line))) return;
    }
    if (read) {
        if (!message) return;
        if (message->part) {
            if (!parts_) return;  // nobody to tell whether its message is logged
            QString error;
            const auto outcome = assembler_.add(*message, trimControl(line), now_(), &error, true);
            if (outcome.message) logJoined(*outcome.message);
            return;
        }
        const ReceivedMessage received =
            receivedOf(message->sender, message->stamp, message->text, message->coding);
        if (!received.body.empty()) log_.readMessageListed(received);
        return;
    }
    if (!message) {
        problem(QString::fromUtf8("PDU ilegible en el listado; se guarda tal cual: %1")
                    .arg(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()))));
        log_.logReceivedSms({{}, {}, kUnreadablePduMark + std::string(trimControl(line))});
        return;
    }
    if (!message->part) {
        const ReceivedMessage received =
            receivedOf(message->sender, message->stamp, message->text, message->coding);
        // As in text mode, a message without text leaves no entry.
        if (!received.body.empty()) log_.logReceivedSms(received);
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
    releaseSettled();
    for (const JoinedMessage& message : assembler_.overdue(now_())) logJoined(message);
}

void PduInbox::logJoined(const JoinedMessage& message) {
    const ReceivedMessage joined = receivedOf(message.sender, message.stamp, message.text, message.coding);
    if (!parts_) {
        log_.logReceivedSms(joined);
        QString error;
        if (!assembler_.release(message.key, &error))
            problem(
                QString::fromUtf8("No se pudo actualizar el archivo de partes de SMS largos: %1").arg(error));
        return;
    }
    // Its parts stay, in the file and in the modem, until it is in the log.
    parts_->joinedListed(joined, message.parts, !message.allRead);
    handedOut_.push_back(message);
    releaseSettled();
}

void PduInbox::releaseSettled() {
    if (!parts_) return;
    std::erase_if(handedOut_, [this](const JoinedMessage& message) {
        if (message.parts.empty() || !parts_->partSettled(message.parts.front())) return false;
        QString error;
        if (!assembler_.release(message.key, &error))
            problem(
                QString::fromUtf8("No se pudo actualizar el archivo de partes de SMS largos: %1").arg(error));
        return true;
    });
}

void PduInbox::problem(const QString& text) {
    traffic_.addTrafficLine(toCp1252Visible(text), LogColour::Failure);
}

}  // namespace quorvin
