#include "fleet/log_tail.h"

#include <QByteArray>
#include <QUuid>
#include <vector>

#include "inbox/sms_log.h"

namespace quorvin {

namespace {

// The keys' namespace: any fixed UUID, the same in every program that ever
// keys log entries for the fleet.
const QUuid kEntryKeys(QStringLiteral("6b1f3c52-8d0e-4f7a-9c21-5e4a7d90b3e8"));

std::string head() { return std::string(kSmsEntryHead) + "\r\nSMS: FROM="; }
std::string foot() { return "\r\n" + std::string(kSmsEntryFoot) + "\r\n"; }

}  // namespace

std::string logEntryKey(std::int64_t end, std::string_view entry) {
    QByteArray data = QByteArray::number(static_cast<qlonglong>(end));
    data += '\n';
    data.append(entry.data(), static_cast<qsizetype>(entry.size()));
    return QUuid::createUuidV5(kEntryKeys, data).toString(QUuid::WithoutBraces).toStdString();
}

void forEachEntryAfter(std::string_view text, std::int64_t from,
                       const std::function<void(const LogTailEntry&)>& entry) {
    if (from < 0 || static_cast<std::size_t>(from) > text.size()) return;
    const std::string headText = head(), footText = foot();
    const std::string_view rest = text.substr(static_cast<std::size_t>(from));
    forEachSmsEntry(rest, [&](std::string_view sender, std::string_view stamp, std::string_view body) {
        // The views point into `text`: the entry starts with its head line
        // and ends after the foot that follows its stamp.
        const std::size_t start = static_cast<std::size_t>(sender.data() - text.data()) - headText.size();
        const std::size_t stampEnd = static_cast<std::size_t>(stamp.data() - text.data()) + stamp.size();
        const std::size_t end = text.find(footText, stampEnd) + footText.size();
        entry({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end),
               logEntryKey(static_cast<std::int64_t>(end), text.substr(start, end - start)), sender, stamp,
               body});
    });
}

std::int64_t findMark(std::string_view text, const LogMark& mark) {
    if (mark.end == 0) return 0;
    if (mark.end > 0 && static_cast<std::size_t>(mark.end) <= text.size()) {
        // Where it was left: the usual case, one entry hashed.
        const std::size_t end = static_cast<std::size_t>(mark.end);
        const std::size_t start = text.rfind(head(), end - 1);
        if (start != std::string_view::npos &&
            logEntryKey(mark.end, text.substr(start, end - start)) == mark.key)
            return mark.end;
    }
    // The log changed since: the entry with the same bytes, from the end back.
    std::vector<std::pair<std::size_t, std::size_t>> entries;
    forEachEntryAfter(text, 0, [&](const LogTailEntry& e) {
        entries.emplace_back(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.end));
    });
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (logEntryKey(mark.end, text.substr(e->first, e->second - e->first)) == mark.key)
            return static_cast<std::int64_t>(e->second);
    return -1;
}

LogMark markAtEnd(std::string_view text) {
    // The last entry starts at the last head; the entries before it are not read.
    const std::size_t last = text.rfind(head());
    LogMark mark;
    forEachEntryAfter(text,
                      last == std::string_view::npos ? static_cast<std::int64_t>(text.size())
                                                     : static_cast<std::int64_t>(last),
                      [&](const LogTailEntry& e) {
                          mark = {e.end, e.key};
                      });
    return mark;
}

std::int64_t findEntryEnd(std::string_view text, std::size_t from, std::string_view entry) {
    std::size_t at = from <= text.size() ? text.find(entry, from) : std::string_view::npos;
    if (at == std::string_view::npos) at = text.rfind(entry);
    return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at + entry.size());
}

}  // namespace quorvin
