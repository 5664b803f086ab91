// Whether a message asks the network for a status report, and where a
// message sent with the request is recorded so that its report can be
// matched: the station's book of sent messages. Senders below the station
// (the spool, scripts) see only this.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "modem/channel.h"

namespace quorvin {

struct ReportAsking {
    virtual ~ReportAsking() = default;
    // `requested`: the message's own file asked ("Report: yes").
    virtual bool ask(bool requested) const = 0;
    // A message sent with the request, with the references the modem gave
    // its parts; `text` in UTF-8; `spoolFile` its name in sent/, if any.
    virtual void messageSent(const std::string& number, const std::string& text,
                             const std::vector<int>& references, const std::string& spoolFile) = 0;
};

// Sends one message that has no file of its own (the desk, a script) with
// `submit` (given the channel to send through and whether to ask). When
// `reports` says to ask, the submission is watched for the references the
// modem gives and, once sent, recorded. True when it was sent.
bool submitAskingReport(CommandChannel& channel, ReportAsking* reports, const std::string& number,
                        const std::string& utf8Text,
                        const std::function<bool(CommandChannel&, bool ask)>& submit);

}  // namespace quorvin
