// What fits one text message as typed: the GSM 7-bit default alphabet, its
// extension table (two septets each) and the 160-septet limit.
#include "codec/gsm_alphabet.h"

#include <gtest/gtest.h>

using namespace quorvin;

namespace {

// One text with the septet count and the characters outside the alphabet that checkGsmText must
// report for it.
struct GsmCase {
    const char* why;
    QString text;
    GsmFit want;
};

// Counts include the characters that the alphabet lacks, one septet each. "ACCIÓN ábaco íó ú á"
// has 19 characters and counts 19, though its second "á" is not listed again. "OK 🔥" counts 4 even
// though QString stores the last character as two units.
std::vector<GsmCase> gsmCases() {
    return {
        {"plain preset", "SALIDA1 ON", {10, ""}},
        {"empty", "", {0, ""}},
        {"Spanish letters the alphabet has", QString::fromUtf8("¿Señal? ¡Sí! é É ñ Ñ ü Ü à"), {26, "í"}},
        {"accents it lacks, each once",
         QString::fromUtf8("ACCIÓN ábaco íó ú á"),
         {19, QString::fromUtf8("Óáíóú")}},
        {"symbols of the basic table", QString::fromUtf8("@£$¥¤§_ΔΦΓΛΩΠΨΣΘΞ"), {17, ""}},
        {"extension characters count two", QString::fromUtf8("€[]{}\\^~|"), {18, ""}},
        {"line ends are in the alphabet", "A\r\nB", {4, ""}},
        {"form feed is in the extension table", "\f", {2, ""}},
        {"backtick and control bytes are not", "`\t", {2, "`\t"}},
        {"a character beyond the first plane counts once",
         QString::fromUtf8("OK 🔥"),
         {4, QString::fromUtf8("🔥")}},
        {"160 septets fit", QString(160, 'a'), {160, ""}},
        {"161 do not", QString(161, 'a'), {161, ""}},
        {"159 plus an extension character do not", QString(159, 'a') + QString::fromUtf8("€"), {161, ""}},
    };
}

TEST(GsmAlphabet, CountsSeptetsAndNamesWhatItLacks) {
    for (const auto& c : gsmCases()) {
        SCOPED_TRACE(c.why);
        const GsmFit fit = checkGsmText(c.text);
        EXPECT_EQ(fit.septets, c.want.septets);
        EXPECT_EQ(fit.outside, c.want.outside);
        // The wanted verdict is worked out from the case itself: nothing outside the alphabet and
        // at most 160 septets. So 159 letters plus "€" must fail, as 159 + 2 = 161.
        EXPECT_EQ(fit.fitsOneMessage(), c.want.outside.isEmpty() && c.want.septets <= 160);
        // A warning must appear exactly when the text does not fit, so callers can take an empty
        // string as consent to send.
        EXPECT_EQ(gsmWarning(fit).isEmpty(), fit.fitsOneMessage());
    }
}

TEST(GsmAlphabet, WarningSaysWhatAndHowLong) {
    // Six characters are far below the limit, so only the sentence about the alphabet may appear.
    EXPECT_EQ(gsmWarning(checkGsmText(QString::fromUtf8("CAMIÓN"))),
              QString::fromUtf8(
                  "Caracteres fuera del alfabeto GSM: «Ó». Puede que no lleguen como se escribieron."));
    EXPECT_EQ(
        gsmWarning(checkGsmText(QString(170, 'a'))),
        QString::fromUtf8("Ocupa 170 caracteres GSM, más que un SMS (160): puede llegar cortado o en varias "
                          "partes."));
    // This text breaks both rules, with 171 septets and an "á", so the two sentences come
    // together, parted by a single line break.
    EXPECT_EQ(gsmWarning(checkGsmText(QString(170, 'a') + QString::fromUtf8("á"))).count('\n'), 1);
}

}  // namespace
