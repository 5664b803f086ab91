// Messages a failed link cut off. A modem marks the messages of a listing read
// as it lists them, so a link that drops in the middle of a listing leaves
// messages that no later unread listing shows. After such a cut, the first
// cycle on a link that answers lists the read messages once; this unit sits
// between the capture and the log and sees that each of them is logged once:
//   - the message being captured when the link failed is held back (with the
//     lines that came in whole) instead of being logged cut;
//   - during that listing, a held message that is listed whole is dropped,
//     and a listed message the log already holds (same sender, stamp and
//     body: the very bytes of its entry) is not logged again;
//   - held messages the listing did not show are logged when it ends on a
//     link that is still up, or when the window closes.
#pragma once

#include <string>
#include <vector>

#include "inbox/sms_log.h"
#include "modem/message_capture.h"
#include "modem/receive_path.h"

namespace quorvin {

class ReadRecovery final : public CaptureSink {
public:
    // Messages go on to `log`; `logged` is the log's text, to look entries up.
    ReadRecovery(CaptureSink& log, const SmsLog& logged) : log_(log), logged_(logged) {}

    void LogReceivedSms(const std::string& sender, const std::string& stamp,
                        const std::string& body) override;

    // The link was cut: the receive path's link restarts, a message it was
    // capturing is held back, and a listing of the read messages is due.
    void linkCut(ReceivePath& receive);
    bool due() const { return due_; }

    // The listing of the read messages starts / ends. `complete`: it ran on
    // a link that is still up, so what it did not show will not come; the
    // messages still held are logged and nothing more is due.
    void beginListing() { listing_ = true; }
    void endListing(bool complete);

    // The held messages go to the log now (the window closes).
    void release();
    std::size_t heldCount() const { return held_.size(); }

private:
    struct Message {
        std::string sender;
        std::string stamp;
        std::string body;
    };

    CaptureSink& log_;
    const SmsLog& logged_;
    std::vector<Message> held_;
    bool holding_ = false;
    bool listing_ = false;
    bool due_ = false;
};

}  // namespace quorvin
