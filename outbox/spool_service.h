// The outgoing spool as a station runs it: built from the settings (nothing
// when no folder is set), sending through the modem channel with the panel's
// submission, its lines in the traffic log. The station runs it one step at
// a time when nothing else talks to the modem: a cycle's tail that found the
// modem answering begins, and further messages follow back to back until
// the spool has nothing more or a message waits for its next try.
#pragma once

#include <chrono>
#include <memory>

#include "modem/channel.h"
#include "modem/traffic_view.h"
#include "outbox/modem_sender.h"
#include "outbox/spool.h"
#include "outbox/spool_settings.h"

namespace quorvin {

class SpoolService final : private SpoolReport {
public:
    // Null when the settings set no spool folder; a folder setting that
    // cannot be used is one red line in `log`. Messages go in `format`.
    static std::unique_ptr<SpoolService> fromSettings(CommandChannel& channel, TrafficView& log,
                                                      MessageFormat format = MessageFormat::Text);

    SpoolService(const std::string& folder, const SpoolLimits& limits, CommandChannel& channel,
                 TrafficView& log, MessageFormat format = MessageFormat::Text);

    // One piece of the spool's work (at most one message) while the port
    // is open; Idle when it is closed.
    SpoolStep step();

    // How long the fleet's outgoing rows may take at the end of a cycle.
    static constexpr std::chrono::milliseconds kCycleBudget{500};

    Spool& spool() { return spool_; }
    ModemSender& sender() { return sender_; }

private:
    void spoolLine(std::string_view line, bool failure) override;

    TrafficView& log_;
    CommandChannel& channel_;
    ModemSender sender_;
    Spool spool_;
};

}  // namespace quorvin
