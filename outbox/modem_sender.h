// Sends the spool's messages through the modem channel with the same
// submission the command panel uses, one call per message, and tells from
// the exchanges it made whether the text reached the modem: a message whose
// text never went out, or was refused with an error, may be tried again; one
// whose text went out without an answer may have been sent.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "modem/channel.h"
#include "modem/sms_submit.h"
#include "modem/traffic_view.h"
#include "outbox/spool.h"

namespace quorvin {

// +CMGS: <mr>[,<scts>]                e.g.  +CMGS: 12
// The message reference the modem gives a submitted message.
std::optional<int> parseCmgsReference(std::string_view line);

// A channel that passes every command on and notes, from the answers, what a
// submission did: the message bodies written (a text-entry command without
// CR LF), how each ended, and the references the modem gave the ones it
// took. Before the first body it calls `beforeText`; when that returns false
// the body is not written and the exchange ends as if the port were closed.
class SubmissionWatch final : public CommandChannel {
public:
    explicit SubmissionWatch(CommandChannel& channel, BeforeText beforeText = {})
        : channel_(channel), beforeText_(std::move(beforeText)) {}

    Answer sendAndWait(const std::string& command, const SendOptions& options = {}) override;
    bool portOpen() const override { return channel_.portOpen(); }
    bool commandInFlight() const override { return channel_.commandInFlight(); }
    void endWait() override { channel_.endWait(); }
    void cancelTextEntry() override { channel_.cancelTextEntry(); }

    // The outcome of the submission, given what it returned.
    SubmitOutcome outcome(bool submitted) const;
    // No text was written because the modem refused a command before it
    // (the number command, in the wrong mode).
    bool refusedBeforeText() const { return !held_ && !lastBody_ && lastOther_ == SendResult::Error; }

private:
    CommandChannel& channel_;
    BeforeText beforeText_;
    bool held_ = false;  // beforeText refused the text
    int bodies_ = 0;
    std::optional<SendResult> lastBody_;
    SendResult lastOther_ = SendResult::Ok;
    std::string lastFinal_;  // the final line of the last command, Windows-1252
    SubmitOutcome accepted_;
};

// Why `message` cannot go in `format` in at most `maxParts` parts (Spanish,
// UTF-8); empty when it can. In text mode: a character Windows-1252 lacks,
// or more than one message carries (160 characters of the GSM 7-bit
// alphabet, where an extension character counts two); in PDU mode: a number
// a PDU cannot carry, or more parts than allowed. Nothing reaches the modem
// for such a message, and quorvin-enviar refuses it at once.
std::string unsendableReason(const SpoolMessage& message, MessageFormat format, int maxParts);

// Sends in the station's format: in text mode a text with characters
// Windows-1252 lacks cannot be sent; in PDU mode every character goes, and a
// long text as the parts of one message.
class ModemSender final : public MessageSender {
public:
    ModemSender(CommandChannel& channel, TrafficView& log, MessageFormat format = MessageFormat::Text,
                int maxParts = SpoolLimits{}.maxParts)
        : channel_(channel), log_(log), format_(format), maxParts_(maxParts) {}
    SubmitOutcome send(const SpoolMessage& message, const BeforeText& beforeText) override;
    // Whether a message asks for a status report, given whether its file
    // asked; unset: none does.
    void setReportAsking(std::function<bool(bool requested)> ask) { askReport_ = std::move(ask); }

    // Messages that go one after another need the message format set once:
    // with `on`, AT+CMGF goes before the first message and then only after
    // forgetMode() or a message the modem did not take. Whoever else talks
    // to the modem in between must call forgetMode(). Off (the default): before
    // every message.
    void keepMode(bool on) {
        keepMode_ = on;
        modeSet_ = false;
    }
    void forgetMode() { modeSet_ = false; }

private:
    SubmitOutcome sendAsking(const SpoolMessage& message, const BeforeText& beforeText, bool ask);
    SubmitOutcome submit(const SpoolMessage& message, const BeforeText& beforeText, bool ask, bool setMode,
                         bool& refusedBeforeText);

    std::function<bool(bool)> askReport_;
    bool keepMode_ = false;
    bool modeSet_ = false;  // the last message set the mode, or went in it
    CommandChannel& channel_;
    TrafficView& log_;
    MessageFormat format_;
    int maxParts_;
};

}  // namespace quorvin
