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
    if (message) markLengthMismatch(*message, !read);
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
