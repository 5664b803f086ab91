/*
 * Turns ledger headers and records into their on-disk bytes and back, for the binary form and for
 * the older text form. It works on strings and byte views alone and keeps no state between calls.
 * Writers and readers share the constants below, so a change to one of them changes both sides and
 * makes existing files unreadable. A binary record is vouched for by its check, a text record by
 * its fixed length and layout.
 */
#include "inbox/ledger_format.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace quorvin {
namespace {

static_assert(std::endian::native == std::endian::little, "records are read in place, little-endian");

constexpr std::string_view kBinaryStart = "quorvin rxsms ledger 2 sorted=";
constexpr std::string_view kUnsureField = " unsure=";
constexpr std::size_t kSortedDigits = 16;
// 30 + 16 + 8 bytes, then 2 for the flag and the line end, make 56.
static_assert(kBinaryStart.size() + kSortedDigits + kUnsureField.size() + 2 == kLedgerHeaderBytes);

constexpr std::string_view kTextStart = "quorvin rxsms ledger 1 unsure=";
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kTextRecordBytes = 2 + kKeyDigits + 1;  // "L " key "\n"
constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Needs at least 32 digits, lower case only. On false the key may be partly filled and must not be
// used.
bool parseKey(std::string_view digits, LedgerKey& key) {
    key = {0, 0};
    for (std::size_t i = 0; i < kKeyDigits; ++i) {
        const int v = hexValue(digits[i]);
        if (v < 0) return false;
        // Digits 0 to 15 fill the first word and 16 to 31 the second, highest digit first: "1f" at
        // the end of a word adds 1 * 16 + 15 = 31.
        key[i / 16] = (key[i / 16] << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

bool knownState(LedgerState state) {
    return state == LedgerState::Logged || state == LedgerState::ReadBefore;
}

}  // namespace

std::string ledgerHeaderLine(const LedgerHeader& header) {
    char digits[kSortedDigits + 1];
    // Padded with zeros (42 becomes 0000000000000042), so the flag stays at its fixed offset
    // whatever the count.
    std::snprintf(digits, sizeof digits, "%016llu", static_cast<unsigned long long>(header.sorted));
    std::string line(kBinaryStart);
    line += digits;
    line += kUnsureField;
    line += header.unsure ? '1' : '0';
    line += '\n';
    return line;
}

std::optional<LedgerHeader> parseLedgerHeader(std::string_view bytes) {
    // The length is tested first, since the fixed offsets below reach up to byte 55.
    if (bytes.size() < kLedgerHeaderBytes || !bytes.starts_with(kBinaryStart)) return std::nullopt;
    LedgerHeader header;
    for (std::size_t i = 0; i < kSortedDigits; ++i) {
        const char c = bytes[kBinaryStart.size() + i];
        if (c < '0' || c > '9') return std::nullopt;
        // Sixteen decimal digits stay below 10^16, so this cannot overflow 64 bits.
        header.sorted = header.sorted * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (bytes.substr(kBinaryStart.size() + kSortedDigits, kUnsureField.size()) != kUnsureField ||
        bytes[kLedgerHeaderBytes - 1] != '\n')
        return std::nullopt;
    const char flag = bytes[kLedgerUnsureOffset];
    if (flag != '0' && flag != '1') return std::nullopt;
    header.unsure = flag == '1';
    return header;
}

// Covers the key and the state but neither `spare` nor `mark`, so the result does not depend on
// what `mark` holds at the time.
std::uint32_t ledgerCheck(const LedgerSlot& slot) {
    // The key is a hash already: a mix of its words and the state tells a
    // record from zeros, from another record's pieces and from garbage.
    std::uint64_t x = slot.key[0] * 0x9E3779B97F4A7C15ULL;
    x ^= std::rotl(slot.key[1], 31) * 0xC2B2AE3D27D4EB4FULL;
    x ^= static_cast<std::uint64_t>(static_cast<unsigned char>(slot.state)) * 0x165667B19E3779F9ULL;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    // Folds the high half into the low one, which is all the cast below keeps.
    x ^= x >> 32;
    return static_cast<std::uint32_t>(x) ^ 0x51ED6E25U;
}

bool ledgerRecordIntact(const LedgerSlot& slot) {
    // The spare bytes are compared here because the check does not cover them.
    return knownState(slot.state) && slot.spare[0] == 0 && slot.spare[1] == 0 && slot.spare[2] == 0 &&
           slot.mark == ledgerCheck(slot);
}

void appendLedgerRecord(std::string& out, const LedgerSlot& slot) {
    // Built afresh, so the caller's spare bytes and its in-memory `mark` never reach the disk.
    LedgerSlot record{slot.key, slot.state, {}, 0};
    record.mark = ledgerCheck(record);
    out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

// Looks at the prefix alone; readTextLedger may still find the rest damaged.
bool isTextLedger(std::string_view bytes) { return bytes.starts_with(kTextStart); }

std::string textLedgerHeader(bool unsure) {
    std::string line(kTextStart);
    line += unsure ? '1' : '0';
    line += '\n';
    return line;
}

std::string textLedgerRecord(const LedgerKey& key, LedgerState state) {
    std::string line;
    line.reserve(kTextRecordBytes);
    line += static_cast<char>(state);
    line += ' ';
    // Highest digit first, the order parseKey reads back.
    for (std::uint64_t half : key)
        for (int shift = 60; shift >= 0; shift -= 4) line += kHex[(half >> shift) & 0xF];
    line += '\n';
    return line;
}

// Records are handed over as they are read, so `each` may already have run when the outcome is
// Torn or Damaged. `unsure` is set once the header is accepted and left alone otherwise.
TextLedgerOutcome readTextLedger(std::string_view bytes, bool& unsure,
                                 const std::function<void(const LedgerKey&, LedgerState)>& each) {
    std::string_view rest = bytes;
    const std::size_t headerEnd = rest.find('\n');
    // The line end must be at index 31, right after the flag; a missing one gives npos and fails
    // the same test.
    if (!rest.starts_with(kTextStart) || headerEnd != kTextStart.size() + 1 ||
        (rest[kTextStart.size()] != '0' && rest[kTextStart.size()] != '1'))
        // Not ours, or cut before its first line ended (it was written whole,
        // atomically): damaged.
        return TextLedgerOutcome::Damaged;
    unsure = rest[kTextStart.size()] == '1';
    rest.remove_prefix(headerEnd + 1);
    while (!rest.empty()) {
        LedgerKey key;
        const auto state = static_cast<LedgerState>(rest[0]);
        // The size test comes first so that the indexing after it stays in range; `key` is used
        // only when all four tests pass.
        const bool whole = rest.size() >= kTextRecordBytes && rest[kTextRecordBytes - 1] == '\n' &&
                           rest[1] == ' ' && parseKey(rest.substr(2, kKeyDigits), key);
        if (!whole) {
            // A record torn by a kill is only ever the last one, with no line
            // end after it; anything else is damage.
            const bool damaged = rest.size() >= kTextRecordBytes || rest.find('\n') != std::string_view::npos;
            return damaged ? TextLedgerOutcome::Damaged : TextLedgerOutcome::Torn;
        }
        // Earlier versions skipped a record of another state; so do we.
        if (knownState(state)) each(key, state);
        rest.remove_prefix(kTextRecordBytes);
    }
    return TextLedgerOutcome::Whole;
}

}  // namespace quorvin
