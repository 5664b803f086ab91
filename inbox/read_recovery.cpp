#include "inbox/read_recovery.h"

#include <algorithm>

#include "platform/flag_scope.h"

namespace quorvin {
namespace {

// Whether `whole` is `cut` with more lines after it (or the same body): the
// lines of a cut message are the first lines of the message.
bool continues(std::string_view whole, std::string_view cut) {
    if (!whole.starts_with(cut)) return false;
    return whole.size() == cut.size() || whole.substr(cut.size()).starts_with("\r\n");
}

}  // namespace

void ReadRecovery::LogReceivedSms(const std::string& sender, const std::string& stamp,
                                  const std::string& body) {
    if (holding_) {
        held_.push_back({sender, stamp, body});
        return;
    }
    if (listing_) {
        std::erase_if(held_, [&](const Message& m) {
            return m.sender == sender && m.stamp == stamp && continues(body, m.body);
        });
        if (logged_.text().find(formatSmsEntry(sender, stamp, body)) != std::string::npos) return;
    }
    log_.LogReceivedSms(sender, stamp, body);
}

void ReadRecovery::linkCut(ReceivePath& receive) {
    {
        FlagScope holding(holding_);
        receive.restartLink();
    }
    due_ = true;
}

void ReadRecovery::endListing(bool complete) {
    listing_ = false;
    if (!complete) return;
    due_ = false;
    release();
}

void ReadRecovery::release() {
    // Taken out first: logging may run handlers that cut the link again.
    std::vector<Message> held;
    held.swap(held_);
    for (const Message& m : held) log_.LogReceivedSms(m.sender, m.stamp, m.body);
}

}  // namespace quorvin
