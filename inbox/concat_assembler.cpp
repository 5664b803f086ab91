#include "inbox/concat_assembler.h"

#include <charconv>

#include "platform/atomic_file.h"

namespace quorvin {

QString missingPartMark(int sequence, int total) {
    return QStringLiteral("[falta la parte %1 de %2]").arg(sequence).arg(total);
}

namespace {

MessageKey keyOf(const SmsDeliver& part) { return {part.sender, part.part->reference, part.part->total}; }

// One line of the file: "<seconds> <pdu>"; std::nullopt for anything else.
std::optional<std::pair<std::int64_t, std::string_view>> readLine(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + blank, seconds);
    if (ec != std::errc() || end != line.data() + blank) return std::nullopt;
    return std::pair{seconds, line.substr(blank + 1)};
}

}  // namespace

bool ConcatAssembler::load(const QString& path, QString* error) {
    path_ = path;
    waiting_.clear();
    std::string bytes;
    QString why;
    switch (readWholeFile(path, bytes, stamp_, why)) {
        case ReadOutcome::Missing:
            fileKnown_ = false;
            return true;
        case ReadOutcome::Failed:
            fileKnown_ = false;
            if (error) *error = why;
            return false;
        case ReadOutcome::Read:
            fileKnown_ = true;
            break;
    }
    std::string_view rest(bytes);
    bool cutShort = false;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            cutShort = true;  // the last line was being written when we stopped
            break;
        }
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const auto read = readLine(line);
        if (!read) continue;
        const auto part = decodeSmsDeliver(read->second);
        if (!part || !part->part) continue;
        Waiting& waiting = waiting_[keyOf(*part)];
        if (waiting.parts.empty() || read->first < waiting.since) waiting.since = read->first;
        waiting.parts.try_emplace(part->part->sequence, Kept{*part, std::string(line) + '\n'});
    }
    // A line cut short by a kill is dropped, so that the next part starts
    // a line of its own.
    return cutShort ? rewrite(error) : true;
}

ConcatAssembler::Outcome ConcatAssembler::add(const SmsDeliver& part, std::string_view pduHex,
                                              std::int64_t now, QString* error) {
    const MessageKey key = keyOf(part);
    Waiting& waiting = waiting_[key];
    if (waiting.parts.empty()) waiting.since = now;
    std::string line = std::to_string(now) + ' ' + std::string(pduHex) + '\n';
    if (!waiting.parts.try_emplace(part.part->sequence, Kept{part, line}).second)
        return {Taken::Duplicate, std::nullopt};
    if (static_cast<int>(waiting.parts.size()) == key.total) return {Taken::Whole, join(key, waiting)};
    // The last part needs no place in the file: the whole message goes to
    // the log at once.
    store(line, error);
    return {Taken::Kept, std::nullopt};
}

std::vector<JoinedMessage> ConcatAssembler::overdue(std::int64_t now) const {
    std::vector<JoinedMessage> late;
    for (const auto& [key, waiting] : waiting_)
        if (now - waiting.since >= waitSeconds_) late.push_back(join(key, waiting));
    return late;
}

bool ConcatAssembler::release(const MessageKey& key, QString* error) {
    if (waiting_.erase(key) == 0) return true;
    return rewrite(error);
}

JoinedMessage ConcatAssembler::join(const MessageKey& key, const Waiting& waiting) {
    const SmsDeliver& first = waiting.parts.begin()->second.part;
    JoinedMessage joined{key, key.sender, first.stamp, {}, 0, first.coding};
    for (int sequence = 1; sequence <= key.total; ++sequence) {
        const auto found = waiting.parts.find(sequence);
        if (found != waiting.parts.end()) {
            joined.text += found->second.part.text;
        } else {
            joined.text += missingPartMark(sequence, key.total);
            ++joined.missing;
        }
    }
    return joined;
}

bool ConcatAssembler::store(std::string_view line, QString* error) {
    if (path_.isEmpty()) return true;
    QString why;
    if (fileKnown_) {
        switch (appendDurably(path_, stamp_, line, why)) {
            case AppendOutcome::Appended:
                return true;
            case AppendOutcome::Failed:
                if (error) *error = why;
                return false;
            case AppendOutcome::Stale:
                break;  // someone else changed the file: write all we hold
        }
    }
    return rewrite(error);
}

bool ConcatAssembler::rewrite(QString* error) {
    if (path_.isEmpty()) return true;
    std::string bytes;
    for (const auto& [key, waiting] : waiting_)
        for (const auto& [sequence, kept] : waiting.parts) bytes += kept.line;
    fileKnown_ = writeFileAtomically(path_, bytes, error, &stamp_);
    return fileKnown_;
}

}  // namespace quorvin
