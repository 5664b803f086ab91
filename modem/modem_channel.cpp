#include "modem/modem_channel.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace quorvin {

ModemChannel::ModemChannel(ModemPort& port, TrafficView& view, CaptureSink& messages, SignalView& signal)
    : port_(port),
      view_(view),
      replyTimer_(kCommandTimeoutMs, false),
      receive_(state_, view, messages, signal) {
    port_.OnRxChar = [this] { ComPortRxChar(); };
    // The timer fires at most once per wait.
    replyTimer_.OnTimer = [this] { endWait(); };
    // Nothing comes from a port that has gone: the wait ends at once.
    portFailed_ = QObject::connect(&port_, &ModemPort::failed, &port_, [this] { endWait(); });
}

ModemChannel::~ModemChannel() {
    replyTimer_.setEnabled(false);
    QObject::disconnect(portFailed_);
    port_.OnRxChar = nullptr;
}

std::string portClosedLine(std::string_view command) {
    std::string line = "Puerto cerrado: no se envi\xF3 ";
    line.append(command);
    return line;
}

SendResult ModemChannel::SendAndWait(const std::string& command, const SendOptions& options) {
    const bool logReplies = options.logReplies;
    if (!port_.Connected()) {
        if (logReplies) view_.addTrafficLine(portClosedLine(command), LogColour::Failure);
        return SendResult::NoPort;
    }
    const int timeoutMs = options.timeoutMs;

    replyTimer_.setEnabled(false);
    replyTimer_.setInterval(timeoutMs < 1 ? 1 : timeoutMs);
    if (logReplies) view_.addTrafficLine("TX: " + command, LogColour::Sent);

    beginExchange(state_, command, options);

    // A failed write is not reported: the wait below ends by its timeout, or
    // at once when the write failed because the port has gone.
    if (port_.WriteStr(command) && options.appendCrLf) port_.WriteStr("\r\n");

    replyTimer_.setEnabled(true);
    // Block on the event queue between events: a waiting command costs no CPU.
    // The reply flag is tested before the timer after every dispatch, so a
    // final line and the timer handled in one turn count as completion.
    while (state_.AwaitingReply && replyTimer_.Enabled() && port_.Connected())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    replyTimer_.setEnabled(false);

    const SendResult result = endExchange(state_);
    if (logReplies) {
        if (result == SendResult::Timeout) {
            view_.showOutcome("FUERA DE TIEMPO");
            view_.addTrafficLine("RX: FUERA DE TIEMPO", LogColour::Failure);
        } else {
            view_.showOutcome(state_.LastReply);
        }
    }
    return result;
}

void ModemChannel::ComPortRxChar() {
    char RxChunk[kRxChunkBytes];
    while (port_.InputCount() > 0) {
        const int n = port_.Read(RxChunk, kRxChunkBytes);
        if (n <= 0) break;
        receive_.feed(std::string_view(RxChunk, static_cast<size_t>(n)));
    }
    if (state_.EscapeRequested) {
        state_.EscapeRequested = false;
        // Written from the event loop, not inside the port's own event; the
        // timer as context drops the call if the channel is gone by then.
        QMetaObject::invokeMethod(
            &replyTimer_, [this] { cancelTextEntry(); }, Qt::QueuedConnection);
    }
}

void ModemChannel::cancelTextEntry() {
    static constexpr char kEscape = 27;
    port_.WriteStr(std::string_view(&kEscape, 1));
}

}  // namespace quorvin
