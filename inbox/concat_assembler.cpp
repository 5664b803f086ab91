/*
 * Sorts incoming message parts into groups by sender, reference, total and instance, and joins a
 * group's texts once its count of parts is reached or its wait has run out. The groups in memory
 * are the working copy; the file mirrors their unread parts so that load can rebuild them after a
 * restart. New parts are normally appended, while a release, a torn last line or a file that no
 * longer matches the remembered stamp leads to a rewrite from memory. A caller loads first, adds
 * parts, asks for overdue messages, and releases each message once it is logged.
 */
#include "inbox/concat_assembler.h"

#include <charconv>
#include <cstdlib>

#include "platform/atomic_file.h"

namespace quorvin {

QString missingPartMark(int sequence, int total) {
    return QStringLiteral("[falta la parte %1 de %2]").arg(sequence).arg(total);
}

namespace {

// The part must carry concatenation data, since it is dereferenced unchecked. Instance 0 sorts
// first among equal keys, which lets placeOf start its walk from this key.
MessageKey keyOf(const SmsDeliver& part) { return {part.sender, part.part->reference, part.part->total, 0}; }

// A stamp "yy/MM/dd,hh:mm:ss+zz" as a count of seconds, near enough to
// compare the stamps of parts; nullopt when it does not read so.
std::optional<std::int64_t> stampSeconds(std::string_view stamp) {
    // The six two-digit fields end at character 17; the zone after them is ignored.
    if (stamp.size() < 17) return std::nullopt;
    std::int64_t fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        const char* at = stamp.data() + i * 3;
        const auto [end, ec] = std::from_chars(at, at + 2, fields[i]);
        if (ec != std::errc() || end != at + 2) return std::nullopt;
    }
    // Every month counts as 31 days and a year as 372, so order is kept but gaps over a month's
    // end can grow: 24/02/29 gives day 9019 and 24/03/01 gives 9022, three apart instead of one.
    const std::int64_t days = fields[0] * 372 + fields[1] * 31 + fields[2];
    return ((days * 24 + fields[3]) * 60 + fields[4]) * 60 + fields[5];
}

std::string_view trimmedPdu(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

// One line of the file: "<seconds> <pdu>"; std::nullopt for anything else.
std::optional<std::pair<std::int64_t, std::string_view>> readLine(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + blank, seconds);
    // The number must reach exactly to the blank, so "12x 07" is refused, and so is a line that
    // starts with a blank.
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
            // With no known file, the first part stored goes through rewrite, which creates it.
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
        const auto place = placeOf(*part, read->second);
        if (!place) continue;
        Waiting& waiting = waiting_[*place];
        // Each line carries its own arrival time, so the earliest one restores the start of the
        // wait, whatever the order of the lines.
        if (waiting.parts.empty() || read->first < waiting.since) waiting.since = read->first;
        waiting.parts.try_emplace(part->part->sequence,
                                  Kept{*part, std::string(line) + '\n', std::string(read->second), false});
    }
    // A line cut short by a kill is dropped, so that the next part starts
    // a line of its own.
    return cutShort ? rewrite(error) : true;
}

std::optional<MessageKey> ConcatAssembler::placeOf(const SmsDeliver& part, std::string_view pduHex) const {
    const MessageKey base = keyOf(part);
    const auto stamp = stampSeconds(part.stamp);
    std::optional<MessageKey> best;
    std::int64_t bestDistance = 0;
    int next = 0;
    for (auto it = waiting_.lower_bound(base);
         it != waiting_.end() && it->first.sender == base.sender && it->first.reference == base.reference &&
         it->first.total == base.total;
         ++it) {
        // Instances come in ascending order, so this ends one past the highest in use. If 0 was
        // released and 1 remains, a new message gets 2.
        next = it->first.instance + 1;
        const auto held = it->second.parts.find(part.part->sequence);
        if (held != it->second.parts.end()) {
            // Checked before anything else in each group, handed out or not, so a repeated part is
            // recognised instead of opening a new instance.
            if (trimmedPdu(held->second.pdu) == trimmedPdu(pduHex)) return std::nullopt;  // this very part
            continue;  // another message's part with this number
        }
        if (it->second.handedOut) continue;
        // The nearest in time: parts of one message are stamped together.
        std::int64_t distance = 0;
        for (const auto& [sequence, kept] : it->second.parts) {
            const auto other = stampSeconds(kept.part.stamp);
            // A stamp that cannot be read counts as distance 0, so it never keeps a part out of a
            // group.
            const std::int64_t d = stamp && other ? std::abs(*stamp - *other) : 0;
            // The group's distance is that of its closest part. For a part stamped 10:00:07, a
            // group holding 10:00:00 and 10:00:05 scores 2 and one holding 12:00:00 scores 7193,
            // so the first wins. On a tie the lower instance stays.
            if (sequence == it->second.parts.begin()->first || d < distance) distance = d;
        }
        if (!best || distance < bestDistance) {
            best = it->first;
            bestDistance = distance;
        }
    }
    if (best) return best;
    MessageKey fresh = base;
    fresh.instance = next;
    return fresh;
}

ConcatAssembler::Outcome ConcatAssembler::add(const SmsDeliver& part, std::string_view pduHex,
                                              std::int64_t now, QString* error, bool read) {
    const auto place = placeOf(part, pduHex);
    if (!place) return {Taken::Duplicate, std::nullopt};
    const MessageKey key = *place;
    Waiting& waiting = waiting_[key];
    // Only the first part starts the clock; later ones do not prolong the wait.
    if (waiting.parts.empty()) waiting.since = now;
    std::string line = std::to_string(now) + ' ' + std::string(pduHex) + '\n';
    // Kept in memory before store runs, because store may fall back to rewrite, which writes just
    // what the groups hold.
    waiting.parts.try_emplace(part.part->sequence, Kept{part, line, std::string(pduHex), read});
    if (static_cast<int>(waiting.parts.size()) == key.total) {
        waiting.handedOut = true;
        return {Taken::Whole, join(key, waiting)};
    }
    // The last part needs no place in the file: the whole message goes to
    // the log, and its parts stay in the modem until it is there. A read
    // part stays in the modem until its message is logged, too.
    if (!read) store(line, error);
    return {Taken::Kept, std::nullopt};
}

std::vector<JoinedMessage> ConcatAssembler::overdue(std::int64_t now) const {
    std::vector<JoinedMessage> late;
    // Nothing is marked here, so a late message is returned again at each call until it is
    // released. With a wait of 86400 seconds, one begun at 1000 is due from 87400 on.
    for (const auto& [key, waiting] : waiting_)
        if (!waiting.handedOut && now - waiting.since >= waitSeconds_) late.push_back(join(key, waiting));
    return late;
}

bool ConcatAssembler::release(const MessageKey& key, QString* error) {
    // An unknown key leaves the file untouched and counts as success.
    if (waiting_.erase(key) == 0) return true;
    return rewrite(error);
}

JoinedMessage ConcatAssembler::join(const MessageKey& key, const Waiting& waiting) {
    // Needs at least one part; the callers hold to this, as a group is created just before its
    // first part is put in.
    const SmsDeliver& first = waiting.parts.begin()->second.part;
    JoinedMessage joined{key, key.sender, first.stamp, {}, 0, first.coding, {}, true};
    for (const auto& [sequence, kept] : waiting.parts) {
        joined.parts.push_back(kept.pdu);
        joined.allRead = joined.allRead && kept.read;
    }
    // Walks the numbers rather than the parts held, so gaps show: with parts 1 and 3 of 3, the
    // text is part 1, "[falta la parte 2 de 3]", then part 3, and missing is 1.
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
    // Without a path, parts live in memory only, and that is not an error.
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
        for (const auto& [sequence, kept] : waiting.parts)
            if (!kept.read) bytes += kept.line;
    // A failed write clears fileKnown_, so the next store writes everything again instead of
    // appending to a file in doubt.
    fileKnown_ = writeFileAtomically(path_, bytes, error, &stamp_);
    return fileKnown_;
}

}  // namespace quorvin
