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
    sync();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unsynced_ = false;
    path_ = path;
    dropTable();
    added_.clear();
    appended_ = 0;
    tornAt_ = 0;
    surveyed_ = false;
    surveyRunning_ = false;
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
            // Nothing is appended to a file whose table was not read.
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            dropTable();
            added_.clear();
            return false;
        case Load::Missing:
            fresh_ = true;
            break;
        case Load::Damaged:
            // What it held cannot be trusted in part: the caller rebuilds
            // what it can and treats the rest as unsure.
            damaged_ = true;
            // Nothing more is written to the damaged file.
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            if (!keepAside(stem + now.toString(QStringLiteral("-yyyyMMdd-HHmmss")), damagedCopy_, error))
                return false;
            dropTable();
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
    if (fresh_ || damaged_ || convert || appended_ >= kFoldAtLoad) return rewrite(false, error);
    // A record torn by a kill is cut off, so that the next one does not follow it.
    if (tornAt_ > 0 && ::ftruncate(fd_, tornAt_) != 0) return rewrite(false, error);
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
    return loadBinary(file.size(), *header, error);
}

CaptureLedger::Load CaptureLedger::loadBinary(std::int64_t fileSize, const LedgerHeader& header,
                                              QString* error) {
    unsure_ = header.unsure;
    const auto body = static_cast<std::uint64_t>(fileSize) - kLedgerHeaderBytes;
    // The ordered table was written whole: a file shorter than it is damaged.
    if (header.sorted > body / kLedgerRecordBytes) return Load::Damaged;
    // The whole file, mapped: the table is read where it lies.
    if (!reopen(error)) return Load::Failed;
    if (!map_.map(fd_, static_cast<std::size_t>(fileSize), error)) return Load::Failed;
    table_ = reinterpret_cast<Slot*>(map_.data() + kLedgerHeaderBytes);
    tableSize_ = header.sorted;
    for (std::size_t i = 0; i < tableSize_; ++i)
        if (!ledgerRecordIntact(table_[i]) || (i > 0 && !(table_[i - 1].key < table_[i].key)))
            return Load::Damaged;
    // The records appended since: whole ones, then perhaps one torn by a kill.
    const std::uint64_t tableBytes = tableSize_ * kLedgerRecordBytes;
    const std::uint64_t whole = (body - tableBytes) / kLedgerRecordBytes;
    if ((body - tableBytes) % kLedgerRecordBytes != 0)
        tornAt_ = static_cast<std::int64_t>(kLedgerHeaderBytes + tableBytes + whole * kLedgerRecordBytes);
    const Slot* appended = table_ + tableSize_;
    for (std::uint64_t i = 0; i < whole; ++i) {
        // Copied out: the table's own records are the only ones read in place.
        Slot record;
        std::memcpy(&record, appended + i, sizeof record);
        if (!ledgerRecordIntact(record)) return Load::Damaged;
        bool changed = false;
        put(record.key, record.state, changed);
    }
    appended_ = whole;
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

CaptureLedger::Found CaptureLedger::find(const Key& key) const {
    const Slot* end = table_ + tableSize_;
    const Slot* at = std::lower_bound(static_cast<const Slot*>(table_), end, key, keyLess);
    if (at != end && at->key == key) return {table_ + (at - table_), static_cast<std::size_t>(at - table_)};
    return {const_cast<Slot*>(added_.find(key)), kAdded};
}

CaptureLedger::Found CaptureLedger::put(const Key& key, State state, bool& changed) {
    const Found found = find(key);
    if (!found.slot) {
        changed = true;
        bool added = false;
        return {&added_.insert(key, state, added), kAdded};
    }
    changed = found.slot->state != state && found.slot->state != State::Logged;
    if (changed) found.slot->state = state;
    return found;
}

void CaptureLedger::mark(const Found& found) {
    if (!found.slot) return;
    if (found.index == kAdded) {
        found.slot->mark = survey_;
    } else if (found.index < tableMarks_.size()) {
        // The table's own `mark` holds its check: marks are kept apart, so
        // that a survey writes nothing into the mapped pages.
        tableMarks_[found.index] = true;
    }
}

bool CaptureLedger::rewrite(bool surveyedOnly, QString* error) {
    const auto keepAdded = [&](const Slot& slot) {
        return slot.state != State::Unknown && (!surveyedOnly || slot.mark == survey_);
    };
    // Without marks for the table (no survey since it was read), all of it stays.
    const bool tableMarked = tableMarks_.size() == tableSize_;
    const auto keepInTable = [&](std::size_t i) { return !surveyedOnly || !tableMarked || tableMarks_[i]; };
    std::vector<Slot> extra;
    extra.reserve(added_.size());
    for (const Slot& slot : added_.all())
        if (keepAdded(slot)) extra.push_back(slot);
    std::sort(extra.begin(), extra.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
    // The two are apart (a key is in one or the other): a merge keeps the order.
    std::string bytes = ledgerHeaderLine({0, unsure_});
    bytes.reserve(bytes.size() + (tableSize_ + extra.size()) * kLedgerRecordBytes);
    std::uint64_t count = 0;
    auto from = extra.begin();
    for (std::size_t i = 0; i < tableSize_; ++i) {
        if (!keepInTable(i)) continue;
        for (; from != extra.end() && from->key < table_[i].key; ++from, ++count)
            appendLedgerRecord(bytes, *from);
        appendLedgerRecord(bytes, table_[i]);
        ++count;
    }
    for (; from != extra.end(); ++from, ++count) appendLedgerRecord(bytes, *from);
    bytes.replace(0, kLedgerHeaderBytes, ledgerHeaderLine({count, unsure_}));
    if (!writeFileAtomically(path_, bytes, error)) return false;
    // The new file holds, synced, all that the old one was written.
    unsynced_ = false;
    bytes = std::string();
    // The new file, mapped, before the old table goes: should the mapping
    // fail, what is in memory still holds all the new file does.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    MappedFile mapped;
    const bool ok = fd >= 0 && mapped.map(fd, kLedgerHeaderBytes + count * kLedgerRecordBytes, error);
    if (fd < 0 && error) *error = systemErrorText(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    if (!ok) return false;
    dropTable();
    map_.swap(mapped);
    table_ = reinterpret_cast<Slot*>(map_.data() + kLedgerHeaderBytes);
    tableSize_ = count;
    added_.clear();
    appended_ = 0;
    tornAt_ = 0;
    nextSurveyAt_ = kSurveyAfter;
    return true;
}

void CaptureLedger::dropTable() {
    map_.unmap();
    table_ = nullptr;
    tableSize_ = 0;
    tableMarks_.clear();
}

bool CaptureLedger::reopen(QString* error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    const Found found = find(key);
    return found.slot ? found.slot->state : State::Unknown;
}

bool CaptureLedger::record(const Key& key, State state) {
    if (state == State::Unknown) return true;
    bool changed = false;
    // Recorded now: a message a listing may show again.
    mark(put(key, state, changed));
    if (!changed) return true;
    appendLedgerRecord(pending_, {key, state, {}, 0});
    if (batch_ > 0) return true;
    return writePending();
}

bool CaptureLedger::endBatch(Sync sync) {
    if (batch_ > 0) --batch_;
    if (batch_ > 0) return true;
    if (!pending_.empty()) return writePending(sync);
    return sync == Sync::Later || this->sync();
}

bool CaptureLedger::sync() {
    if (!unsynced_) return true;
    if (fd_ < 0 || ::fdatasync(fd_) != 0) return false;
    unsynced_ = false;
    return true;
}

bool CaptureLedger::writePending(Sync sync) {
    const std::string records = std::move(pending_);
    pending_.clear();
    if (fd_ < 0) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    if (!writeAt(fd_, records, end) || (sync == Sync::Now && ::fdatasync(fd_) != 0)) {
        // Never leave a partial record of ours for the next one to follow.
        if (::ftruncate(fd_, end) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }
    // One sync covers every write before it.
    unsynced_ = sync == Sync::Later;
    appended_ += records.size() / kLedgerRecordBytes;
    return true;
}

bool CaptureLedger::setUnsure(bool on) {
    if (unsure_ == on) return true;
    unsure_ = on;
    if (fd_ < 0) return false;
    const char flag = on ? '1' : '0';
    if (!writeAt(fd_, std::string_view(&flag, 1), static_cast<std::int64_t>(kLedgerUnsureOffset)) ||
        ::fdatasync(fd_) != 0)
        return false;
    unsynced_ = false;
    return true;
}

void CaptureLedger::startSurvey() {
    // 0 is the mark of what no survey saw.
    if (++survey_ == 0) survey_ = 1;
    tableMarks_.assign(tableSize_, false);
    surveyRunning_ = true;
}

void CaptureLedger::seen(const Key& key) { mark(find(key)); }

bool CaptureLedger::compact(QString* error) {
    // Only between batches: what a batch holds is not on disk yet.
    if (batch_ > 0) return false;
    return rewrite(true, error);
}

bool CaptureLedger::surveyEnded(QString* error) {
    // A survey begun before the ledger was read again marked nothing of it.
    if (!surveyRunning_) return true;
    surveyRunning_ = false;
    std::size_t going = 0;
    if (tableMarks_.size() == tableSize_)
        going =
            tableSize_ - static_cast<std::size_t>(std::count(tableMarks_.begin(), tableMarks_.end(), true));
    for (const Slot& slot : added_.all())
        going += slot.state != State::Unknown && slot.mark != survey_ ? 1 : 0;
    nextSurveyAt_ = appended_ + kSurveyAfter;
    surveyed_ = true;
    if (going < kCompactAt && appended_ < kCompactAt) return true;
    return compact(error);
}

bool CaptureLedger::tidy(QString* error) {
    if (appended_ < kCompactAt) return true;
    return rewrite(false, error);
}

}  // namespace quorvin
