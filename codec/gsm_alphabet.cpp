/*
 * Translates between Unicode text and GSM septets, and measures how well a text fits one message.
 * Two constant shift tables sit beside the default alphabet; a character from a shift table costs
 * an escape plus one septet. The measuring and the encoding use the same two lookups, so for a
 * text with nothing outside the alphabet the counted septets equal the length of the encoded
 * result. The warning works only from the finished measurement, and decoding alone can use the
 * Spanish table.
 */
#include "codec/gsm_alphabet.h"

#include <QStringList>
#include <string_view>

#include "platform/text.h"

namespace quorvin {
namespace {

// The default alphabet in code order, 0x00 to 0x7F; at 0x1B stands the
// escape to the extension table.
constexpr char16_t kBasic[] =
    u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\u001BÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// 128 characters plus the terminator: a lost or doubled character would shift each later code, and
// stops the build here.
static_assert(std::size(kBasic) == 129);

// A shift table: the septet after the escape and the character it stands for.
struct Shifted {
    std::uint8_t septet;
    char16_t character;
};
constexpr Shifted kExtension[] = {{0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
                                  {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'€'}};
// The Spanish single-shift table: the extension table plus ç and the accented
// vowels the default alphabet lacks.
constexpr Shifted kSpanishShift[] = {{0x09, u'ç'},  {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'},
                                     {0x2F, u'\\'}, {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'},
                                     {0x41, u'Á'},  {0x49, u'Í'},  {0x4F, u'Ó'}, {0x55, u'Ú'}, {0x61, u'á'},
                                     {0x65, u'€'},  {0x69, u'í'},  {0x6F, u'ó'}, {0x75, u'ú'}};

// A language without a table here, 0 included, falls back to the extension table.
std::span<const Shifted> shiftTable(int language) {
    if (language == kSpanishLanguage) return kSpanishShift;
    return kExtension;
}

// The position in the table is the septet: '@' gives 0, 'A' gives 0x41. The view stops at 128 so
// that the terminator cannot match U+0000.
std::optional<std::uint8_t> basicSeptet(char32_t c) {
    // Without this the cast below would drop the high bits and take U+10041 for 'A'.
    if (c > 0xFFFF) return std::nullopt;
    const std::u16string_view basic(kBasic, 128);
    const auto at = basic.find(static_cast<char16_t>(c));
    // The escape holds a place in the table but is no character of its own.
    if (at == std::u16string_view::npos || at == kGsmEscape) return std::nullopt;
    return static_cast<std::uint8_t>(at);
}

// Searches the extension table only, so 'á' has no septet here although the Spanish table can
// decode it.
std::optional<std::uint8_t> extensionSeptet(char32_t c) {
    for (const Shifted& s : kExtension)
        if (s.character == c) return s.septet;
    return std::nullopt;
}

}  // namespace

GsmFit checkGsmText(const QString& text) {
    GsmFit fit;
    // Code points, not UTF-16 units, so that a surrogate pair counts as one character.
    for (const char32_t c : text.toUcs4()) {
        if (basicSeptet(c)) {
            fit.septets += 1;
        } else if (extensionSeptet(c)) {
            fit.septets += 2;
        } else {
            // Each occurrence adds to the length, but the list takes a character once: "ççá" gives
            // 3 septets and "çá".
            fit.septets += 1;
            const QString character = QString::fromUcs4(&c, 1);
            if (!fit.outside.contains(character)) fit.outside += character;
        }
    }
    return fit;
}

QString gsmWarning(const GsmFit& fit) {
    QStringList sentences;
    if (!fit.outside.isEmpty()) {
        sentences << QStringLiteral(
                         "Caracteres fuera del alfabeto GSM: %1. Puede que no lleguen como se "
                         "escribieron.")
                         .arg(quotedCharacters(fit.outside));
    }
    // Exactly 160 passes: 80 '€' fit, while 81 make 162 and bring the warning.
    if (fit.septets > kSmsSeptets)
        sentences << QStringLiteral(
                         "Ocupa %1 caracteres GSM, más que un SMS (%2): puede llegar cortado o en "
                         "varias partes.")
                         .arg(fit.septets)
                         .arg(kSmsSeptets);
    return sentences.join(QLatin1Char('\n'));
}

QString decodeGsmSeptets(std::span<const std::uint8_t> septets, int singleShift) {
    QString text;
    text.reserve(static_cast<qsizetype>(septets.size()));
    const auto table = shiftTable(singleShift);
    for (std::size_t i = 0; i < septets.size(); ++i) {
        // The mask keeps the index within the 128 entries whatever the octet holds.
        const std::uint8_t s = septets[i] & 0x7F;
        if (s != kGsmEscape) {
            text.append(QChar(kBasic[s]));
            continue;
        }
        // Moves on to the escaped septet, so the loop does not read it again as a character.
        if (++i == septets.size()) {
            text.append(QLatin1Char(' '));
            break;
        }
        const std::uint8_t next = septets[i] & 0x7F;
        // An escape after an escape is reserved; a receiver shows a blank.
        char16_t shown = next == kGsmEscape ? u' ' : kBasic[next];
        // Overrides the default character when the table has the septet: 0x1B 0x61 shows 'a', or
        // 'á' with the Spanish table.
        for (const Shifted& entry : table)
            if (entry.septet == next) shown = entry.character;
        text.append(QChar(shown));
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> encodeGsmSeptets(const QString& text) {
    std::vector<std::uint8_t> septets;
    septets.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        if (const auto s = basicSeptet(c)) {
            septets.push_back(*s);
        } else if (const auto e = extensionSeptet(c)) {
            septets.push_back(kGsmEscape);
            septets.push_back(*e);
        } else {
            // One such character fails the whole text; no partial result is returned.
            return std::nullopt;
        }
    }
    return septets;
}

}  // namespace quorvin
