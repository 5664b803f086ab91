#include "inbox/supervision.h"

#include <QStringList>
#include <algorithm>
#include <string>

#include "platform/flag_scope.h"

namespace quorvin {

void Supervisor::tick() {
    StoragePressure& pressure = capture_.pressure();
    ++pressure.PollTicks;
    if ((script_ && script_->scriptRunning()) || channel_.commandInFlight()) return;

    {
        FlagScope running(cycleRunning_);
        tickTimer_.setEnabled(false);
        if (!channel_.portOpen()) link_.reopen();
        if (!channel_.portOpen()) {
            link_.linkChecked(Lamp::Red);
        } else if (channel_.SendAndWait("ATE0") == SendResult::Ok) {
            link_.linkChecked(Lamp::Lime);
            channel_.SendAndWait("AT+CSQ");
            PollSmsStorage();
            if (tail_) tail_();
        } else {
            // The port may have gone during the check.
            link_.linkChecked(channel_.portOpen() ? Lamp::Yellow : Lamp::Red);
        }
        tickTimer_.setEnabled(true);
    }

    // What the operator asked for during the cycle, in the order asked.
    while (!deferred_.empty()) {
        const AfterCycle action = deferred_.front();
        deferred_.erase(deferred_.begin());
        view_.runAfterCycle(action);
    }
}

bool Supervisor::deferIfCycleRunning(AfterCycle action) {
    if (!cycleRunning_) return false;
    if (!isDeferred(action)) deferred_.push_back(action);
    return true;
}

bool Supervisor::isDeferred(AfterCycle action) const {
    return std::find(deferred_.begin(), deferred_.end(), action) != deferred_.end();
}

void Supervisor::PollSmsStorage() {
    StoragePressure& pressure = capture_.pressure();
    if (link_.readListingDue()) {
        // What a failed link cut off is marked read: fetch it before any
        // purge. A modem that lost power comes back in PDU mode, where a
        // text-mode listing fails: text mode first.
        channel_.SendAndWait("AT+CMGF=1");
        link_.readListing(true);
        channel_.SendAndWait("AT+CMGL=\"REC READ\"");
        link_.readListing(false);
    }
    // Messages announced from here on may miss this listing.
    capture_.forgetAnnouncements();
    const SendResult listing = channel_.SendAndWait("AT+CMGL=\"REC UNREAD\"");
    if (!pressure.PurgePending) {
        pressure.PollTicks = 0;
        channel_.SendAndWait("AT+CPMS?");
    }
    if (pressure.PollTicks < kPurgeAfterTicks) return;
    // A listing cut short may have left unread messages unlisted: the purge
    // waits for a listing that ends.
    if (listing == SendResult::Timeout || listing == SendResult::NoPort) return;
    pressure.PollTicks = 0;
    if (!pressure.PurgePending) return;
    pressure.PurgePending = false;

    // Every listed message is in the log by now. A message announced since
    // the listing may not be: the purge leaves its index alone, and stops
    // when an announcement does not say where the message is.
    PurgeReport report;
    for (int index = 1; index <= kPurgeLastIndex; ++index) {
        if (capture_.announcedUnknownIndex()) {
            report.end = PurgeReport::End::NewMessage;
            break;
        }
        if (capture_.announcedIndices().contains(index)) {
            report.skipped.push_back(index);
            report.reached = index;
            continue;
        }
        if (channel_.SendAndWait("AT+CMGD=" + std::to_string(index)) == SendResult::Timeout) {
            report.end = PurgeReport::End::NoReply;
            break;
        }
        report.reached = index;
    }
    view_.showPurge(report);
}

QString purgeReportText(const PurgeReport& report) {
    QString line = QString::fromUtf8("Purga de la memoria del módem: ");
    line += report.reached == 0 ? QString::fromUtf8("ninguna posición borrada")
                                : QString::fromUtf8("posiciones 1 a %1 borradas").arg(report.reached);
    if (!report.skipped.empty()) {
        QStringList kept;
        for (int index : report.skipped) kept << QString::number(index);
        line += QString::fromUtf8(" salvo %1 (SMS nuevos)").arg(kept.join(QStringLiteral(", ")));
    }
    switch (report.end) {
        case PurgeReport::End::Complete:
            return line;
        case PurgeReport::End::NewMessage:
            return line +
                   QString::fromUtf8(" de %1; se detuvo porque llegó un SMS nuevo sin posición conocida")
                       .arg(kPurgeLastIndex);
        case PurgeReport::End::NoReply:
            return line + QString::fromUtf8(" de %1; se detuvo porque el módem no respondió a AT+CMGD=%2")
                              .arg(kPurgeLastIndex)
                              .arg(report.reached + 1);
    }
    return line;
}

}  // namespace quorvin
