// Finding messages in the received-message log: its text is cut into entries
// (from one "SMS RECIBIDO" header to the next), and a query matches an entry
// when it is part of the entry's sender or of its text, with letter case and
// accents ignored ("bateria" finds "BATERÍA", "senal" finds "Señal").
//
// The sender and text of every entry are kept folded (small letters without
// accents) in one string, so a query is one pass of a substring search over
// it: a log of a million entries answers as the operator types. Entries added
// at the end cost their own bytes.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

// The Windows-1252 text folded for searching: A-Z and the letters with
// accents become small letters without them (À-Å à-å a, Ç ç c, Ñ ñ n, ...),
// Æ æ become "ae", Œ œ "oe" and ß "ss"; other bytes stay as they are.
std::string foldForSearch(std::string_view cp1252);
// What the operator typed, folded the same way; nullopt when it holds a
// character that no Windows-1252 text can hold, so that nothing matches it.
std::optional<std::string> foldQuery(const QString& query);

// The parts of one log entry (bytes of the log's text):
//   ============= SMS RECIBIDO =============
//   SMS: FROM=<sender> [<stamp>]
//   <text, one or more lines>
//   ========================================
// An entry whose second line is not a FROM line has no sender nor stamp and
// its text starts there; one without a closing line has text to its end.
struct SmsEntryParts {
    std::string_view sender;
    std::string_view stamp;
    std::vector<std::string_view> lines;  // the text, without line ends
};
SmsEntryParts parseSmsEntry(std::string_view entry);

class SmsSearch {
public:
    // An entry: bytes [begin, end) of the text, from its header to the next one.
    struct Entry {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // Reads entries from `text` (the log's, every line ended by CR LF), which
    // must outlive this object.
    explicit SmsSearch(const std::string& text) : text_(text) {}

    // Indexes the text afresh (after a load or a clear).
    void reset();
    // Indexes what was added at the end of the text since the last call.
    void extend();

    std::size_t entryCount() const { return entries_.size(); }
    const Entry& entry(std::size_t i) const { return entries_[i]; }
    std::string_view entryText(std::size_t i) const {
        return std::string_view(text_).substr(entries_[i].begin, entries_[i].end - entries_[i].begin);
    }

    // The entries whose sender or text holds `query`, in the log's order,
    // from entry `firstEntry` on (the ones just added, say). An empty query
    // matches every entry.
    std::vector<std::uint32_t> find(const QString& query, std::size_t firstEntry = 0) const;

private:
    void indexFrom(std::size_t offset);

    const std::string& text_;
    std::vector<Entry> entries_;
    std::size_t indexed_ = 0;  // bytes of the text looked at
    // Per entry: its folded sender, '\x01', its folded text lines joined by
    // '\n', then '\0'. folded_[foldedStart_[i]] is where entry i begins.
    std::string folded_;
    std::vector<std::size_t> foldedStart_;
};

}  // namespace quorvin
