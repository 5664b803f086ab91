#include "modem/modem_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "modem/responses.h"

namespace quorvin {

ModemChannel::ModemChannel(ModemPort& port, TrafficView& view, CaptureSink& messages, SignalView& signal)
    : port_(port),
      view_(view),
      signal_(signal),
      replyTimer_(kCommandTimeoutMs, false),
      receive_(view, messages) {
    port_.onRxChar = [this] { comPortRxChar(); };
    // The timer fires at most once per wait.
    replyTimer_.onTimer = [this] { endWait(); };
    // Nothing comes from a port that has gone: the wait ends at once.
    portFailed_ = QObject::connect(&port_, &ModemPort::failed, &port_, [this] { endWait(); });
}

ModemChannel::~ModemChannel() {
    replyTimer_.setEnabled(false);
    QObject::disconnect(portFailed_);
    port_.onRxChar = nullptr;
}

qint64 ModemChannel::monotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

std::string portClosedLine(std::string_view command) {
    std::string line = "Puerto cerrado: no se envi\xF3 ";
    line.append(command);
    return line;
}

Answer ModemChannel::sendAndWait(const std::string& command, const SendOptions& options) {
    const bool logReplies = options.logReplies;
    if (!port_.connected()) {
        if (logReplies) view_.addTrafficLine(portClosedLine(command), LogColour::Failure);
        return Answer::of(SendResult::NoPort);
    }
    const int timeoutMs = options.timeoutMs;

    replyTimer_.setEnabled(false);
    replyTimer_.setInterval(timeoutMs < 1 ? 1 : timeoutMs);
    if (logReplies) view_.addTrafficLine("TX: " + command, LogColour::Sent);

    receive_.replies().beginExchange(command, options);
    growing_ = options.growWhileReceiving;
    growUntilMs_ = monotonicMs() + kLongestListingMs;

    // A failed write is not reported: the wait below ends by its timeout, or
    // at once when the write failed because the port has gone.
    // One write: the command and its line end leave together.
    port_.writeStr(options.appendCrLf ? command + "\r\n" : command);

    replyTimer_.setEnabled(true);
    // Block on the event queue between events: a waiting command costs no CPU.
    // The reply flag is tested before the timer after every dispatch, so a
    // final line and the timer handled in one turn count as completion.
    while (replies().awaitingReply() && replyTimer_.enabled() && port_.connected())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    replyTimer_.setEnabled(false);
    growing_ = false;

    Answer answer = receive_.replies().endExchange();
    if (const auto signal = answer.lineStartingWith("+CSQ:"))
        signal_.showSignalCaption(signalCaption(*signal));
    if (logReplies) {
        if (answer.result == SendResult::Timeout) {
            view_.showOutcome("FUERA DE TIEMPO");
            view_.addTrafficLine("RX: FUERA DE TIEMPO", LogColour::Failure);
        } else {
            view_.showOutcome(replies().lastReply());
        }
    }
    if (exchangeEnded_) exchangeEnded_();
    return answer;
}

void ModemChannel::comPortRxChar() {
    char RxChunk[kRxChunkBytes];
    bool received = false;
    while (port_.inputCount() > 0) {
        const int n = port_.read(RxChunk, kRxChunkBytes);
        if (n <= 0) break;
        received = true;
        receive_.feed(std::string_view(RxChunk, static_cast<size_t>(n)));
    }
    if (received) lastByteMs_ = monotonicMs();
    // A listing still coming: its time limit starts again (setting the
    // interval of a running timer restarts it).
    if (received && growing_ && replyTimer_.enabled() && replies().awaitingReply() &&
        monotonicMs() < growUntilMs_)
        replyTimer_.setInterval(replyTimer_.interval());
    if (replies().escapeRequested()) {
        receive_.replies().clearEscapeRequest();
        // Written from the event loop, not inside the port's own event; the
        // timer as context drops the call if the channel is gone by then.
        QMetaObject::invokeMethod(
            &replyTimer_, [this] { cancelTextEntry(); }, Qt::QueuedConnection);
    }
}

bool ModemChannel::drainUntilQuiet(int quietMs, int longestMs) {
    const qint64 start = monotonicMs();
    lastByteMs_ = start;
    // Wakes the wait now and then to look at the clock; bytes wake it too.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(std::max(1, quietMs / 4));
    while (port_.connected()) {
        // Bytes already waiting are taken before the clock is read.
        if (port_.inputCount() > 0) comPortRxChar();
        const qint64 now = monotonicMs();
        if (now - lastByteMs_ >= quietMs) return true;
        if (now - start >= longestMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return false;
}

void ModemChannel::cancelTextEntry() {
    static constexpr char kEscape = 27;
    port_.writeStr(std::string_view(&kEscape, 1));
}

}  // namespace quorvin
