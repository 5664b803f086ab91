#include "cycle/supervision.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "platform/flag_scope.h"

namespace quorvin {

bool Supervisor::deferTick() {
    if (announcedRunning_) tickOwed_ = true;
    return announcedRunning_;
}

void Supervisor::tick() {
    ++pressure_.PollTicks;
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
        } else if (!cleanLine()) {
            // The modem is still sending what an earlier session asked for:
            // nothing is sent until the line is quiet.
            wasLime_ = false;
        } else if (channel_.sendAndWait("ATE0").result == SendResult::Ok) {
            link_.linkChecked(Lamp::Lime);
            if (!wasLime_) {
                detailsDue_ = true;
                ++answeringSpells_;
            }
            // A read listing is due when the link was cut or the port chosen again.
            if (!wasLime_ || readListingDue() || ticksSinceReadiness_ >= kReadinessEveryTicks)
                checkReadiness();
            // After an opening, the signal query's answer also shows that the
            // answers are ours before anything is listed.
            wasLime_ = confirmAnswers(channel_.sendAndWait("AT+CSQ"));
            if (wasLime_) {
                pollSmsStorage();
                if (tail_ && link_.canSend()) {
                    // The next cycle is timed from the end of the checks,
                    // however long the tail's work takes.
                    tickTimer_.setEnabled(true);
                    tail_();
                }
            }
        } else {
            wasLime_ = false;
            // The port may have gone during the check.
            link_.linkChecked(channel_.portOpen() ? Lamp::Yellow : Lamp::Red);
        }
        tickTimer_.setEnabled(true);
    }
    runDeferred();
}

bool Supervisor::runBetweenCycles(const std::function<void()>& work) {
    if (cycleRunning_ || (script_ && script_->scriptRunning()) || channel_.commandInFlight()) return false;
    {
        FlagScope running(cycleRunning_);
        work();
    }
    runDeferred();
    return true;
}

void Supervisor::runDeferred() {
    while (!deferred_.empty()) {
        const AfterCycle action = deferred_.front();
        deferred_.erase(deferred_.begin());
        view_.runAfterCycle(action);
    }
}

void Supervisor::messageAnnounced() {
    announced_ = true;
    announcedWake_.setEnabled(true);
}

void Supervisor::exchangeEnded() {
    if (announced_) announcedWake_.setEnabled(true);
}

void Supervisor::listAnnounced() {
    announcedWake_.setEnabled(false);
    // A busy channel wakes this again when its exchange ends; a cycle lists
    // by itself.
    if (!announced_ || cycleRunning_ || channel_.commandInFlight() || (script_ && script_->scriptRunning()))
        return;
    // A link no cycle has set up yet is the tick's: the line drained, the
    // answers known ours, the modes set and the read messages placed first.
    const unsigned long opening = link_.openings();
    const bool clean = opening == 0 || (anyClean_ && opening == cleanOpening_);
    if (!wasLime_ || !clean || !channel_.portOpen() || readListingDue() || pduModeDue_ ||
        (format_ == MessageFormat::Text && detailsDue_))
        return;
    {
        FlagScope running(cycleRunning_);
        FlagScope announced(announcedRunning_);
        ++announcedListings_;
        if (lead_) lead_();
        // Its own listing, proof of nothing for a purge: a purge deletes only
        // what the listings of its own cycle showed.
        listings_.cycleStarts();
        bool busy = false;
        listUnread(busy);
    }
    runDeferred();
    // The tick that fired during the listing.
    if (tickOwed_) {
        tickOwed_ = false;
        if (tickTimer_.onTimer)
            tickTimer_.onTimer();
        else
            tick();
    }
}

bool Supervisor::cleanLine() {
    const unsigned long opening = link_.openings();
    // 0: the link does not count its openings (nothing to drain).
    if (opening == 0 || (anyClean_ && opening == cleanOpening_)) return true;
    // A new session: the modem may have been reset, and is asked afresh.
    wasLime_ = false;
    return channel_.drainUntilQuiet(kQuietLineMs, kDrainLongestMs);
}

bool Supervisor::confirmAnswers(const Answer& signalQuery) {
    const unsigned long opening = link_.openings();
    if (opening == 0 || (anyClean_ && opening == cleanOpening_)) return true;
    // An "OK" may still be an old session's. The signal query's answer has a
    // shape no listing has: its own "+CSQ:" line first, then OK; anything
    // else and the line is drained again at the next cycle.
    if (signalQuery.result != SendResult::Ok || signalQuery.lines.empty() ||
        !signalQuery.lines.front().starts_with("+CSQ:") || signalQuery.finalLine != "OK")
        return false;
    cleanOpening_ = opening;
    anyClean_ = true;
    return true;
}

void Supervisor::checkReadiness() {
    ticksSinceReadiness_ = 0;
    Readiness readiness;
    // A SIM that is missing, failing or busy ends AT+CPIN? with an error.
    const Answer sim = channel_.sendAndWait("AT+CPIN?");
    if (const auto line = sim.lineStartingWith("+CPIN:")) readiness.sim = parseCpinQuery(*line);
    if (!readiness.sim && sim.result == SendResult::Error) readiness.sim = parseCpinQuery(sim.finalLine);
    const Answer registration = channel_.sendAndWait("AT+CREG?");
    if (const auto line = registration.lineStartingWith("+CREG:"))
        readiness.registration = parseCregQuery(*line);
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

SendResult Supervisor::listMessages(const std::string& command, bool& busy, bool& complete) {
    // A listing on a slow line takes as long as it keeps coming.
    constexpr SendOptions kListing{.growWhileReceiving = true};
    complete = false;
    const auto refusalOf = [](const Answer& answer) {
        return answer.result == SendResult::Error ? classifyListingRefusal(answer.finalLine)
                                                  : ListingRefusal::Other;
    };
    Answer answer = channel_.sendAndWait(command, kListing);
    ListingRefusal refusal = refusalOf(answer);
    // Entries and then ERROR: no refusal of the listing's form, a listing
    // broken off.
    if (refusal == ListingRefusal::WrongMode && !answer.lines.empty()) refusal = ListingRefusal::Other;
    if (refusal == ListingRefusal::WrongMode) {
        // A modem that came up in the other mode (PDU mode is the power-on
        // default of many, a reset brings text mode back): our mode, then the
        // same listing once more.
        channel_.sendAndWait(modeCommand());
        answer = channel_.sendAndWait(command, kListing);
        refusal = refusalOf(answer);
    }
    if (refusal == ListingRefusal::Busy) busy = true;
    // Its own final line decides: entries followed by ERROR are a listing
    // that failed, whatever its first line was.
    complete = answer.result == SendResult::Ok && answer.finalLine == "OK";
    return answer.result;
}

void Supervisor::storageAnswered(const Answer& answer) {
    // Storage is filling when this many messages are stored, or half of it.
    constexpr int kStorageFillingAt = 15;
    const auto line = answer.lineStartingWith("+CPMS:");
    if (!line) return;
    if (auto name = parseCpmsStorage(*line)) listingStorage_ = std::move(*name);
    // Only ever raises the flag; the purge itself clears it.
    const StorageReport report = parseCpms(*line);
    if (!report.used) return;
    if (*report.used >= kStorageFillingAt) pressure_.PurgePending = true;
    if (!report.total) return;
    storeTotal_ = *report.total;
    if (*report.used >= storeTotal_ / 2) pressure_.PurgePending = true;
}

void Supervisor::pollSmsStorage() {
    StoragePressure& pressure = pressure_;
    const bool pdu = format_ == MessageFormat::Pdu;
    bool busy = false;
    listings_.cycleStarts();
    if (!pdu && detailsDue_) {
        // Each entry then gives its text's length, so that a text line "OK"
        // or "ERROR" stays text. A modem that refuses is read as before.
        channel_.sendAndWait("AT+CSDH=1");
        detailsDue_ = false;
    }
    if (readListingDue()) {
        // What a failed link or a kill cut off is marked read: fetch it
        // before any purge. A modem that lost power comes back in its
        // power-on mode, where a listing in the other mode fails: the mode
        // first.
        channel_.sendAndWait(modeCommand());
        pduModeDue_ = false;
        listings_.readListingStarts();
        bool complete = false;
        listMessages(pdu ? "AT+CMGL=1" : "AT+CMGL=\"REC READ\"", busy, complete);
        listings_.readListingEnded(complete && channel_.portOpen());
        // The read messages are placed (ours, or read before we ever ran)
        // before any unread listing marks more of them read.
        if (readListingDue()) return;
    }
    if (pdu && pduModeDue_) {
        channel_.sendAndWait("AT+CMGF=0");
        pduModeDue_ = false;
    }
    const bool complete = listUnread(busy);
    if (!pressure.PurgePending) {
        pressure.PollTicks = 0;
        storageAnswered(channel_.sendAndWait("AT+CPMS?"));
    }
    if (pressure.PollTicks < kPurgeAfterTicks) return;
    // A listing refused, cut short or answered by a busy SIM may have left
    // unread messages unlisted: the purge waits for one that ends with OK.
    if (!complete || busy) return;
    pressure.PollTicks = 0;
    if (!pressure.PurgePending) return;
    pressure.PurgePending = false;
    // The unread listing shows a message once; what earlier cycles logged
    // is read now. A purge deletes only what a complete listing of this
    // cycle showed, so the read messages are listed too.
    listings_.readListingStarts();
    bool readComplete = false;
    listMessages(pdu ? "AT+CMGL=1" : "AT+CMGL=\"REC READ\"", busy, readComplete);
    listings_.readListingEnded(readComplete && channel_.portOpen());
    if (!readComplete || busy) return;
    purge();
}

bool Supervisor::listUnread(bool& busy) {
    const bool pdu = format_ == MessageFormat::Pdu;
    // Messages announced from here on may miss this listing.
    storage_.forgetAnnouncements();
    announced_ = false;
    listings_.unreadListingStarts();
    bool complete = false;
    const SendResult listing = listMessages(pdu ? "AT+CMGL=0" : "AT+CMGL=\"REC UNREAD\"", busy, complete);
    listings_.unreadListingEnded(complete);
    // Still refused: the mode again at the next cycle (a reset may come late).
    if (pdu && listing == SendResult::Error) pduModeDue_ = true;
    return complete;
}

void Supervisor::purge() {
    // Only what a complete listing of this cycle showed, durably logged. A
    // message announced since the listing is left alone too, and the purge
    // stops when an announcement does not say where the message is. It goes
    // no further than the storage the modem reported.
    const int last = purgeLastIndex(storeTotal_);
    PurgeReport report;
    report.last = last;
    for (int index : listings_.provenLogged()) {
        if (index < 1 || index > last) continue;
        if (storage_.announcedUnknownIndex()) {
            report.end = PurgeReport::End::NewMessage;
            break;
        }
        if (storage_.announcedIndices().contains(index)) {
            report.skipped.push_back(index);
            continue;
        }
        if (channel_.sendAndWait("AT+CMGD=" + std::to_string(index)).result == SendResult::Timeout) {
            report.end = PurgeReport::End::NoReply;
            report.unanswered = index;
            break;
        }
        report.deleted.push_back(index);
    }
    view_.showPurge(report);
}

namespace {

QString indexList(const std::vector<int>& indices) {
    QStringList list;
    for (int index : indices) list << QString::number(index);
    return list.join(QStringLiteral(", "));
}

}  // namespace

QString purgeReportText(const PurgeReport& report) {
    QString line = QString::fromUtf8("Purga de la memoria del módem: ");
    if (report.deleted.empty())
        line += QString::fromUtf8("ninguna posición borrada");
    else if (report.deleted.size() == 1)
        line += QString::fromUtf8("posición %1 borrada").arg(report.deleted.front());
    else
        line += QString::fromUtf8("posiciones %1 borradas").arg(indexList(report.deleted));
    if (!report.skipped.empty())
        line += QString::fromUtf8(" salvo %1 (SMS nuevos)").arg(indexList(report.skipped));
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
                              .arg(report.unanswered);
    }
    return line;
}

}  // namespace quorvin
