// PDU mode's traffic log: each line that carries a PDU ("TX: " a submission we
// write, "RX: " a message a listing or reading shows) is followed by a
// readable line with the destination or sender, the stamp and the text, so
// that the operator can follow the traffic without decoding hex.
//   TX: 0041000B914306101122F2000806050003070201...
//       SMS para +34600111222 (parte 1 de 2): Válvula 3 abierta
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modem/receive_path.h"

namespace quorvin {

// The readable line for a traffic-log line that carries an SMS-DELIVER or
// SMS-SUBMIT PDU after its "TX: " or "RX: ", in Windows-1252 (characters it
// lacks in their visible code-point form); std::nullopt for any other line.
std::optional<std::string> readablePduLine(std::string_view trafficLine);

// Passes every line on to `inner`; while on, adds the readable line after each
// PDU line, in the same colour.
class PduTrafficView final : public TrafficView {
public:
    explicit PduTrafficView(TrafficView& inner) : inner_(inner) {}
    void setOn(bool on) { on_ = on; }
    bool on() const { return on_; }

    void addTrafficLine(std::string_view line, LogColour colour) override;
    void showOutcome(std::string_view text) override { inner_.showOutcome(text); }

private:
    TrafficView& inner_;
    bool on_ = false;
};

}  // namespace quorvin
