/*
 * Splits the log text into entries and finds a query in them regardless of case and accents.
 * Senders and bodies are folded into one shared buffer, with a parallel table of where each entry
 * starts in it; a search scans that buffer and maps each hit back to its entry. The query goes
 * through the same folding, so both sides compare as plain bytes. After the text grows, extend()
 * must run before find() sees the addition; it trusts the earlier bytes to be unchanged, so any
 * other change needs reset().
 */
#include "inbox/sms_search.h"

#include <string.h>  // memmem

#include <algorithm>
#include <array>

#include "inbox/sms_log.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kFromPrefix = "SMS: FROM=";
constexpr std::string_view kStampOpen = " [";
// Keeps the two fields from reading as one run: sender 12 with text 34 is not found by 1234.
constexpr char kFieldBreak = '\x01';  // between an entry's sender and its text
constexpr char kEntryBreak = '\0';    // after each entry

// What each Windows-1252 byte folds to: one or two bytes.
struct Folded {
    char first;
    char second;  // 0: none
};

// Later steps overwrite earlier ones: every byte starts as itself, A to Z become lower case, then
// the ranges replace the accented letters. 0xD7 and 0xF7, the multiplication and division signs,
// lie between ranges and stay as they are.
constexpr std::array<Folded, 256> makeFoldTable() {
    std::array<Folded, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = {static_cast<char>(b), 0};
    for (int b = 'A'; b <= 'Z'; ++b) table[b] = {static_cast<char>(b - 'A' + 'a'), 0};
    struct Range {
        int from, to;
        char first, second;
    };
    constexpr Range ranges[] = {
        {0x8A, 0x8A, 's', 0},   {0x9A, 0x9A, 's', 0},   {0x8C, 0x8C, 'o', 'e'},  {0x9C, 0x9C, 'o', 'e'},
        {0x8E, 0x8E, 'z', 0},   {0x9E, 0x9E, 'z', 0},   {0x9F, 0x9F, 'y', 0},    {0xC0, 0xC5, 'a', 0},
        {0xC6, 0xC6, 'a', 'e'}, {0xC7, 0xC7, 'c', 0},   {0xC8, 0xCB, 'e', 0},    {0xCC, 0xCF, 'i', 0},
        {0xD0, 0xD0, 'd', 0},   {0xD1, 0xD1, 'n', 0},   {0xD2, 0xD6, 'o', 0},    {0xD8, 0xD8, 'o', 0},
        {0xD9, 0xDC, 'u', 0},   {0xDD, 0xDD, 'y', 0},   {0xDE, 0xDE, '\xFE', 0}, {0xDF, 0xDF, 's', 's'},
        {0xE0, 0xE5, 'a', 0},   {0xE6, 0xE6, 'a', 'e'}, {0xE7, 0xE7, 'c', 0},    {0xE8, 0xEB, 'e', 0},
        {0xEC, 0xEF, 'i', 0},   {0xF0, 0xF0, 'd', 0},   {0xF1, 0xF1, 'n', 0},    {0xF2, 0xF6, 'o', 0},
        {0xF8, 0xF8, 'o', 0},   {0xF9, 0xFC, 'u', 0},   {0xFD, 0xFD, 'y', 0},    {0xFF, 0xFF, 'y', 0},
    };
    for (const Range& r : ranges)
        for (int b = r.from; b <= r.to; ++b) table[b] = {r.first, r.second};
    return table;
}
constexpr std::array<Folded, 256> kFold = makeFoldTable();

void appendFolded(std::string& out, std::string_view cp1252) {
    const std::size_t start = out.size();
    out.resize(start + 2 * cp1252.size());  // at most two bytes each
    char* p = out.data() + start;
    for (const char c : cp1252) {
        const Folded f = kFold[static_cast<unsigned char>(c)];
        *p++ = f.first;
        if (f.second) *p++ = f.second;
    }
    // Cuts the unused tail: the bytes 0xC6 0x41 get four bytes of room and fill three, "aea".
    out.resize(static_cast<std::size_t>(p - out.data()));
}

// Lines of `text` without their line ends (CR LF, or LF alone).
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace

std::string foldForSearch(std::string_view cp1252) {
    std::string out;
    out.reserve(cp1252.size());
    appendFolded(out, cp1252);
    return out;
}

std::optional<std::string> foldQuery(const QString& query) {
    // Composed first, since Windows-1252 holds an accented letter as one byte: e followed by
    // U+0301 becomes é, which then folds to e.
    std::optional<std::string> bytes = toCp1252Exact(query.normalized(QString::NormalizationForm_C));
    if (!bytes) {
        // Letters with accents Windows-1252 lacks (ā, ő, ...) match without them.
        QString bare;
        for (const QChar c : query.normalized(QString::NormalizationForm_KD))
            if (c.category() != QChar::Mark_NonSpacing) bare += c;
        bytes = toCp1252Exact(bare);
    }
    // Something still has no Windows-1252 byte; find() answers such a query with no entries.
    if (!bytes) return std::nullopt;
    return foldForSearch(*bytes);
}

SmsEntryParts parseSmsEntry(std::string_view entry) {
    SmsEntryParts parts;
    const std::vector<std::string_view> lines = splitLines(entry);
    // The first line is skipped unchecked, so `entry` must begin at its head line; an empty entry
    // leaves `first` at 0.
    std::size_t first = std::min<std::size_t>(1, lines.size());  // past the header
    if (first < lines.size() && lines[first].starts_with(kFromPrefix)) {
        std::string_view from = lines[first].substr(kFromPrefix.size());
        // The last " [" opens the stamp, so a sender may contain one itself: "A [x] [s]" gives
        // sender "A [x]" and stamp "s". Without a closing bracket the whole rest is the sender.
        const std::size_t open = from.rfind(kStampOpen);
        if (open != std::string_view::npos && from.ends_with(']')) {
            parts.stamp = from.substr(open + kStampOpen.size(), from.size() - open - kStampOpen.size() - 1);
            from = from.substr(0, open);
        }
        parts.sender = from;
        ++first;
    }
    std::size_t last = lines.size();
    // Searched from the end, so a body line that looks like the foot stays in the body. Lines
    // after the foot are dropped; with no foot, all remaining lines are body.
    for (std::size_t i = lines.size(); i > first; --i) {
        if (lines[i - 1] == kSmsEntryFoot) {
            last = i - 1;
            break;
        }
    }
    parts.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(first),
                       lines.begin() + static_cast<std::ptrdiff_t>(last));
    return parts;
}

void SmsSearch::reset() {
    entries_.clear();
    folded_.clear();
    foldedStart_.clear();
    indexed_ = 0;
    extend();
}

void SmsSearch::extend() {
    // The last entry may have grown: it is indexed again with what follows.
    std::size_t from = indexed_;
    if (!entries_.empty()) {
        from = entries_.back().begin;
        // Cut back together with the two tables, which must keep one element per entry.
        folded_.resize(foldedStart_.back());
        foldedStart_.pop_back();
        entries_.pop_back();
    }
    indexFrom(from);
}

void SmsSearch::indexFrom(std::size_t offset) {
    const std::string_view text(text_);
    const std::size_t lastEnd = text.rfind('\n');
    // An unfinished last line is left for a later call, when it can be compared whole. This also
    // guarantees that the search for LF below succeeds.
    const std::size_t limit = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;  // whole lines only
    std::size_t firstNew = entries_.size();  // the entries found now start here
    for (std::size_t p = offset; p < limit;) {
        const std::size_t lf = text.find('\n', p);
        std::string_view line = text.substr(p, lf - p);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == kSmsEntryHead) entries_.push_back({p, limit});
        p = lf + 1;
    }
    // Each entry ends where the next begins, and the newest keeps `limit`: heads at 0 and 120 with
    // limit 200 give 0 to 120 and 120 to 200. Starting at 1 or later keeps i - 1 valid.
    for (std::size_t i = std::max<std::size_t>(firstNew, 1); i < entries_.size(); ++i)
        entries_[i - 1].end = entries_[i].begin;
    indexed_ = std::max(offset, limit);
    if (folded_.capacity() < (limit - offset) / 2) folded_.reserve(folded_.size() + (limit - offset) / 2);
    for (; firstNew < entries_.size(); ++firstNew) {
        const SmsEntryParts parts = parseSmsEntry(entryText(firstNew));
        foldedStart_.push_back(folded_.size());
        // The stamp is not folded in, so a date is found only if the sender or body contains it.
        appendFolded(folded_, parts.sender);
        folded_ += kFieldBreak;
        for (std::size_t l = 0; l < parts.lines.size(); ++l) {
            if (l > 0) folded_ += '\n';
            appendFolded(folded_, parts.lines[l]);
        }
        folded_ += kEntryBreak;
    }
}

std::vector<std::uint32_t> SmsSearch::find(const QString& query, std::size_t firstEntry) const {
    std::vector<std::uint32_t> found;
    if (firstEntry >= entries_.size()) return found;
    if (query.isEmpty()) {
        found.resize(entries_.size() - firstEntry);
        for (std::size_t i = 0; i < found.size(); ++i) found[i] = static_cast<std::uint32_t>(firstEntry + i);
        return found;
    }
    const std::optional<std::string> folded = foldQuery(query);
    // A query can fold to nothing, as a lone combining accent does; an empty needle would match
    // everywhere.
    if (!folded || folded->empty()) return found;
    const char* const begin = folded_.data();
    const char* const end = begin + folded_.size();
    std::size_t entry = firstEntry;
    for (const char* p = begin + foldedStart_[firstEntry]; p < end;) {
        // Lengths are passed because the buffer contains NUL entry breaks, where a C string search
        // would stop.
        const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), folded->data(), folded->size());
        if (!hit) break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - begin);
        // The entry is the last one starting at or before the hit: with starts 0, 40 and 90, a hit
        // at 55 gives upper bound 2, so entry 1.
        entry = static_cast<std::size_t>(
                    std::upper_bound(foldedStart_.begin() + static_cast<std::ptrdiff_t>(entry),
                                     foldedStart_.end(), offset) -
                    foldedStart_.begin()) -
                1;
        found.push_back(static_cast<std::uint32_t>(entry));
        // Going on from the next entry's start lists an entry once however many hits it has, and
        // keeps the result in ascending order.
        if (++entry == foldedStart_.size()) break;
        p = begin + foldedStart_[entry];
    }
    return found;
}

}  // namespace quorvin
