#include "inbox/sms_log.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "platform/atomic_file.h"

namespace quorvin {
namespace {

constexpr std::string_view kEntryHead = "============= SMS RECIBIDO =============";
constexpr std::string_view kEntryFoot = "========================================";
constexpr std::string_view kLineEnd = "\r\n";

QString samePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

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
    QFile file(path);
    if (!file.exists()) {
        unreadablePath_.clear();
        return LoadOutcome::Missing;
    }
    QByteArray raw;
    if (file.open(QIODevice::ReadOnly)) raw = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        if (error) *error = QStringLiteral("No se puede leer %1: %2").arg(path, file.errorString());
        unreadablePath_ = samePath(path);
        return LoadOutcome::Unreadable;
    }
    text_ = normalizeLineEnds(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())));
    unreadablePath_.clear();
    return LoadOutcome::Loaded;
}

bool SmsLog::save(const QString& path, QString* error) const {
    // The file held a log we could not read; writing ours over it would lose it.
    if (!unreadablePath_.isEmpty() && samePath(path) == unreadablePath_) {
        if (error) {
            *error = QStringLiteral("No se sobrescribe %1: no se pudo leer al arrancar").arg(path);
        }
        return false;
    }
    return writeFileAtomically(path, text_, error);
}

void SmsLog::append(std::string_view entry) { text_ += normalizeLineEnds(entry); }

}  // namespace quorvin
