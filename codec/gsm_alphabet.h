// What one text message can carry: the GSM 7-bit default alphabet of
// 3GPP TS 23.038 and its extension table, 160 characters a message. A text
// outside it may reach the phone changed (an accent dropped, a '?') or be
// sent by the modem in another coding with fewer characters; a longer text
// may be cut or split. The panel marks such texts before they are sent.
//
// Also the septet tables themselves, both ways: received septets to Unicode
// (with the national single-shift table a message announces, where we have
// it) and Unicode to septets for messages we send.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvin {

constexpr int kSmsSeptets = 160;
// The escape from the default alphabet to the extension (or single-shift) table.
constexpr std::uint8_t kGsmEscape = 0x1B;
// National language identifiers (23.038 6.2.1.2.4) whose single-shift table we know.
constexpr int kSpanishLanguage = 2;

struct GsmFit {
    int septets = 0;  // length in the 7-bit alphabet; an extension character counts two
    QString outside;  // characters the alphabet lacks, each once, in their order
    bool operator==(const GsmFit&) const = default;
    bool fitsOneMessage() const { return outside.isEmpty() && septets <= kSmsSeptets; }
};

// Characters outside the alphabet count one septet each.
GsmFit checkGsmText(const QString& text);

// The operator's warning about `fit`, in Spanish, one sentence per problem;
// empty when the text fits one message as typed.
QString gsmWarning(const GsmFit& fit);

// Septets (one per element, 0 to 127) as Unicode. An escape takes the next
// septet from the extension table, or from the single-shift table of the
// national language `singleShift` when we have it. A septet that table lacks
// shows as its default-alphabet character (what 23.038 asks of a receiver);
// an escape at the very end shows as a blank.
QString decodeGsmSeptets(std::span<const std::uint8_t> septets, int singleShift = 0);

// The septets of `text` in the default alphabet and its extension table (an
// escape and one septet each); std::nullopt when a character is in neither.
std::optional<std::vector<std::uint8_t>> encodeGsmSeptets(const QString& text);

}  // namespace quorvin
