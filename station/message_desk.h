// Where the command panel's messages go: the station sends them in its
// format, announced in its traffic log, asking for a status report when its
// settings say so. The panel sees only this.
#pragma once

#include <QString>

#include "modem/channel.h"
#include "modem/sms_submit.h"
#include "modem/traffic_view.h"

namespace quorvin {

struct MessageDesk {
    virtual ~MessageDesk() = default;
    // How messages go (MODEM\Format).
    virtual MessageFormat messageFormat() const = 0;
    // The traffic log, for what the panel refuses to send and why.
    virtual TrafficView& traffic() = 0;
    // Sends `text` to `number`: a wait in progress on the channel ends first
    // (as a timeout), so that the submission is not cut into. In text mode a
    // text with characters Windows-1252 lacks is refused with a red line.
    // True when the modem took the whole message.
    virtual bool sendMessage(const QString& number, const QString& text) = 0;
};

// The desk over one channel and its traffic log.
class ChannelDesk final : public MessageDesk {
public:
    ChannelDesk(CommandChannel& channel, TrafficView& traffic, MessageFormat format,
                SubmitWrapper wrapper = {})
        : channel_(channel), traffic_(traffic), format_(format), wrapper_(std::move(wrapper)) {}

    MessageFormat messageFormat() const override { return format_; }
    TrafficView& traffic() override { return traffic_; }
    bool sendMessage(const QString& number, const QString& text) override;

private:
    CommandChannel& channel_;
    TrafficView& traffic_;
    MessageFormat format_;
    SubmitWrapper wrapper_;
};

}  // namespace quorvin
