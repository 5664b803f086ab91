// The forms of the ledger file (rxsms.ledger) on disk.
//
// The file: one header line, then fixed records of 24 bytes:
//   "quorvin rxsms ledger 2 sorted=<16 digits> unsure=<0|1>\n"   (56 bytes)
//   key (two 64-bit words, little-endian) | state 'L' or 'R' | 3 zero bytes | check (32 bits)
// The first `sorted` records are in ascending key order, each key once: the
// table as the last whole rewrite left it, read in place at start. Records
// appended since follow, in any order; a later one overrides (but a message
// once Logged stays so). The check tells a whole record from a torn or
// garbled one. The unsure flag is the header's last byte but one, rewritten
// in place.
//
// Earlier versions wrote a text form, read once and converted:
//   "quorvin rxsms ledger 1 unsure=<0|1>\n" then "L <key>\n" or "R <key>\n",
//   the key in 32 hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

using LedgerKey = std::array<std::uint64_t, 2>;
enum class LedgerState : char { Unknown = 0, Logged = 'L', ReadBefore = 'R' };

// A record as it is on disk and in memory. In memory `mark` is free for the
// ledger's own use; on disk it holds the record's check.
struct LedgerSlot {
    LedgerKey key{};
    LedgerState state = LedgerState::Unknown;
    std::uint8_t spare[3]{};
    std::uint32_t mark = 0;
};
static_assert(sizeof(LedgerSlot) == 24, "a record is read in place");

inline constexpr std::size_t kLedgerRecordBytes = sizeof(LedgerSlot);
// A multiple of 8: the records that follow are read in place, aligned.
inline constexpr std::size_t kLedgerHeaderBytes = 56;
static_assert(kLedgerHeaderBytes % alignof(LedgerSlot) == 0);
inline constexpr std::size_t kLedgerUnsureOffset = kLedgerHeaderBytes - 2;

struct LedgerHeader {
    std::uint64_t sorted = 0;
    bool unsure = false;
};

std::string ledgerHeaderLine(const LedgerHeader& header);
// The header at the start of `bytes`; nullopt when they do not start with one.
std::optional<LedgerHeader> parseLedgerHeader(std::string_view bytes);

// The record's check, as it goes on disk.
std::uint32_t ledgerCheck(const LedgerSlot& slot);
// Whether a record read from disk is whole: a known state, zero spare bytes
// and the right check.
bool ledgerRecordIntact(const LedgerSlot& slot);
// Appends the record as it goes on disk (with its check).
void appendLedgerRecord(std::string& out, const LedgerSlot& slot);

// The text form of earlier versions.
bool isTextLedger(std::string_view bytes);
std::string textLedgerHeader(bool unsure);
std::string textLedgerRecord(const LedgerKey& key, LedgerState state);

enum class TextLedgerOutcome {
    Whole,    // every record read
    Torn,     // the last record was cut by a kill (no line end after it): dropped
    Damaged,  // not a text ledger, or a record before the last cannot be read
};
// Reads a text ledger, handing each record to `each` in file order.
TextLedgerOutcome readTextLedger(std::string_view bytes, bool& unsure,
                                 const std::function<void(const LedgerKey&, LedgerState)>& each);

}  // namespace quorvin
