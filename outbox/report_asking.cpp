/*
 * Runs a caller's submission, going through a SubmissionWatch only when a report is wanted, to
 * collect the modem's references.
 */
#include "outbox/report_asking.h"

#include "outbox/modem_sender.h"

namespace quorvin {

bool submitAskingReport(CommandChannel& channel, ReportAsking* reports, const std::string& number,
                        const std::string& utf8Text,
                        const std::function<bool(CommandChannel&, bool ask)>& submit) {
    if (!reports || !reports->ask(false)) return submit(channel, false);
    SubmissionWatch watch(channel);
    const bool sent = submit(watch, true);
    // Nothing is announced after a failure, even if some parts were accepted.
    if (sent) reports->messageSent(number, utf8Text, watch.outcome(true).references, {});
    return sent;
}

}  // namespace quorvin
