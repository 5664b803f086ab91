/*
 * Measures a text against the GSM tables one code point at a time, then turns the resulting GsmFit
 * into the operator's warning; nothing is kept between calls.
 */
#include "modem/gsm_alphabet.h"

#include <QStringList>

#include "platform/text.h"

namespace quorvin {
namespace {

// The default alphabet in code order, 0x00 to 0x7F, without the escape to
// the extension table (0x1B).
constexpr char16_t kBasic[] =
    u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// The extension table: escape plus one septet each.
constexpr char16_t kExtension[] = u"\f^{}\\[~]|€";

// The range check comes before the cast, which would otherwise cut U+10040 down to 0x0040 and
// match it as '@'.
bool among(std::u16string_view set, char32_t c) {
    return c <= 0xFFFF && set.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

}  // namespace

GsmFit checkGsmText(const QString& text) {
    GsmFit fit;
    for (const char32_t c : text.toUcs4()) {
        if (among(kBasic, c)) {
            fit.septets += 1;
        } else if (among(kExtension, c)) {
            // Eighty '€' therefore fill all 160 septets.
            fit.septets += 2;
        } else {
            fit.septets += 1;
            const QString character = QString::fromUcs4(&c, 1);
            // The comparison is case-sensitive, so "ÁáÁ" leaves "Áá" here while adding three
            // septets.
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
    // Exactly 160 septets give no sentence, 161 do. This test is independent of the one above, so
    // a text can earn both sentences, one per line.
    if (fit.septets > kSmsSeptets)
        sentences << QStringLiteral(
                         "Ocupa %1 caracteres GSM, más que un SMS (%2): puede llegar cortado o en "
                         "varias partes.")
                         .arg(fit.septets)
                         .arg(kSmsSeptets);
    return sentences.join(QLatin1Char('\n'));
}

}  // namespace quorvin
