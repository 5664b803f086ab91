/*
 * Turns one spool message into a modem submission and judges from the modem's answers whether the
 * text was sent, not sent, or may have been. ModemSender first rejects what the format cannot
 * carry, then submits through a SubmissionWatch built anew for each attempt, which notes the
 * exchanges as they pass. The outcome is worked out afterwards from those notes, so the whole
 * submission has to go through the watch. A doubtful answer counts as Uncertain rather than
 * NotSent, because trying again could deliver the text twice.
 */
#include "outbox/modem_sender.h"

#include <algorithm>
#include <iterator>

#include "codec/gsm_alphabet.h"
#include "codec/pdu_fields.h"
#include "codec/sms_submit_pdu.h"
#include "modem/sms_submit.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kCmgsPrefix = "+CMGS:";

// +CMS ERROR: <err> after a message body (3GPP TS 27.005 3.2.5): the codes
// that say the message never reached the service centre. 0-127 are the
// network's refusals (RP-cause), 128-255 the service centre's (TP-FCS),
// 301-331 the phone's own before anything went out (service reserved, bad
// parameter, SIM, memory, no service centre address, no network service).
// Any other answer after the body (332 network timeout, 300 phone failure,
// 500 unknown, a maker's code, a bare ERROR) may come after the service
// centre took the message.
struct CodeRange {
    int from, to;
};
// Both ends are included. Codes 256 to 300 and those from 332 up lie outside, so they leave the
// outcome uncertain.
constexpr CodeRange kNeverReachedCodes[] = {{0, 255}, {301, 331}};

// Gives a code only when nothing but digits follows the prefix and its spaces; an error spelled
// out in words yields nullopt and is then treated as possibly sent.
std::optional<int> cmsErrorCode(std::string_view reply) {
    constexpr std::string_view prefix = "+CMS ERROR:";
    if (!reply.starts_with(prefix)) return std::nullopt;
    reply.remove_prefix(prefix.size());
    while (!reply.empty() && reply.front() == ' ') reply.remove_prefix(1);
    // At most four digits keep the value at 9999 or below, so the sum cannot overflow.
    if (reply.empty() || reply.size() > 4) return std::nullopt;
    int code = 0;
    for (const char c : reply) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + (c - '0');
    }
    return code;
}

bool neverReachedServiceCentre(std::string_view reply) {
    const auto code = cmsErrorCode(reply);
    return code && std::any_of(std::begin(kNeverReachedCodes), std::end(kNeverReachedCodes),
                               [c = *code](const CodeRange& r) { return c >= r.from && c <= r.to; });
}

// `reply`: the line that ended the command.
std::string describeEnd(SendResult result, const std::string& reply) {
    switch (result) {
        // Reached only when no body was written: the last command ended in OK, yet the submission
        // failed.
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

// "+CMGS: 12" and "+CMGS: 12,..." both give 12, while "+CMGS: 256" and "+CMGS: 12x" give nullopt.
std::optional<int> parseCmgsReference(std::string_view line) {
    if (!line.starts_with(kCmgsPrefix)) return std::nullopt;
    line.remove_prefix(kCmgsPrefix.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    int value = 0;
    std::size_t digits = 0;
    // A reference is 0 to 255 (3GPP TS 23.040); more digits are not one.
    for (; digits < line.size() && digits < 4 && line[digits] >= '0' && line[digits] <= '9'; ++digits)
        value = value * 10 + (line[digits] - '0');
    // The loop reads up to four digits so that a fourth is noticed here: 1234 is refused, not cut
    // to 123.
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits < line.size() && line[digits] != ',' && line[digits] != ' ') return std::nullopt;
    return value;
}

// Only the first body asks beforeText_: bodies_ rises once a body has been passed on, so later
// parts of a long message go without asking again.
Answer SubmissionWatch::sendAndWait(const std::string& command, const SendOptions& options) {
    const bool body = options.textEntry && !options.appendCrLf;
    if (body && bodies_ == 0 && beforeText_ && !beforeText_()) {
        // Nothing reaches the channel here; held_ is what lets outcome() tell this answer from a
        // port that is really closed.
        held_ = true;
        return Answer::of(SendResult::NoPort);
    }
    Answer answer = channel_.sendAndWait(command, options);
    lastFinal_ = answer.finalLine;
    if (!body) {
        lastOther_ = answer.result;
        return answer;
    }
    ++bodies_;
    lastBody_ = answer.result;
    if (answer.result == SendResult::Ok) {
        // A part counts even when its reference line is absent or malformed, so references can
        // hold fewer entries than parts.
        ++accepted_.parts;
        if (const auto line = answer.lineStartingWith(kCmgsPrefix))
            if (const auto reference = parseCmgsReference(*line)) accepted_.references.push_back(*reference);
    }
    return answer;
}

// The order of the tests matters. An accepted part outranks a later refusal: if part 1 of 3 is
// taken and part 2 gets a code that alone would mean NotSent, the result is still Uncertain, with
// parts at 1.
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
    // Has to come before the lastBody_ test: a held text leaves lastBody_ empty too, and the
    // modem's last command would be blamed for it.
    if (held_) {
        outcome.status = SubmitOutcome::Status::NotSent;
        outcome.detail = "no se pudo registrar el intento en disco; el texto no se escribió";
        return outcome;
    }
    if (!lastBody_) {
        outcome.status = SubmitOutcome::Status::NotSent;
        outcome.detail = "no se llegó a escribir el texto: " + describeEnd(lastOther_, lastFinal_);
        return outcome;
    }
    switch (*lastBody_) {
        case SendResult::Error:
            // "+CMS ERROR: 38" falls through to NotSent; "+CMS ERROR: 500" or a bare "ERROR" stays
            // Uncertain.
            if (!neverReachedServiceCentre(lastFinal_)) {
                outcome.status = SubmitOutcome::Status::Uncertain;
                outcome.detail = describeEnd(*lastBody_, lastFinal_) +
                                 " después de recibir el texto, una respuesta que no asegura que el centro "
                                 "de mensajes no lo tenga";
                break;
            }
            [[fallthrough]];
        case SendResult::NoPort:
            outcome.status = SubmitOutcome::Status::NotSent;
            outcome.detail = "texto no aceptado: " + describeEnd(*lastBody_, lastFinal_);
            break;
        case SendResult::Timeout:
        // Ok does not get this far, since an accepted body raises accepted_.parts and returns
        // above.
        case SendResult::Ok:
            outcome.status = SubmitOutcome::Status::Uncertain;
            outcome.detail = "el módem no respondió después de recibir el texto";
            break;
    }
    return outcome;
}

std::string unsendableReason(const SpoolMessage& message, MessageFormat format, int maxParts) {
    const QString unicode = QString::fromStdString(message.text);
    switch (format) {
        case MessageFormat::Pdu: {
            if (!writeNumberAddress(message.number)) return "el número no se puede escribir en modo PDU";
            const int parts = planSubmit(unicode).parts;
            if (parts > maxParts)
                return "el texto necesita " + std::to_string(parts) + " partes y el máximo es " +
                       std::to_string(maxParts);
            return {};
        }
        // The limit is in septets, not characters: 159 plain letters and one € make 161, one too
        // many for a single message.
        case MessageFormat::Text: {
            QString unmappable;
            if (!toCp1252Exact(unicode, &unmappable))
                return quotedCharacters(unmappable, true).toStdString() +
                       " no existe en la codificación del módem (Windows-1252)";
            // The modem sends one message per AT+CMGS; what does not fit is cut or refused by the network.
            if (const int septets = checkGsmText(unicode).septets; septets > kSmsSeptets)
                return "el texto ocupa " + std::to_string(septets) +
                       " caracteres y en modo texto un mensaje "
                       "lleva " +
                       std::to_string(kSmsSeptets) +
                       " (€ [ ] { } \\ ^ ~ | cuentan dos); acórtelo o use el modo PDU, que lo envía en "
                       "partes";
            return {};
        }
    }
    return {};
}

// The report choice is made once, so a second attempt asks for the same. reportAsked is filled in
// whatever the status, even Unsendable, and says nothing about whether the message went.
SubmitOutcome ModemSender::send(const SpoolMessage& message, const BeforeText& beforeText) {
    const bool ask = askReport_ && askReport_(message.reportRequested);
    SubmitOutcome outcome = sendAsking(message, beforeText, ask);
    outcome.reportAsked = ask;
    return outcome;
}

SubmitOutcome ModemSender::sendAsking(const SpoolMessage& message, const BeforeText& beforeText, bool ask) {
    if (std::string reason = unsendableReason(message, format_, maxParts_); !reason.empty()) {
        SubmitOutcome outcome;
        outcome.status = SubmitOutcome::Status::Unsendable;
        outcome.detail = std::move(reason);
        return outcome;
    }
    // Only an attempt that skipped the mode can be repeated, so a message is submitted at most
    // twice.
    const bool setMode = !keepMode_ || !modeSet_;
    bool refused = false;
    SubmitOutcome outcome = submit(message, beforeText, ask, setMode, refused);
    if (!setMode && refused && channel_.portOpen()) {
        // A modem that lost the mode (a reset brings back its power-on
        // mode) refuses the number command: the mode, and the message once
        // more. Its text has not gone, so the try is still unrecorded.
        outcome = submit(message, beforeText, ask, true, refused);
    }
    // Any status but Sent clears the flag, so the next message sets the mode again whatever state
    // the modem was left in.
    modeSet_ = outcome.status == SubmitOutcome::Status::Sent;
    return outcome;
}

SubmitOutcome ModemSender::submit(const SpoolMessage& message, const BeforeText& beforeText, bool ask,
                                  bool setMode, bool& refusedBeforeText) {
    const QString unicode = QString::fromStdString(message.text);
    SubmissionWatch watch(channel_, beforeText);
    // The text branch dereferences the conversion unchecked: it relies on unsendableReason()
    // having already accepted this same text, so submit() must not be called without that check.
    const bool submitted =
        format_ == MessageFormat::Pdu
            ? announceAndSubmit(watch, log_, format_, message.number, unicode, ask, setMode)
            : announceAndSubmit(watch, log_, message.number, *toCp1252Exact(unicode), ask, setMode);
    // Overwritten on each call, so after a second attempt it describes that one.
    refusedBeforeText = watch.refusedBeforeText();
    return watch.outcome(submitted);
}

}  // namespace quorvin
