/*
 * Sends a desk message by ending any wait on the channel, then submitting through the wrapper.
 */
#include "station/message_desk.h"

#include "platform/text.h"

namespace quorvin {

bool ChannelDesk::sendMessage(const QString& number, const QString& text) {
    channel_.endWait();
    const std::string numberBytes = toCp1252(number);
    // The lambda borrows numberBytes and text, so it must run before this returns.
    return submitWrapped(wrapper_, channel_, number.toStdString(), text.toStdString(),
                         [&](CommandChannel& channel, bool ask) {
                             return announceAndSubmit(channel, traffic_, format_, numberBytes, text, ask);
                         });
}

}  // namespace quorvin
