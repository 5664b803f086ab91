#include "link/supervision.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "platform/flag_scope.h"

namespace quorvin {

void Supervisor::tick() {
    StoragePressure& pressure = storage_.pressure();
    ++pressure.PollTicks;
    ++ticksSinceReadiness_;
    if ((script_ && script_->scriptRunning()) || channel_.commandInFlight()) return;

    {
        FlagScope running(cycleRunning_);
        tickTimer_.setEnabled(false);
        if (!channel_.portOpen()) {
            // Closed since the last check: the link returns at the earliest now.
            wasLime_ = false;
            link_.reopen();
        }
        if (!channel_.portOpen()) {
            link_.linkChecked(Lamp::Red);
        } else if (channel_.SendAndWait("ATE0") == SendResult::Ok) {
            link_.linkChecked(Lamp::Lime);
            // A read listing is due when the link was cut or the port chosen again.
            if (!wasLime_ || link_.readListingDue() || ticksSinceReadiness_ >= kReadinessEveryTicks)
                checkReadiness();
            wasLime_ = true;
            channel_.SendAndWait("AT+CSQ");
            PollSmsStorage();
            if (tail_ && link_.canSend()) tail_();
        } else {
            wasLime_ = false;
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

void Supervisor::checkReadiness() {
    ticksSinceReadiness_ = 0;
    storage_.forgetReadiness();
    capture_.forgetError();
    // A SIM that is missing, failing or busy ends AT+CPIN? with an error.
    const bool refused = channel_.SendAndWait("AT+CPIN?") == SendResult::Error;
    const std::optional<SimState> fromError = refused ? parseCpinQuery(capture_.lastError()) : std::nullopt;
    channel_.SendAndWait("AT+CREG?");
    Readiness readiness{storage_.sim(), storage_.registration()};
    if (!readiness.sim) readiness.sim = fromError;
    link_.readinessChecked(readiness);
}

bool Supervisor::deferIfCycleRunning(AfterCycle action) {
    if (!cycleRunning_) return false;
    if (!isDeferred(action)) deferred_.push_back(action);
    return true;
}

bool Supervisor::isDeferred(AfterCycle action) const {
    return std::find(deferred_.begin(), deferred_.end(), action) != deferred_.end();
}

namespace {

// The number of an extended error line with this prefix ("+CMS ERROR: 314").
std::optional<int> errorCode(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    int code = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), code);
    if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return code;
}

}  // namespace

ListingRefusal classifyListingRefusal(std::string_view line) {
    if (line == "ERROR") return ListingRefusal::WrongMode;
    if (const auto cms = errorCode(line, "+CMS ERROR:")) {
        // 302 operation not allowed, 303 not supported, 304 invalid PDU mode
        // parameter, 305 invalid text mode parameter (3GPP TS 27.005).
        if (*cms >= 302 && *cms <= 305) return ListingRefusal::WrongMode;
        // 314 SIM busy, 515 please wait, initialisation in progress.
        if (*cms == 314 || *cms == 515) return ListingRefusal::Busy;
    }
    // 14 SIM busy (3GPP TS 27.007).
    if (errorCode(line, "+CME ERROR:") == 14) return ListingRefusal::Busy;
    return ListingRefusal::Other;
}

const char* Supervisor::modeCommand() const {
    return format_ == MessageFormat::Pdu ? "AT+CMGF=0" : "AT+CMGF=1";
}

SendResult Supervisor::listMessages(const std::string& command, bool& busy) {
    capture_.forgetError();
    SendResult result = channel_.SendAndWait(command);
    if (result != SendResult::Error) return result;
    ListingRefusal refusal = classifyListingRefusal(capture_.lastError());
    if (refusal == ListingRefusal::WrongMode) {
        // A modem that came up in the other mode (PDU mode is the power-on
        // default of many, a reset brings text mode back): our mode, then the
        // same listing once more.
        channel_.SendAndWait(modeCommand());
        capture_.forgetError();
        result = channel_.SendAndWait(command);
        refusal = result == SendResult::Error ? classifyListingRefusal(capture_.lastError())
                                              : ListingRefusal::Other;
    }
    if (refusal == ListingRefusal::Busy) busy = true;
    return result;
}

void Supervisor::PollSmsStorage() {
    StoragePressure& pressure = storage_.pressure();
    const bool pdu = format_ == MessageFormat::Pdu;
    bool busy = false;
    if (link_.readListingDue()) {
        // What a failed link or a kill cut off is marked read: fetch it
        // before any purge. A modem that lost power comes back in its
        // power-on mode, where a listing in the other mode fails: the mode
        // first.
        channel_.SendAndWait(modeCommand());
        pduModeDue_ = false;
        link_.readListing(true, false);
        const SendResult read = listMessages(pdu ? "AT+CMGL=1" : "AT+CMGL=\"REC READ\"", busy);
        link_.readListing(false, read == SendResult::Ok);
    }
    if (pdu && pduModeDue_) {
        channel_.SendAndWait("AT+CMGF=0");
        pduModeDue_ = false;
    }
    // Messages announced from here on may miss this listing.
    storage_.forgetAnnouncements();
    link_.unreadListing(true, false);
    const SendResult listing = listMessages(pdu ? "AT+CMGL=0" : "AT+CMGL=\"REC UNREAD\"", busy);
    link_.unreadListing(false, listing == SendResult::Ok);
    // Still refused: the mode again at the next cycle (a reset may come late).
    if (pdu && listing == SendResult::Error) pduModeDue_ = true;
    if (!pressure.PurgePending) {
        pressure.PollTicks = 0;
        channel_.SendAndWait("AT+CPMS?");
    }
    if (pressure.PollTicks < kPurgeAfterTicks) return;
    // A listing refused, cut short or answered by a busy SIM may have left
    // unread messages unlisted, and a message not yet saved would be lost:
    // the purge waits for a listing that ends with OK, all of it saved.
    if (listing != SendResult::Ok || busy || !capture_.allSaved()) return;
    pressure.PollTicks = 0;
    if (!pressure.PurgePending) return;
    pressure.PurgePending = false;

    // Every listed message is in the log by now. A message announced since
    // the listing may not be: the purge leaves its index alone, and stops
    // when an announcement does not say where the message is. It goes no
    // further than the storage the modem reported.
    const int last = purgeLastIndex(storage_.StoreTotal());
    PurgeReport report;
    report.last = last;
    for (int index = 1; index <= last; ++index) {
        if (storage_.announcedUnknownIndex()) {
            report.end = PurgeReport::End::NewMessage;
            break;
        }
        if (storage_.announcedIndices().contains(index)) {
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
                       .arg(report.last);
        case PurgeReport::End::NoReply:
            return line + QString::fromUtf8(" de %1; se detuvo porque el módem no respondió a AT+CMGD=%2")
                              .arg(report.last)
                              .arg(report.reached + 1);
    }
    return line;
}

}  // namespace quorvin
