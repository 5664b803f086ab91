#include "outbox/modem_sender.h"

#include "modem/pdu_fields.h"
#include "modem/sms_submit.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kCmgsPrefix = "+CMGS:";

std::string describeEnd(SendResult result, const std::string& reply) {
    switch (result) {
        case SendResult::Ok:
            return "el módem no dio el aviso «> » para escribir el texto";
        case SendResult::NoPort:
            return "el puerto está cerrado";
        case SendResult::Timeout:
            return "el módem no respondió";
        case SendResult::Error:
            return "el módem respondió «" + fromCp1252(reply).toStdString() + "»";
    }
    return {};
}

}  // namespace

std::optional<int> parseCmgsReference(std::string_view line) {
    if (!line.starts_with(kCmgsPrefix)) return std::nullopt;
    line.remove_prefix(kCmgsPrefix.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    int value = 0;
    std::size_t digits = 0;
    // A reference is 0 to 255 (3GPP TS 23.040); more digits are not one.
    for (; digits < line.size() && digits < 4 && line[digits] >= '0' && line[digits] <= '9'; ++digits)
        value = value * 10 + (line[digits] - '0');
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits < line.size() && line[digits] != ',' && line[digits] != ' ') return std::nullopt;
    return value;
}

SendResult SubmissionWatch::SendAndWait(const std::string& command, const SendOptions& options) {
    const bool body = options.textEntry && !options.appendCrLf;
    if (body && bodies_ == 0 && beforeText_ && !beforeText_()) {
        held_ = true;
        return SendResult::NoPort;
    }
    const SendResult result = channel_.SendAndWait(command, options);
    lastReply_ = replies_.lastReply();
    if (!body) {
        lastOther_ = result;
        return result;
    }
    ++bodies_;
    lastBody_ = result;
    if (result == SendResult::Ok) {
        ++accepted_.parts;
        if (const auto reference = parseCmgsReference(replies_.lastReply()))
            accepted_.references.push_back(*reference);
    }
    return result;
}

SubmitOutcome SubmissionWatch::outcome(bool submitted) const {
    SubmitOutcome outcome = accepted_;
    if (submitted) {
        outcome.status = SubmitOutcome::Status::Sent;
        return outcome;
    }
    if (accepted_.parts > 0) {
        outcome.status = SubmitOutcome::Status::Uncertain;
        outcome.detail =
            "el módem aceptó " + std::to_string(accepted_.parts) + " de las partes y luego falló";
        return outcome;
    }
    if (held_) {
        outcome.status = SubmitOutcome::Status::NotSent;
        outcome.detail = "no se pudo registrar el intento en disco; el texto no se escribió";
        return outcome;
    }
    if (!lastBody_) {
        outcome.status = SubmitOutcome::Status::NotSent;
        outcome.detail = "no se llegó a escribir el texto: " + describeEnd(lastOther_, lastReply_);
        return outcome;
    }
    switch (*lastBody_) {
        case SendResult::Error:
        case SendResult::NoPort:
            outcome.status = SubmitOutcome::Status::NotSent;
            outcome.detail = "texto no aceptado: " + describeEnd(*lastBody_, lastReply_);
            break;
        case SendResult::Timeout:
        case SendResult::Ok:
            outcome.status = SubmitOutcome::Status::Uncertain;
            outcome.detail = "el módem no respondió después de recibir el texto";
            break;
    }
    return outcome;
}

SubmitOutcome ModemSender::send(const SpoolMessage& message, const BeforeText& beforeText) {
    const bool ask = askReport_ && askReport_(message.reportRequested);
    SubmitOutcome outcome = sendAsking(message, beforeText, ask);
    outcome.reportAsked = ask;
    return outcome;
}

SubmitOutcome ModemSender::sendAsking(const SpoolMessage& message, const BeforeText& beforeText, bool ask) {
    const QString unicode = QString::fromStdString(message.text);
    if (format_ == MessageFormat::Pdu) {
        if (!writeNumberAddress(message.number)) {
            SubmitOutcome outcome;
            outcome.status = SubmitOutcome::Status::Unsendable;
            outcome.detail = "el número no se puede escribir en modo PDU";
            return outcome;
        }
        SubmissionWatch watch(channel_, replies_, beforeText);
        const bool submitted = announceAndSubmit(watch, log_, format_, message.number, unicode, ask);
        return watch.outcome(submitted);
    }
    QString unmappable;
    const auto text = toCp1252Exact(unicode, &unmappable);
    if (!text) {
        SubmitOutcome outcome;
        outcome.status = SubmitOutcome::Status::Unsendable;
        outcome.detail = quotedCharacters(unmappable, true).toStdString() +
                         " no existe en la codificación del módem (Windows-1252)";
        return outcome;
    }
    SubmissionWatch watch(channel_, replies_, beforeText);
    const bool submitted = announceAndSubmit(watch, log_, message.number, *text, ask);
    return watch.outcome(submitted);
}

}  // namespace quorvin
