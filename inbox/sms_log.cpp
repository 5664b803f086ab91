#include "inbox/sms_log.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/atomic_file.h"

namespace quorvin {
namespace {

constexpr std::string_view kEntryHead = kSmsEntryHead;
constexpr std::string_view kEntryFoot = kSmsEntryFoot;
constexpr std::string_view kLineEnd = "\r\n";
constexpr int kAppendAttempts = 3;

QString samePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// The bytes of `word` equal to `c`: their top bit set, every other bit clear
// (exact: no carry from one byte reaches the next).
std::uint64_t bytesEqual(std::uint64_t word, unsigned char c) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t diff = word ^ (0x0101010101010101ULL * c);
    return ~(((diff & kLow7) + kLow7) | diff) & ~kLow7;
}

// Whether every line of `text` ends in CR LF, as the log keeps its lines: no
// CR or LF alone, and nothing after the last line end. Put otherwise: every
// CR is followed by an LF, every LF follows a CR. A million-entry log is
// looked at eight bytes at a time, each against the next eight.
bool hasCrLfLineEnds(std::string_view text) {
    if (text.empty()) return true;
    if (!text.ends_with(kLineEnd) || text.front() == '\n') return false;
    const char* const p = text.data();
    const std::size_t pairs = text.size() - 1;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= pairs; i += sizeof(std::uint64_t)) {
        std::uint64_t here;
        std::uint64_t next;
        std::memcpy(&here, p + i, sizeof here);
        std::memcpy(&next, p + i + 1, sizeof next);
        if (bytesEqual(here, '\r') != bytesEqual(next, '\n')) return false;
    }
    for (; i < pairs; ++i)
        if ((p[i] == '\r') != (p[i + 1] == '\n')) return false;
    return true;
}

}  // namespace

std::string normalizeLineEnds(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() + kLineEnd.size());
    // One pass, copying the runs between line ends; memchr finds the next CR
    // and the next LF, each looked up again only once passed, so a 15 MB log
    // loads in a few tens of milliseconds even in a debug build.
    const char* p = raw.data();
    const char* const end = p + raw.size();
    auto next = [&](char c, const char* from) {
        if (from == end) return end;
        const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return hit ? static_cast<const char*>(hit) : end;
    };
    const char* cr = next('\r', p);
    const char* lf = next('\n', p);
    while (p != end) {
        const char* brk = std::min(cr, lf);
        out.append(p, brk);
        if (brk == end) {
            out += kLineEnd;  // the last line lacked its end
            break;
        }
        out += kLineEnd;
        p = (brk == cr && lf != end && cr + 1 == lf) ? brk + 2 : brk + 1;
        if (cr < p) cr = next('\r', p);
        if (lf < p) lf = next('\n', p);
    }
    return out;
}

void forEachSmsEntry(std::string_view text,
                     const std::function<void(std::string_view, std::string_view, std::string_view)>& entry) {
    const std::string head = std::string(kEntryHead) + "\r\nSMS: FROM=";
    const std::string foot = "\r\n" + std::string(kEntryFoot) + "\r\n";
    std::size_t at = 0;
    while ((at = text.find(head, at)) != std::string_view::npos) {
        if (at != 0 && text.substr(at - 2, 2) != kLineEnd) {
            at += head.size();
            continue;
        }
        const std::size_t from = at + head.size();
        const std::size_t lineEnd = text.find(kLineEnd, from);
        if (lineEnd == std::string_view::npos) break;
        const std::string_view line = text.substr(from, lineEnd - from);
        const std::size_t open = line.rfind(" [");
        const std::size_t end = text.find(foot, lineEnd);
        if (open == std::string_view::npos || !line.ends_with(']') || end == std::string_view::npos) {
            at = from;
            continue;
        }
        const std::size_t bodyFrom = lineEnd + kLineEnd.size();
        entry(line.substr(0, open), line.substr(open + 2, line.size() - open - 3),
              bodyFrom <= end ? text.substr(bodyFrom, end - bodyFrom) : std::string_view());
        at = end + foot.size() - kLineEnd.size();
    }
}

std::string formatSmsEntry(std::string_view sender, std::string_view stamp, std::string_view body) {
    std::string entry;
    entry.reserve(kEntryHead.size() + kEntryFoot.size() + sender.size() + stamp.size() + body.size() + 24);
    entry += kEntryHead;
    entry += kLineEnd;
    entry += "SMS: FROM=";
    entry += sender;
    entry += " [";
    entry += stamp;
    entry += "]";
    entry += kLineEnd;
    entry += body;
    entry += kLineEnd;
    entry += kEntryFoot;
    entry += kLineEnd;
    // A stray CR or LF in a part would be a line break on screen and after the
    // next load; make it one here too, so the file always equals the view.
    return normalizeLineEnds(entry);
}

SmsLog::LoadOutcome SmsLog::load(const QString& path, QString* error) {
    text_.clear();
    filePath_ = samePath(path);
    savedBytes_ = 0;
    rewrite_ = true;
    unsavedEntries_ = 0;
    unreadablePath_.clear();
    std::string raw;
    QString why;
    switch (readWholeFile(path, raw, stamp_, why)) {
        case ReadOutcome::Missing:
            return LoadOutcome::Missing;
        case ReadOutcome::Failed:
            if (error) *error = QStringLiteral("No se puede leer %1: %2").arg(path, why);
            unreadablePath_ = filePath_;
            return LoadOutcome::Unreadable;
        case ReadOutcome::Read:
            break;
    }
    if (hasCrLfLineEnds(raw)) {
        // The usual case: the file is the log byte for byte, and saves append to it.
        text_ = std::move(raw);
        savedBytes_ = text_.size();
        rewrite_ = false;
    } else {
        // Written with other line ends: the next save rewrites it with CR LF.
        text_ = normalizeLineEnds(raw);
    }
    return LoadOutcome::Loaded;
}

bool SmsLog::save(const QString& path, QString* error) {
    const QString target = samePath(path);
    // The file held a log we could not read; writing ours over it would lose it.
    if (!unreadablePath_.isEmpty() && target == unreadablePath_) {
        if (error) {
            *error = QStringLiteral("No se sobrescribe %1: no se pudo leer al arrancar").arg(path);
        }
        return false;
    }
    QString why;
    // Another writer racing us could make every try stale; after a few, the
    // file is replaced with the log as we then hold it.
    for (int attempt = 0; attempt < kAppendAttempts && !rewrite_ && target == filePath_; ++attempt) {
        switch (appendDurably(path, stamp_, std::string_view(text_).substr(savedBytes_), why)) {
            case AppendOutcome::Appended:
                savedBytes_ = text_.size();
                unsavedEntries_ = 0;
                return true;
            case AppendOutcome::Failed:
                if (error) *error = why;
                return false;
            case AppendOutcome::Stale:
                // Changed by someone else: the file as it is now, then ours.
                if (!adoptFile(path, error)) return false;
                break;
        }
    }
    FileStamp written;
    if (!writeFileAtomically(path, text_, &why, &written)) {
        if (target == filePath_) rewrite_ = true;
        if (error) *error = why;
        return false;
    }
    filePath_ = target;
    stamp_ = written;
    savedBytes_ = text_.size();
    rewrite_ = false;
    unsavedEntries_ = 0;
    return true;
}

bool SmsLog::grownByAnother(std::string_view file, const FileStamp& now) const {
    return now.device == stamp_.device && now.inode == stamp_.inode && file.size() > savedBytes_ &&
           std::string_view(text_).substr(0, savedBytes_) == file.substr(0, savedBytes_);
}

bool SmsLog::adoptFile(const QString& path, QString* error) {
    const std::string pending = text_.substr(savedBytes_);
    std::string raw;
    FileStamp stamp;
    QString why;
    switch (readWholeFile(path, raw, stamp, why)) {
        case ReadOutcome::Failed:
            if (error) *error = QStringLiteral("No se puede leer %1: %2").arg(path, why);
            return false;
        case ReadOutcome::Missing:
            // Removed: as if emptied; what we still have to write goes into a new file.
            text_ = pending;
            savedBytes_ = 0;
            rewrite_ = true;
            break;
        case ReadOutcome::Read:
            if (hasCrLfLineEnds(raw) || grownByAnother(raw, stamp)) {
                // Another program's appends stay as it wrote them, line ends
                // too; ours start on a line of their own after them.
                const char last = raw.empty() ? '\n' : raw.back();
                text_ = std::move(raw);
                savedBytes_ = text_.size();
                stamp_ = stamp;
                if (last == '\r')
                    text_ += '\n';
                else if (last != '\n')
                    text_ += kLineEnd;
            } else {
                // Their lines end otherwise, or their last line is unended:
                // the log's form, written whole.
                text_ = normalizeLineEnds(raw);
                savedBytes_ = 0;
                rewrite_ = true;
            }
            text_ += pending;
            break;
    }
    reloaded_ = true;
    return true;
}

bool SmsLog::refresh(const QString& path, QString* error) {
    if (rewrite_ || samePath(path) != filePath_ || !unreadablePath_.isEmpty()) return false;
    FileStamp now;
    if (stampAt(path, now) && now == stamp_) return false;
    if (!adoptFile(path, error)) return false;
    // Entries of ours the file lacked go after what is there now.
    if (unsaved()) save(path, error);
    return true;
}

void SmsLog::append(std::string_view entry) {
    text_ += normalizeLineEnds(entry);
    ++unsavedEntries_;
}

void SmsLog::clear() {
    text_.clear();
    savedBytes_ = 0;
    rewrite_ = true;  // the file still holds the old entries
    unsavedEntries_ = 0;
}

}  // namespace quorvin
