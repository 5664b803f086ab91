// The outgoing spool as a station runs it: built from the settings (nothing
// when no folder is set), sending through the modem channel with the panel's
// submission, its lines in the traffic log. It is run at the end of a
// supervision cycle that found the modem answering, so that nothing else
// talks to the modem meanwhile: files go one after another until the
// spool has nothing more, a message waits for its next try, or the time
// given has passed, so that the next cycle still comes within seconds.
#pragma once

#include <chrono>
#include <memory>

#include "modem/channel.h"
#include "modem/reply_tracker.h"
#include "outbox/modem_sender.h"
#include "outbox/spool.h"
#include "outbox/spool_settings.h"

namespace quorvin {

class SpoolService final : private SpoolReport {
public:
    // Null when the settings set no spool folder; a folder setting that
    // cannot be used is one red line in `log`. Messages go in `format`.
    static std::unique_ptr<SpoolService> fromSettings(CommandChannel& channel, const ReplyTracker& replies,
                                                      TrafficView& log,
                                                      MessageFormat format = MessageFormat::Text);

    SpoolService(const std::string& folder, const SpoolLimits& limits, CommandChannel& channel,
                 const ReplyTracker& replies, TrafficView& log, MessageFormat format = MessageFormat::Text);

    // Sends spooled files for at most `budget` (a message that has started
    // is finished) while the port is open (closing the station closes it);
    // returns the number of files handled.
    int run(std::chrono::milliseconds budget);

    // How long one run may take at the end of a cycle.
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
