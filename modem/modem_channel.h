// The modem channel: sendAndWait writes one command and waits for its end
// while the event loop keeps running, and the port's receive event drains the
// port into the receive path. One command is in flight at a time; a handler
// that runs during a wait and sends a command takes the exchange over, and
// endWait() ends the current wait as a timeout; so does the port failing or
// being closed while a command waits. A logged command that finds the port
// closed says so in the traffic log. The signal display follows every
// "+CSQ:" answer, whoever asked.
#pragma once

#include <QMetaObject>
#include <functional>
#include <string>

#include "modem/channel.h"
#include "modem/receive_path.h"
#include "platform/modem_port.h"
#include "platform/timer.h"

namespace quorvin {

class ModemChannel : public CommandChannel {
public:
    // Takes over the port's receive event. Received messages go to
    // `messages`, the signal caption to `signal`, traffic to `view`.
    ModemChannel(ModemPort& port, TrafficView& view, CaptureSink& messages, SignalView& signal);
    ~ModemChannel() override;
    ModemChannel(const ModemChannel&) = delete;
    ModemChannel& operator=(const ModemChannel&) = delete;

    Answer sendAndWait(const std::string& command, const SendOptions& options = {}) override;
    bool portOpen() const override { return port_.connected(); }
    bool commandInFlight() const override { return replyTimer_.enabled(); }
    void endWait() override { replyTimer_.setEnabled(false); }
    void cancelTextEntry() override;
    bool drainUntilQuiet(int quietMs, int longestMs) override;

    // Called as each exchange of sendAndWait ends, before it returns.
    void setExchangeEndListener(std::function<void()> listener) { exchangeEnded_ = std::move(listener); }

    // Handler of the port's received-characters event.
    void comPortRxChar();

    ModemPort& port() { return port_; }
    ReceivePath& receivePath() { return receive_; }
    const ReceivePath& receivePath() const { return receive_; }
    MessageCapture& capture() { return receive_.capture(); }
    StorageWatch& storage() { return receive_.storage(); }
    const ReplyTracker& replies() const { return receive_.replies(); }
    // The reply timer: it runs while a command waits.
    const Timer& replyTimer() const { return replyTimer_; }

    // Bytes read per port read.
    static constexpr int kRxChunkBytes = 32;

private:
    static qint64 monotonicMs();
    ModemPort& port_;
    TrafficView& view_;
    SignalView& signal_;
    Timer replyTimer_;
    ReceivePath receive_;
    QMetaObject::Connection portFailed_;
    // The command in flight is a listing whose limit grows while bytes come,
    // until this moment (milliseconds of a monotonic clock).
    bool growing_ = false;
    qint64 growUntilMs_ = 0;
    qint64 lastByteMs_ = 0;  // when bytes last came
    std::function<void()> exchangeEnded_;
};

// The traffic-log line of a logged command that found the port closed
// (Windows-1252 bytes).
std::string portClosedLine(std::string_view command);

}  // namespace quorvin
