#include "inbox/read_recovery.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <utility>

#include "platform/flag_scope.h"

namespace quorvin {
namespace {

// How far back from the end of the log a listed read message is looked for:
// the entries saved just before a kill, which the ledger may not hold yet.
// Saves are grouped per listing: after a kill between the log's sync and the
// ledger's, a whole listing's entries may be in the log and unknown to the
// ledger. The look-back covers a full storage of long messages.
constexpr std::size_t kRecentLogBytes = 8 * 1024 * 1024;

// Whether `whole` is `cut` with more lines after it (or the same body): the
// lines of a cut message are the first lines of the message.
bool continues(std::string_view whole, std::string_view cut) {
    if (!whole.starts_with(cut)) return false;
    return whole.size() == cut.size() || whole.substr(cut.size()).starts_with("\r\n");
}

}  // namespace

QString ReadRecovery::openLedger(const QString& logPath, const QDateTime& now) {
    const QFileInfo log(logPath);
    const QString path = log.dir().filePath(log.completeBaseName() + QStringLiteral(".ledger"));
    QString error;
    surveying_ = false;
    if (!ledger_.open(path, &error, now))
        return QStringLiteral("No se puede usar %1: %2 (un corte o un cierre forzado puede perder SMS)")
            .arg(path, error);
    if (!ledger_.fresh() && !ledger_.damaged()) return {};
    // The log's entries are logged, whatever the ledger lost.
    rebuildFromLog();
    ledger_.tidy();
    if (!ledger_.damaged()) return {};
    return QStringLiteral(
               "El registro %1 estaba dañado: se guardó aparte como %2 y se rehizo con los SMS de %3. "
               "Los SMS leídos que no están en %3 se guardarán una vez por si acaso.")
        .arg(path, ledger_.damagedCopy(), logPath);
}

void ReadRecovery::rebuildFromLog() {
    ledger_.beginBatch();
    forEachSmsEntry(
        logged_.text(), [this](std::string_view sender, std::string_view stamp, std::string_view body) {
            const ReceivedMessage message{std::string(sender), std::string(stamp), std::string(body)};
            ledger_.record(CaptureLedger::keyOf(message), CaptureLedger::State::Logged);
        });
    ledger_.endBatch();
}

CaptureLedger::Key ReadRecovery::partKey(std::string_view pduHex) {
    // Apart from every message's key: no message has this sender.
    return CaptureLedger::keyOf({"\x01part", {}, std::string(pduHex)});
}

void ReadRecovery::joinedListed(const ReceivedMessage& joined, const std::vector<std::string>& parts,
                                bool ours) {
    const CaptureLedger::Key key = CaptureLedger::keyOf(joined);
    // Its parts are in the modem: what they join to is kept with them.
    ledger_.seen(key);
    auto& waiting = parts_[key];
    for (const std::string& part : parts) waiting.push_back(partKey(part));
    // Logged before a kill, the ledger not told yet: the log says so.
    if (ledger_.state(key) == CaptureLedger::State::Unknown && !unsaved_.contains(key) && inRecentLog(joined))
        ledger_.record(key, CaptureLedger::State::Logged);
    if (ledger_.state(key) != CaptureLedger::State::Unknown) {
        settleParts(key);
        return;
    }
    if (unsaved_.contains(key)) return;
    if (ours) {
        toLog(joined);
        return;
    }
    // Read parts only: as a read message in one piece.
    if (!ledger_.unsure()) {
        ledger_.record(key, CaptureLedger::State::ReadBefore);
        settleParts(key);
    } else {
        toLog(joined);
    }
}

std::vector<int> ReadRecovery::provenLogged() const {
    return entries_.proven([this](const CaptureLedger::Key& key) {
        return ledger_.state(key) != CaptureLedger::State::Unknown && !unsaved_.contains(key);
    });
}

void ReadRecovery::beginSaveBatch() {
    if (savesHeld_) return;
    savesHeld_ = true;
    log_.holdSaves(true);
    ledger_.beginBatch();
}

void ReadRecovery::endSaveBatch() {
    if (!savesHeld_) return;
    savesHeld_ = false;
    // The log first: a message counts as logged in the ledger only once its
    // entry is durably in the log.
    log_.holdSaves(false);
    ledger_.endBatch(announcedListing_ ? CaptureLedger::Sync::Later : CaptureLedger::Sync::Now);
}

void ReadRecovery::readListingStarts() {
    relisting_ = true;
    announcedListing_ = false;
    entries_.listingStarts();
    surveyListingStarts();
    beginSaveBatch();
}

void ReadRecovery::listed(const CaptureLedger::Key& key) {
    entries_.current(key);
    ledger_.seen(key);
}

void ReadRecovery::surveyListingStarts() {
    if (surveying_) return;
    surveying_ = true;
    surveyedUnread_ = false;
    ledger_.startSurvey();
}

void ReadRecovery::surveyListingEnded(bool read, bool complete) {
    if (!surveying_ || !complete) return;
    if (!read) {
        surveyedUnread_ = true;
        return;
    }
    if (!surveyedUnread_) return;
    // A complete unread listing, then a complete read listing: a message the
    // ledger knows that was unread at the first was shown by it; one that was
    // read then is read still and was shown by the second. What neither
    // showed is no longer in the modem. The batch is written by now.
    surveying_ = false;
    ledger_.surveyEnded();
}

void ReadRecovery::logReceivedSms(const ReceivedMessage& message) {
    listed(CaptureLedger::keyOf(message));
    if (holding_) {
        held_.push_back(message);
        return;
    }
    toLog(message);
}

void ReadRecovery::toLog(const ReceivedMessage& message) {
    unsaved_.insert(CaptureLedger::keyOf(message));
    log_.logReceivedSms(message);
}

bool ReadRecovery::inRecentLog(const ReceivedMessage& message) const {
    const std::string& text = logged_.text();
    const std::string entry = formatSmsEntry(message.sender, message.stamp, message.body);
    const std::size_t from =
        text.size() > kRecentLogBytes + entry.size() ? text.size() - kRecentLogBytes - entry.size() : 0;
    // Every entry starts with the same header line: a search that compares
    // from the pattern's end skips ahead instead of trying each '='.
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                   std::boyer_moore_horspool_searcher(entry.begin(), entry.end()));
    return found != text.end();
}

void ReadRecovery::readMessageListed(const ReceivedMessage& message) {
    std::erase_if(held_, [&](const ReceivedMessage& m) {
        return m.sender == message.sender && m.stamp == message.stamp && continues(message.body, m.body);
    });
    const CaptureLedger::Key key = CaptureLedger::keyOf(message);
    listed(key);
    if (ledger_.state(key) != CaptureLedger::State::Unknown || unsaved_.contains(key)) return;
    if (inRecentLog(message)) {
        ledger_.record(key, CaptureLedger::State::Logged);
        return;
    }
    // Unknown and read: marked read by a listing of ours that was cut, or
    // read before we ran (or by someone else). Only the listing of the read
    // messages decides; a read entry inside an unread listing waits for it.
    if (!ledger_.unsure()) {
        ledger_.record(key, CaptureLedger::State::ReadBefore);
        settleParts(key);
    } else if (relisting_) {
        toLog(message);
    }
}

void ReadRecovery::messageSaved(const ReceivedMessage& message) {
    const CaptureLedger::Key key = CaptureLedger::keyOf(message);
    if (const auto found = unsaved_.find(key); found != unsaved_.end()) unsaved_.erase(found);
    ledger_.record(key, CaptureLedger::State::Logged);
    settleParts(key);
    if (next_) next_->messageSaved(message);
}

void ReadRecovery::linkCut(ReceivePath& receive) {
    {
        FlagScope holding(holding_);
        receive.restartLink();
    }
    due_ = true;
}

void ReadRecovery::settleParts(const CaptureLedger::Key& key) {
    const auto found = parts_.find(key);
    if (found == parts_.end()) return;
    const std::vector<CaptureLedger::Key> parts = std::move(found->second);
    parts_.erase(found);
    for (const CaptureLedger::Key& part : parts) ledger_.record(part, CaptureLedger::State::Logged);
}

void ReadRecovery::readListingEnded(bool complete) {
    relisting_ = false;
    entries_.listingEnded(complete);
    if (complete) {
        due_ = false;
        surveyDue_ = false;
        logHeld();
    }
    endSaveBatch();
    surveyListingEnded(true, complete);
}

void ReadRecovery::unreadListingStarts() {
    // Taken here, so that a listing an error broke off leaves nothing set for the next.
    announcedListing_ = std::exchange(nextAnnounced_, false);
    entries_.listingStarts();
    // Written when it changes only: up from the first unread listing of a
    // run until the program closes with everything logged.
    ledger_.setUnsure(true);
    surveyListingStarts();
    beginSaveBatch();
}

void ReadRecovery::unreadListingEnded(bool ok) {
    entries_.listingEnded(ok);
    endSaveBatch();
    surveyListingEnded(false, ok);
    // Many records since the last compaction: the read messages are listed
    // again, so that a survey can end.
    if (ledger_.wantsSurvey()) surveyDue_ = true;
}

void ReadRecovery::logHeld() {
    // Taken out first: logging may run handlers that cut the link again.
    std::vector<ReceivedMessage> held;
    held.swap(held_);
    for (const ReceivedMessage& m : held) toLog(m);
}

void ReadRecovery::release() {
    logHeld();
    endSaveBatch();
    ledger_.sync();
    if (allSaved() && !due_) ledger_.setUnsure(false);
}

}  // namespace quorvin
