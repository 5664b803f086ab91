// The modem channel: SendAndWait writes one command and waits for its end
// while the event loop keeps running, and the receive event drains the port
// into the receive path. One command is in flight at a time; a handler that
// runs during a wait and sends a command takes the exchange over, and
// disabling the reply timer ends the current wait as a timeout.
#pragma once

#include <string>

#include "modem/channel.h"
#include "modem/receive_path.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

namespace quorvin {

class ModemChannel : public CommandChannel {
public:
    ModemChannel(SerialPort& port, Timer& timerRxFt, ExchangeState& state, TrafficView& view);

    int SendAndWait(const std::string& command, bool logReplies, bool appendCrLf, int timeoutMs) override;
    bool PromptSeen() const override { return state_.PromptSeen; }

    // Handler of the reply timer: it fires at most once per wait.
    void TimerRxFtTimer() { timer_.setEnabled(false); }
    // Handler of the port's received-characters event.
    void ComPortRxChar();

    ReceivePath& receivePath() { return receive_; }

    // Bytes read per port read.
    static constexpr int kRxChunkBytes = 32;

private:
    SerialPort& port_;
    Timer& timer_;
    ExchangeState& state_;
    TrafficView& view_;
    ReceivePath receive_;
};

}  // namespace quorvin
