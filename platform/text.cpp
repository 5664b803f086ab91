/*
 * Converts between Windows-1252 bytes and Unicode, and trims, compares, checks and reads numbers
 * from such bytes. Both directions rest on the one table kHighControls: fromCp1252 indexes it by
 * byte and cp1252Byte searches it backwards, so each byte survives the trip out and back. The
 * three encoders share cp1252Byte and differ in what they do with a unit it rejects: write a
 * question mark, refuse the whole text, or spell out the code point. No state is kept between
 * calls.
 */
#include "platform/text.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstdio>

namespace quorvin {
namespace {

// Unicode code points of the bytes 0x80 to 0x9F; 0 marks the undefined ones.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Without the cast, a platform with signed char would see bytes from 0x80 up as negative, and
// accented letters at the ends would be trimmed as blanks.
bool isControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

// The result is a view into the caller's bytes, so those must outlive it; text made of blanks
// alone gives an empty view.
std::string_view trimControl(std::string_view text) {
    while (!text.empty() && isControlOrBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControlOrBlank(text.back())) text.remove_suffix(1);
    return text;
}

unsigned char lowerCp1252(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // Capitals and small letters lie 32 apart here too: 0xC1 (Á) becomes 0xE1 (á). The range stops
    // at 0xDE because 0xDF (ß) is already a small letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A:
            return 0x9A;  // Š
        case 0x8C:
            return 0x9C;  // Œ
        case 0x8E:
            return 0x9E;  // Ž
        case 0x9F:
            return 0xFF;  // Ÿ
        default:
            return c;
    }
}

std::string lowerCp1252(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(lowerCp1252(static_cast<unsigned char>(c)));
    return out;
}

bool equalsIgnoreCaseCp1252(std::string_view a, std::string_view b) {
    // The mapping turns one byte into one byte, so texts of different length can't be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerCp1252(static_cast<unsigned char>(a[i])) != lowerCp1252(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

QString fromCp1252(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // An undefined byte such as 0x81 has a 0 in the table and takes the other branch, becoming
        // U+0081; cp1252Byte turns that back into 0x81.
        if (c >= 0x80 && c <= 0x9F && kHighControls[c - 0x80] != 0)
            out.append(QChar(kHighControls[c - 0x80]));
        else
            out.append(QChar(static_cast<char16_t>(c)));
    }
    return out;
}

namespace {

// The Windows-1252 byte of one UTF-16 unit, or nothing.
std::optional<char> cp1252Byte(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    if (u <= 0x9F) {
        // Only the five bytes Windows-1252 leaves undefined stand for the
        // control characters of their own value (fromCp1252 shows them so).
        // The others are letters and signs there: U+0080 must not go out as
        // byte 0x80, which the modem reads as "€".
        if (kHighControls[u - 0x80] == 0) return static_cast<char>(u);
        return std::nullopt;
    }
    // The position found gives the byte: U+2122 (™) is at index 25, so it becomes 0x80 + 25 =
    // 0x99. The zeros that mark undefined bytes can't match, since u is above 0x9F by now.
    const auto* hit = std::find(std::begin(kHighControls), std::end(kHighControls), u);
    if (hit == std::end(kHighControls)) return std::nullopt;
    return static_cast<char>(0x80 + (hit - std::begin(kHighControls)));
}

}  // namespace

std::string toCp1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar qc : text) out.push_back(cp1252Byte(qc.unicode()).value_or('?'));
    return out;
}

std::optional<std::string> toCp1252Exact(const QString& text, QString* unmappable) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    QString missing;
    // Goes on to the end after a failure, so that the caller can name all the unmappable
    // characters at once.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const auto byte = cp1252Byte(text[i].unicode())) {
            out.push_back(*byte);
            continue;
        }
        // A character beyond the first plane is two units; name it whole.
        const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, units);
        if (!missing.contains(character)) missing += character;
        i += units - 1;
    }
    // Written on success too, which clears whatever the caller's string held before.
    if (unmappable) *unmappable = missing;
    if (!missing.isEmpty()) return std::nullopt;
    return out;
}

std::string toCp1252Visible(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const auto byte = cp1252Byte(text[i].unicode())) {
            out.push_back(*byte);
            continue;
        }
        char32_t code = text[i].unicode();
        // Only a complete pair is joined into one code point; a lone surrogate keeps its own value
        // and is written as such.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // The longest form, "<U+10FFFF>", takes 10 characters and a terminating NUL.
        char form[16];
        std::snprintf(form, sizeof form, "<U+%04X>", static_cast<unsigned>(code));
        out += form;
    }
    return out;
}

QString fromCp1252Visible(std::string_view bytes) {
    QString out;
    // Everything before `done` is already in `out`. A candidate that is rejected leaves `done`
    // where it is, so its bytes are copied later as plain text.
    std::size_t done = 0;
    for (std::size_t at = bytes.find("<U+"); at != std::string_view::npos; at = bytes.find("<U+", at + 1)) {
        std::size_t end = at + 3;
        // The limit of six digits also keeps the value within what stoul can hold.
        while (end < bytes.size() && end - at - 3 < 6 &&
               ((bytes[end] >= '0' && bytes[end] <= '9') || (bytes[end] >= 'A' && bytes[end] <= 'F')))
            ++end;
        const std::size_t digits = end - at - 3;
        if (digits < 4 || end >= bytes.size() || bytes[end] != '>') continue;
        const auto code =
            static_cast<char32_t>(std::stoul(std::string(bytes.substr(at + 3, digits)), nullptr, 16));
        // Only what toCp1252Visible writes: a code point Windows-1252 lacks.
        const QString character = code <= 0x10FFFF ? QString::fromUcs4(&code, 1) : QString();
        if (character.isEmpty() || toCp1252Exact(character)) continue;
        out += fromCp1252(bytes.substr(done, at - done)) + character;
        done = end + 1;
        // The search resumes beyond the form just replaced.
        at = end;
    }
    return out + fromCp1252(bytes.substr(done));
}

QStringList visibleLines(const QString& text) {
    static constexpr const char* kControlNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                    "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    // Starting with one empty line means empty text gives one line, and "a\r\n" gives "a" and an
    // empty one.
    QStringList lines(1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            lines.append(QString());
        } else if (c < 0x20) {
            lines.back() += QLatin1Char('<') + QLatin1String(kControlNames[c]) + QLatin1Char('>');
        } else if (c == 0x7F) {
            lines.back() += QStringLiteral("<DEL>");
        } else if (c >= 0x80 && c <= 0x9F) {
            lines.back() +=
                QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

QString quotedCharacters(const QString& characters, bool codePoints) {
    QStringList shown;
    // Going through UCS-4 keeps a surrogate pair together, so it gets one pair of quotes and one
    // code point.
    for (const char32_t c : characters.toUcs4()) {
        shown << QStringLiteral("«%1»").arg(QString::fromUcs4(&c, 1));
        if (codePoints)
            shown.back() +=
                QStringLiteral(" (U+%1)").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    return shown.join(QLatin1Char(' '));
}

bool isUtf8BeyondAscii(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a state kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result is converted to QString, so hasError() has to be asked
    // after this line.
    const QString decoded = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

int readDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps long input from overflowing `value`. The limit is one above
        // INT_MAX so that "-2147483648" still reaches INT_MIN; a positive value is cut to INT_MAX
        // below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace quorvin
