#include "inbox/read_recovery.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "platform/flag_scope.h"

namespace quorvin {
namespace {

// How far back from the end of the log a listed read message is looked for:
// the entries saved just before a kill, which the ledger may not hold yet.
constexpr std::size_t kRecentLogBytes = 64 * 1024;

// Whether `whole` is `cut` with more lines after it (or the same body): the
// lines of a cut message are the first lines of the message.
bool continues(std::string_view whole, std::string_view cut) {
    if (!whole.starts_with(cut)) return false;
    return whole.size() == cut.size() || whole.substr(cut.size()).starts_with("\r\n");
}

}  // namespace

QString ReadRecovery::openLedger(const QString& logPath) {
    const QFileInfo log(logPath);
    const QString path = log.dir().filePath(log.completeBaseName() + QStringLiteral(".ledger"));
    QString error;
    if (ledger_.open(path, &error)) return {};
    return QStringLiteral("No se puede usar %1: %2 (un corte o un cierre forzado puede perder SMS)")
        .arg(path, error);
}

void ReadRecovery::LogReceivedSms(const ReceivedMessage& message) {
    if (holding_) {
        held_.push_back(message);
        return;
    }
    toLog(message);
}

void ReadRecovery::toLog(const ReceivedMessage& message) {
    unsaved_.insert(CaptureLedger::keyOf(message));
    log_.LogReceivedSms(message);
}

bool ReadRecovery::inRecentLog(const ReceivedMessage& message) const {
    const std::string& text = logged_.text();
    const std::string entry = formatSmsEntry(message.sender, message.stamp, message.body);
    const std::size_t from =
        text.size() > kRecentLogBytes + entry.size() ? text.size() - kRecentLogBytes - entry.size() : 0;
    return text.find(entry, from) != std::string::npos;
}

void ReadRecovery::readMessageListed(const ReceivedMessage& message) {
    std::erase_if(held_, [&](const ReceivedMessage& m) {
        return m.sender == message.sender && m.stamp == message.stamp && continues(message.body, m.body);
    });
    const CaptureLedger::Key key = CaptureLedger::keyOf(message);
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
    } else if (relisting_) {
        toLog(message);
    }
}

void ReadRecovery::messageSaved(const ReceivedMessage& message) {
    const CaptureLedger::Key key = CaptureLedger::keyOf(message);
    if (const auto found = unsaved_.find(key); found != unsaved_.end()) unsaved_.erase(found);
    ledger_.record(key, CaptureLedger::State::Logged);
    if (next_) next_->messageSaved(message);
}

void ReadRecovery::linkCut(ReceivePath& receive) {
    {
        FlagScope holding(holding_);
        receive.restartLink();
    }
    due_ = true;
}

void ReadRecovery::endListing(bool complete) {
    relisting_ = false;
    if (!complete) return;
    due_ = false;
    release();
}

void ReadRecovery::unreadListingStarts() { ledger_.setUnsure(true); }

void ReadRecovery::unreadListingEnded(bool ok) {
    if (ok && !due_ && allSaved()) ledger_.setUnsure(false);
}

void ReadRecovery::release() {
    // Taken out first: logging may run handlers that cut the link again.
    std::vector<ReceivedMessage> held;
    held.swap(held_);
    for (const ReceivedMessage& m : held) toLog(m);
}

}  // namespace quorvin
