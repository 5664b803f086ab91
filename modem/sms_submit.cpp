#include "modem/sms_submit.h"

#include <atomic>
#include <chrono>
#include <string>

#include "codec/pdu_fields.h"
#include "codec/sms_submit_pdu.h"
#include "modem/responses.h"
#include "platform/text.h"

namespace quorvin {
namespace {

// Text mode's submission parameters (3GPP TS 27.005): first octet, validity
// period, protocol identifier, coding. The status-report request is bit 0x20
// of the first octet.
constexpr int kAskReportBit = 0x20;

std::string csmpCommand(const SubmitParameters& p) {
    return "AT+CSMP=" + std::to_string(p.firstOctet) + ',' + std::to_string(p.validity) + ',' +
           std::to_string(p.protocol) + ',' + std::to_string(p.coding);
}

// What the modem has now, to be set back after the message; the standard's
// default (17: an SMS-SUBMIT with a relative validity period, 167: one day)
// when it will not say.
SubmitParameters currentSubmitParameters(CommandChannel& channel) {
    const Answer answer = channel.sendAndWait("AT+CSMP?");
    if (answer.result == SendResult::Ok)
        if (const auto line = answer.lineStartingWith("+CSMP:"))
            if (const auto now = parseCsmpQuery(*line)) return *now;
    return SubmitParameters{};
}

// Opens text entry with `open` and, at the prompt, writes `body` and Ctrl-Z.
// True when the modem accepted the body; otherwise the modem is taken out of
// text entry.
bool enterBody(CommandChannel& channel, const std::string& open, std::string body) {
    const Answer opened = channel.sendAndWait(open, {.logReplies = true, .textEntry = true});
    if (opened.result != SendResult::Ok || !opened.prompt) {
        // The prompt may still come, or the modem may sit in text entry
        // without one: whatever went out next would become message text.
        channel.cancelTextEntry();
        return false;
    }
    body.push_back(kCtrlZ);
    if (channel
            .sendAndWait(body, {.logReplies = true,
                                .appendCrLf = false,
                                .timeoutMs = kMessageBodyTimeoutMs,
                                .textEntry = true})
            .result == SendResult::Ok)
        return true;
    channel.cancelTextEntry();
    return false;
}

void announce(TrafficView& log, std::string_view number, std::string_view text) {
    std::string line = "SMS: TO=";
    line.append(number);
    log.addTrafficLine(line, LogColour::Message);
    line = "MSG: ";
    line.append(text);
    log.addTrafficLine(line, LogColour::Message);
}

}  // namespace

bool submitTextMessage(CommandChannel& channel, std::string_view number, std::string_view text,
                       bool askReport, bool setMode) {
    // Text mode first; a modem already in text mode may answer ERROR, which
    // does not stop the submission.
    if (setMode) channel.sendAndWait("AT+CMGF=1");
    // A modem that refuses the request sends the message all the same, without it.
    const SubmitParameters before = askReport ? currentSubmitParameters(channel) : SubmitParameters{};
    if (askReport) {
        SubmitParameters asking = before;
        asking.firstOctet |= kAskReportBit;
        channel.sendAndWait(csmpCommand(asking));
    }
    std::string open = "AT+CMGS=\"";
    open.append(number);
    open.push_back('"');
    const bool sent = enterBody(channel, open, std::string(text));
    if (askReport) channel.sendAndWait(csmpCommand(before));
    return sent;
}

bool submitPduMessage(CommandChannel& channel, std::string_view number, const QString& text,
                      std::uint8_t reference, bool askReport, bool setMode) {
    const auto pdus = encodeSmsSubmit(number, text, reference, askReport);
    if (!pdus) return false;
    if (setMode) channel.sendAndWait("AT+CMGF=0");
    for (const SubmitPdu& pdu : *pdus)
        if (!enterBody(channel, "AT+CMGS=" + std::to_string(pdu.tpduLength), pdu.hex)) return false;
    return true;
}

bool announceAndSubmit(CommandChannel& channel, TrafficView& log, std::string_view number,
                       std::string_view text, bool askReport, bool setMode) {
    announce(log, number, text);
    return submitTextMessage(channel, number, text, askReport, setMode);
}

QString textModeRefusal(const QString& text) {
    QString unmappable;
    if (toCp1252Exact(text, &unmappable)) return {};
    return QString::fromUtf8(
               "El mensaje no se envía: %1 no existe en la codificación del módem en modo texto "
               "(Windows-1252). Corrija el texto o use el modo PDU.")
        .arg(quotedCharacters(unmappable, true));
}

bool announceAndSubmit(CommandChannel& channel, TrafficView& log, MessageFormat format,
                       std::string_view number, const QString& text, bool askReport, bool setMode) {
    switch (format) {
        case MessageFormat::Text: {
            const auto bytes = toCp1252Exact(text);
            if (!bytes) {
                log.addTrafficLine(toCp1252Visible(textModeRefusal(text)), LogColour::Failure);
                return false;
            }
            return announceAndSubmit(channel, log, number, *bytes, askReport, setMode);
        }
        case MessageFormat::Pdu: {
            announce(log, number, toCp1252Visible(text));
            if (!writeNumberAddress(number)) {
                log.addTrafficLine(toCp1252Visible(QString::fromUtf8(
                                       "El número no se puede escribir en modo PDU: solo dígitos, "
                                       "«*» y «#», con «+» delante si es internacional.")),
                                   LogColour::Failure);
                return false;
            }
            // Each long message gets its own reference, so that a phone
            // never joins the parts of two of them.
            static std::atomic<unsigned> next{
                static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
            return submitPduMessage(channel, number, text, static_cast<std::uint8_t>(next++), askReport,
                                    setMode);
        }
    }
    return false;
}

bool submitWrapped(const SubmitWrapper& wrapper, CommandChannel& channel, const std::string& number,
                   const std::string& utf8Text, const std::function<bool(CommandChannel&, bool)>& submit) {
    if (wrapper) return wrapper(number, utf8Text, submit);
    return submit(channel, false);
}

}  // namespace quorvin
