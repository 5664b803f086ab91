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
#include "platform/growing_file.h"

namespace quorvin {
namespace {

constexpr std::string_view kHeaderStart = "quorvin rxsms ledger 1 unsure=";
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kRecordBytes = 2 + kKeyDigits + 1;  // "L " key "\n"
constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, const CaptureLedger::Key& key) {
    for (std::uint64_t half : key)
        for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(half >> shift) & 0xF];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parseKey(std::string_view digits, CaptureLedger::Key& key) {
    key = {0, 0};
    for (std::size_t i = 0; i < kKeyDigits; ++i) {
        const int v = hexValue(digits[i]);
        if (v < 0) return false;
        key[i / 16] = (key[i / 16] << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

constexpr std::size_t kFewestSlots = 64;

}  // namespace

void CaptureLedger::StateTable::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
}

void CaptureLedger::StateTable::reserve(std::size_t count) {
    // At most half full: probes stay short.
    const std::size_t wanted = std::bit_ceil(std::max(kFewestSlots, 2 * count));
    if (wanted > slots_.size()) grow(wanted);
}

std::size_t CaptureLedger::StateTable::indexOf(const Key& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(key[0]) & mask;
    while (slots_[at].state != State::Unknown && slots_[at].key != key) at = (at + 1) & mask;
    return at;
}

const CaptureLedger::StateTable::Slot* CaptureLedger::StateTable::find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[indexOf(key)];
    return slot.state == State::Unknown ? nullptr : &slot;
}

CaptureLedger::StateTable::Slot& CaptureLedger::StateTable::insert(const Key& key, State state, bool& added) {
    if (2 * (count_ + 1) > slots_.size()) grow(std::max(kFewestSlots, 2 * slots_.size()));
    Slot& slot = slots_[indexOf(key)];
    added = slot.state == State::Unknown;
    if (added) {
        slot = {key, state};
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

std::string CaptureLedger::headerLine(bool unsure) {
    std::string line(kHeaderStart);
    line += unsure ? '1' : '0';
    line += '\n';
    return line;
}

std::string CaptureLedger::recordLine(const Key& key, State state) {
    std::string line;
    line.reserve(kRecordBytes);
    line += static_cast<char>(state);
    line += ' ';
    appendHex(line, key);
    line += '\n';
    return line;
}

bool CaptureLedger::open(const QString& path, QString* error, const QDateTime& now) {
    path_ = path;
    states_.clear();
    unsure_ = false;
    fresh_ = false;
    damaged_ = false;
    damagedCopy_.clear();
    pending_.clear();
    std::string bytes;
    FileStamp stamp;
    QString why;
    bool tidy = false;
    std::size_t records = 0;
    switch (readWholeFile(path, bytes, stamp, why)) {
        case ReadOutcome::Failed:
            if (error) *error = why;
            return false;
        case ReadOutcome::Missing:
            fresh_ = true;
            break;
        case ReadOutcome::Read: {
            std::string_view rest = bytes;
            const std::size_t headerEnd = rest.find('\n');
            if (!rest.starts_with(kHeaderStart) || headerEnd != kHeaderStart.size() + 1 ||
                (rest[kHeaderStart.size()] != '0' && rest[kHeaderStart.size()] != '1')) {
                // Not ours, or cut before its first line ended (it is written
                // whole, atomically): damaged.
                damaged_ = true;
                break;
            }
            unsure_ = rest[kHeaderStart.size()] == '1';
            rest.remove_prefix(headerEnd + 1);
            states_.reserve(rest.size() / kRecordBytes);
            tidy = true;
            while (!rest.empty()) {
                Key key;
                const bool whole = rest.size() >= kRecordBytes && rest[kRecordBytes - 1] == '\n' &&
                                   rest[1] == ' ' && parseKey(rest.substr(2, kKeyDigits), key);
                if (!whole) {
                    // A record torn by a kill is only ever the last one, with
                    // no line end after it; anything else is damage.
                    damaged_ = rest.size() >= kRecordBytes || rest.find('\n') != std::string_view::npos;
                    tidy = false;
                    break;
                }
                const char state = rest[0];
                bool added = false;
                if (state == 'L') {
                    states_.insert(key, State::Logged, added).state = State::Logged;
                } else if (state == 'R') {
                    states_.insert(key, State::ReadBefore, added);
                }
                ++records;
                rest.remove_prefix(kRecordBytes);
            }
            break;
        }
    }
    if (damaged_) {
        // What it held cannot be trusted in part: the caller rebuilds what
        // it can and treats the rest as unsure.
        if (!keepDamagedAside(now, error)) return false;
        states_.clear();
        unsure_ = true;
        tidy = false;
    }
    // Much repetition (a message read before, then logged) is squeezed out.
    if (records > 2 * states_.size() + 1024) tidy = false;
    if (fresh_ || !tidy) {
        if (!rewrite(error)) return false;
    } else {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CaptureLedger::rewrite(QString* error) {
    std::string bytes = headerLine(unsure_);
    bytes.reserve(bytes.size() + states_.size() * kRecordBytes);
    for (const StateTable::Slot& slot : states_.all())
        if (slot.state != State::Unknown) bytes += recordLine(slot.key, slot.state);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!writeFileAtomically(path_, bytes, error)) return false;
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
}

bool CaptureLedger::keepDamagedAside(const QDateTime& now, QString* error) {
    const QFileInfo info(path_);
    const QString stem =
        info.dir().filePath(info.completeBaseName() + now.toString(QStringLiteral("-yyyyMMdd-HHmmss")));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString copy =
            attempt == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(attempt).arg(suffix);
        if (QFileInfo::exists(copy)) continue;
        // link() never replaces a file; the damaged one goes when the new
        // ledger is written over its name.
        if (::link(QFile::encodeName(path_).constData(), QFile::encodeName(copy).constData()) == 0) {
            damagedCopy_ = copy;
            return true;
        }
        if (errno != EEXIST) break;
    }
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

CaptureLedger::State CaptureLedger::state(const Key& key) const {
    const StateTable::Slot* found = states_.find(key);
    return found ? found->state : State::Unknown;
}

bool CaptureLedger::record(const Key& key, State state) {
    if (state == State::Unknown) return true;
    bool added = false;
    StateTable::Slot& slot = states_.insert(key, state, added);
    if (!added) {
        if (slot.state == State::Logged || slot.state == state) return true;
        slot.state = state;
    }
    pending_ += recordLine(key, state);
    if (batch_ > 0) return true;
    return writePending();
}

bool CaptureLedger::endBatch() {
    if (batch_ > 0) --batch_;
    return batch_ > 0 || pending_.empty() || writePending();
}

bool CaptureLedger::writePending() {
    const std::string line = std::move(pending_);
    pending_.clear();
    if (fd_ < 0) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    if (!writeAt(fd_, line, end) || ::fdatasync(fd_) != 0) {
        // Never leave a partial record of ours for the next one to follow.
        if (::ftruncate(fd_, end) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }
    return true;
}

bool CaptureLedger::setUnsure(bool on) {
    if (unsure_ == on) return true;
    unsure_ = on;
    if (fd_ < 0) return false;
    const char flag = on ? '1' : '0';
    return writeAt(fd_, std::string_view(&flag, 1), static_cast<std::int64_t>(kHeaderStart.size())) &&
           ::fdatasync(fd_) == 0;
}

}  // namespace quorvin
