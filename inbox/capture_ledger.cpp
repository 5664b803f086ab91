#include "inbox/capture_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/system_error.h"

namespace quorvin {
namespace {

constexpr std::size_t kFewestSlots = 64;
// Records appended after the ordered table that a load folds into it.
constexpr std::size_t kFoldAtLoad = 65536;
// A survey compacts when this many keys would go or were appended.
constexpr std::size_t kCompactAt = 1024;
// Records read at once from the appended part.
constexpr std::size_t kReadChunk = 4096;

bool keyLess(const LedgerSlot& slot, const LedgerKey& key) { return slot.key < key; }

// Reads exactly `size` bytes unless the file ends; the count read, -1 on an error.
long readFully(ReadableFile& file, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const long n = file.read(into + done, size - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace

void CaptureLedger::StateTable::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
}

std::size_t CaptureLedger::StateTable::indexOf(const Key& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(key[0]) & mask;
    while (slots_[at].state != State::Unknown && slots_[at].key != key) at = (at + 1) & mask;
    return at;
}

const CaptureLedger::Slot* CaptureLedger::StateTable::find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[indexOf(key)];
    return slot.state == State::Unknown ? nullptr : &slot;
}

CaptureLedger::Slot& CaptureLedger::StateTable::insert(const Key& key, State state, bool& added) {
    // At most half full: probes stay short.
    if (2 * (count_ + 1) > slots_.size()) grow(std::max(kFewestSlots, 2 * slots_.size()));
    Slot& slot = slots_[indexOf(key)];
    added = slot.state == State::Unknown;
    if (added) {
        slot = {key, state, {}, 0};
        ++count_;
    }
    return slot;
}

void CaptureLedger::StateTable::grow(std::size_t slotCount) {
    std::vector<Slot> old(slotCount);
    old.swap(slots_);
    for (const Slot& slot : old)
        if (slot.state != State::Unknown) slots_[indexOf(slot.key)] = slot;
}

CaptureLedger::~CaptureLedger() {
    if (fd_ >= 0) ::close(fd_);
}

CaptureLedger::Key CaptureLedger::keyOf(const ReceivedMessage& message) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part with its length first, so no two different messages read alike.
    for (std::string_view part : {message.sender, message.stamp, message.body}) {
        const std::uint64_t size = part.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(QByteArrayView(part.data(), static_cast<qsizetype>(part.size())));
    }
    const QByteArray digest = hash.result();
    Key key{};
    std::memcpy(key.data(), digest.constData(), sizeof key);
    return key;
}

bool CaptureLedger::open(const QString& path, QString* error, const QDateTime& now) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = path;
    sorted_.clear();
    sorted_.shrink_to_fit();
    added_.clear();
    appended_ = 0;
    tornAt_ = 0;
    surveyed_ = false;
    unsure_ = false;
    fresh_ = false;
    damaged_ = false;
    damagedCopy_.clear();
    textCopy_.clear();
    pending_.clear();
    bool convert = false;
    const QFileInfo info(path_);
    const QString stem = info.dir().filePath(info.completeBaseName());
    switch (load(error, convert)) {
        case Load::Failed:
            return false;
        case Load::Missing:
            fresh_ = true;
            break;
        case Load::Damaged:
            // What it held cannot be trusted in part: the caller rebuilds
            // what it can and treats the rest as unsure.
            damaged_ = true;
            if (!keepAside(stem + now.toString(QStringLiteral("-yyyyMMdd-HHmmss")), damagedCopy_, error))
                return false;
            sorted_.clear();
            added_.clear();
            appended_ = 0;
            unsure_ = true;
            convert = false;
            break;
        case Load::Read:
            break;
    }
    // The text of an earlier version stays beside the new file, under its own name.
    if (convert && !keepAside(stem + QStringLiteral("-texto"), textCopy_, error)) return false;
    nextSurveyAt_ = appended_ + kSurveyAfter;
    if (fresh_ || damaged_ || convert || appended_ >= kFoldAtLoad)
        return rewrite([](const Slot&) { return true; }, error);
    if (!reopen(error)) return false;
    // A record torn by a kill is cut off, so that the next one does not follow it.
    if (tornAt_ > 0 && ::ftruncate(fd_, tornAt_) != 0)
        return rewrite([](const Slot&) { return true; }, error);
    return true;
}

CaptureLedger::Load CaptureLedger::load(QString* error, bool& convert) {
    ReadableFile file;
    QString why;
    switch (file.open(path_, why)) {
        case ReadOutcome::Missing:
            return Load::Missing;
        case ReadOutcome::Failed:
            if (error) *error = why;
            return Load::Failed;
        case ReadOutcome::Read:
            break;
    }
    std::string head(kLedgerHeaderBytes, '\0');
    const long got = readFully(file, head.data(), head.size());
    if (got < 0) {
        if (error) *error = systemErrorText(errno);
        return Load::Failed;
    }
    head.resize(static_cast<std::size_t>(got));
    if (isTextLedger(head)) {
        convert = true;
        return loadText(error);
    }
    const std::optional<LedgerHeader> header = parseLedgerHeader(head);
    // Not ours, or cut before its header ended (it is written whole,
    // atomically): damaged.
    if (!header) return Load::Damaged;
    return loadBinary(file, *header, error);
}

CaptureLedger::Load CaptureLedger::loadBinary(ReadableFile& file, const LedgerHeader& header,
                                              QString* error) {
    unsure_ = header.unsure;
    const auto body = static_cast<std::uint64_t>(file.size()) - kLedgerHeaderBytes;
    // The ordered table was written whole: a file shorter than it is damaged.
    if (header.sorted > body / kLedgerRecordBytes) return Load::Damaged;
    sorted_.resize(header.sorted);
    const std::size_t tableBytes = sorted_.size() * kLedgerRecordBytes;
    const long got = readFully(file, reinterpret_cast<char*>(sorted_.data()), tableBytes);
    if (got < 0) {
        if (error) *error = systemErrorText(errno);
        return Load::Failed;
    }
    if (static_cast<std::size_t>(got) != tableBytes) return Load::Damaged;
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        Slot& slot = sorted_[i];
        if (!ledgerRecordIntact(slot) || (i > 0 && !(sorted_[i - 1].key < slot.key))) return Load::Damaged;
        slot.mark = 0;
    }
    // The records appended since: whole ones, then perhaps one torn by a kill.
    const std::uint64_t rest = body - tableBytes;
    std::uint64_t whole = rest / kLedgerRecordBytes;
    if (rest % kLedgerRecordBytes != 0)
        tornAt_ = static_cast<std::int64_t>(kLedgerHeaderBytes + tableBytes + whole * kLedgerRecordBytes);
    std::vector<Slot> chunk(kReadChunk);
    while (whole > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(whole, kReadChunk));
        const std::size_t bytes = count * kLedgerRecordBytes;
        const long n = readFully(file, reinterpret_cast<char*>(chunk.data()), bytes);
        if (n < 0) {
            if (error) *error = systemErrorText(errno);
            return Load::Failed;
        }
        if (static_cast<std::size_t>(n) != bytes) return Load::Damaged;
        for (std::size_t i = 0; i < count; ++i) {
            if (!ledgerRecordIntact(chunk[i])) return Load::Damaged;
            bool changed = false;
            put(chunk[i].key, chunk[i].state, changed);
        }
        appended_ += count;
        whole -= count;
    }
    return Load::Read;
}

CaptureLedger::Load CaptureLedger::loadText(QString* error) {
    std::string bytes;
    FileStamp stamp;
    QString why;
    switch (readWholeFile(path_, bytes, stamp, why)) {
        case ReadOutcome::Read:
            break;
        case ReadOutcome::Missing:
        case ReadOutcome::Failed:
            if (error) *error = why;
            return Load::Failed;
    }
    const TextLedgerOutcome outcome = readTextLedger(bytes, unsure_, [this](const Key& key, State state) {
        bool changed = false;
        put(key, state, changed);
    });
    switch (outcome) {
        case TextLedgerOutcome::Whole:
        case TextLedgerOutcome::Torn:
            return Load::Read;
        case TextLedgerOutcome::Damaged:
            return Load::Damaged;
    }
    return Load::Damaged;
}

const CaptureLedger::Slot* CaptureLedger::find(const Key& key) const {
    const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key, keyLess);
    if (at != sorted_.end() && at->key == key) return &*at;
    return added_.find(key);
}

CaptureLedger::Slot& CaptureLedger::put(const Key& key, State state, bool& changed) {
    Slot* slot = find(key);
    if (!slot) {
        changed = true;
        bool added = false;
        return added_.insert(key, state, added);
    }
    changed = slot->state != state && slot->state != State::Logged;
    if (changed) slot->state = state;
    return *slot;
}

template <typename Keep>
bool CaptureLedger::rewrite(Keep keep, QString* error) {
    std::vector<Slot> extra;
    extra.reserve(added_.size());
    for (const Slot& slot : added_.all())
        if (slot.state != State::Unknown && keep(slot)) extra.push_back(slot);
    std::sort(extra.begin(), extra.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
    std::vector<Slot> table;
    table.reserve(std::count_if(sorted_.begin(), sorted_.end(), keep) + extra.size());
    // The two are apart (a key is in one or the other): a merge keeps the order.
    auto from = extra.begin();
    for (const Slot& slot : sorted_) {
        if (!keep(slot)) continue;
        for (; from != extra.end() && from->key < slot.key; ++from) table.push_back(*from);
        table.push_back(slot);
    }
    table.insert(table.end(), from, extra.end());

    std::string bytes = ledgerHeaderLine({table.size(), unsure_});
    bytes.reserve(bytes.size() + table.size() * kLedgerRecordBytes);
    for (const Slot& slot : table) appendLedgerRecord(bytes, slot);
    if (!writeFileAtomically(path_, bytes, error)) return false;
    sorted_ = std::move(table);
    added_.clear();
    appended_ = 0;
    tornAt_ = 0;
    nextSurveyAt_ = kSurveyAfter;
    return reopen(error);
}

bool CaptureLedger::reopen(QString* error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        if (error) *error = systemErrorText(errno);
        return false;
    }
    return true;
}

bool CaptureLedger::keepAside(const QString& stem, QString& copy, QString* error) {
    const QString suffix = QFileInfo(path_).suffix();
    const QString dot = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString name =
            attempt == 1 ? stem + dot : QStringLiteral("%1-%2%3").arg(stem).arg(attempt).arg(dot);
        if (QFileInfo::exists(name)) continue;
        // link() never replaces a file; the old one goes when the new
        // ledger is written over its name.
        if (::link(QFile::encodeName(path_).constData(), QFile::encodeName(name).constData()) == 0) {
            copy = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    if (error) *error = systemErrorText(errno);
    return false;
}

CaptureLedger::State CaptureLedger::state(const Key& key) const {
    const Slot* found = find(key);
    return found ? found->state : State::Unknown;
}

bool CaptureLedger::record(const Key& key, State state) {
    if (state == State::Unknown) return true;
    bool changed = false;
    Slot& slot = put(key, state, changed);
    // Recorded now: a message a listing may show again.
    slot.mark = survey_;
    if (!changed) return true;
    appendLedgerRecord(pending_, {key, state, {}, 0});
    if (batch_ > 0) return true;
    return writePending();
}

bool CaptureLedger::endBatch() {
    if (batch_ > 0) --batch_;
    return batch_ > 0 || pending_.empty() || writePending();
}

bool CaptureLedger::writePending() {
    const std::string records = std::move(pending_);
    pending_.clear();
    if (fd_ < 0) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    if (!writeAt(fd_, records, end) || ::fdatasync(fd_) != 0) {
        // Never leave a partial record of ours for the next one to follow.
        if (::ftruncate(fd_, end) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }
    appended_ += records.size() / kLedgerRecordBytes;
    return true;
}

bool CaptureLedger::setUnsure(bool on) {
    if (unsure_ == on) return true;
    unsure_ = on;
    if (fd_ < 0) return false;
    const char flag = on ? '1' : '0';
    return writeAt(fd_, std::string_view(&flag, 1), static_cast<std::int64_t>(kLedgerUnsureOffset)) &&
           ::fdatasync(fd_) == 0;
}

void CaptureLedger::startSurvey() {
    // 0 is the mark of what no survey saw.
    if (++survey_ == 0) survey_ = 1;
}

void CaptureLedger::seen(const Key& key) {
    if (Slot* slot = find(key)) slot->mark = survey_;
}

bool CaptureLedger::compact(QString* error) {
    // Only between batches: what a batch holds is not on disk yet.
    if (batch_ > 0) return false;
    return rewrite([this](const Slot& slot) { return slot.mark == survey_; }, error);
}

bool CaptureLedger::surveyEnded(QString* error) {
    const auto unseen = [this](const Slot& slot) {
        return slot.state != State::Unknown && slot.mark != survey_;
    };
    const std::size_t going =
        static_cast<std::size_t>(std::count_if(sorted_.begin(), sorted_.end(), unseen) +
                                 std::count_if(added_.all().begin(), added_.all().end(), unseen));
    nextSurveyAt_ = appended_ + kSurveyAfter;
    surveyed_ = true;
    if (going < kCompactAt && appended_ < kCompactAt) return true;
    return compact(error);
}

bool CaptureLedger::tidy(QString* error) {
    if (appended_ < kCompactAt) return true;
    return rewrite([](const Slot&) { return true; }, error);
}

}  // namespace quorvin
