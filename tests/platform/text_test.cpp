/*
 * Checks the small text helpers: trimming, lower case and conversion in Windows-1252, recognition
 * of UTF-8, and lenient number reading. The last test covers the folder of an executable and the
 * file paths built from it. The functions are called with plain values and compared with tables,
 * so the tests share no state and can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace quorvin;

TEST(Text, TrimRemovesBytesUpTo32AtBothEnds) {
    EXPECT_EQ(trimControl(std::string_view("\x01\t AT+CSQ \r\n\x1f", 13)), "AT+CSQ");
    EXPECT_EQ(trimControl("  "), "");
    EXPECT_EQ(trimControl("a b"), "a b");
    EXPECT_EQ(trimControl("\xA0x\xA0"), "\xA0x\xA0");  // no-break space is not trimmed
}

TEST(Text, LowerCaseFollowsWindows1252) {
    struct Case {
        const char* why;
        unsigned char in;
        unsigned char want;
    };
    // Most capitals here lie 0x20 below their small letter, but 0xD7 and 0xDF have no such partner
    // and must stay. The letters in 0x80 to 0x9F follow other distances: 0x8A goes to 0x9A, and
    // 0x9F to 0xFF.
    const Case cases[] = {
        {"ASCII capital", 'Q', 'q'},     {"ASCII small stays", 'q', 'q'},
        {"digit stays", '5', '5'},       {"A grave", 0xC0, 0xE0},
        {"N tilde", 0xD1, 0xF1},         {"multiplication sign stays", 0xD7, 0xD7},
        {"thorn", 0xDE, 0xFE},           {"sharp s stays", 0xDF, 0xDF},
        {"S caron", 0x8A, 0x9A},         {"OE ligature", 0x8C, 0x9C},
        {"Z caron", 0x8E, 0x9E},         {"Y diaeresis", 0x9F, 0xFF},
        {"euro sign stays", 0x80, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lowerCp1252(c.in), c.want);
    }
}

TEST(Text, Cp1252RoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Takes in the five bytes Windows-1252 leaves undefined, so those too must survive the way
    // there and back.
    EXPECT_EQ(toCp1252(fromCp1252(all)), all);
    EXPECT_EQ(fromCp1252("se\xF1"
                         "al \x80"),
              QString::fromUtf8("señal €"));
    // This conversion always gives a result and puts ? for what has no byte; toCp1252Exact below
    // gives none instead.
    EXPECT_EQ(toCp1252(QString::fromUtf8("número ☎")), "n\xFAmero ?");
}

TEST(Text, ExactConversionNamesWhatWindows1252Lacks) {
    struct Case {
        const char* why;
        QString in;
        std::optional<std::string> want;
        QString unmappable;
    };
    // One lacking character is enough for std::nullopt, so no partly converted text comes back.
    // The list keeps the order of first appearance: "→ ok ✓ →" gives "→✓".
    const Case cases[] = {
        {"ASCII", "ESTADO", "ESTADO", ""},
        {"Spanish letters and the euro sign", QString::fromUtf8("Señal ÁÉÍÓÚ ¿€?"),
         "Se\xF1"
         "al \xC1\xC9\xCD\xD3\xDA \xBF\x80?",
         ""},
        {"each missing character once, in order", QString::fromUtf8("→ ok ✓ →"), std::nullopt,
         QString::fromUtf8("→✓")},
        {"a character beyond the first plane is named whole", QString::fromUtf8("ALARMA 🔥"), std::nullopt,
         QString::fromUtf8("🔥")},
        // U+0080 as byte 0x80 would reach the modem as "€", U+009F as "Ÿ".
        {"C1 controls that are signs and letters in Windows-1252", QString::fromUtf8("A\u0080 \u0099\u009F"),
         std::nullopt, QString::fromUtf8("\u0080\u0099\u009F")},
        {"the five undefined bytes stand for themselves", QString::fromUtf8("\u0081\u008D\u008F\u0090\u009D"),
         "\x81\x8D\x8F\x90\x9D", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Filled beforehand to show that a successful conversion also empties the list.
        QString unmappable = "not reset";
        EXPECT_EQ(toCp1252Exact(c.in, &unmappable), c.want);
        EXPECT_EQ(unmappable, c.unmappable);
    }
    // The flame is two UTF-16 units in a QString, yet it must be quoted as one character. With
    // true its whole code point follows, U+1F525, not its two halves.
    EXPECT_EQ(quotedCharacters(QString::fromUtf8("→🔥")), QString::fromUtf8("«→» «🔥»"));
    EXPECT_EQ(quotedCharacters(QString::fromUtf8("→🔥"), true),
              QString::fromUtf8("«→» (U+2192) «🔥» (U+1F525)"));
}

TEST(Text, Utf8BeyondAsciiIsTold) {
    struct Case {
        const char* why;
        std::string_view bytes;
        bool want;
    };
    // True needs both valid UTF-8 and something beyond ASCII. Plain ASCII is the same in both
    // encodings, so it gives false, and one malformed sequence makes the whole text false, as with
    // "BATER\xC3", where the second byte of the letter is missing.
    const Case cases[] = {
        {"ASCII only reads as it always has", "CMD1=ESTADO\r\n", false},
        {"empty", "", false},
        {"UTF-8 accented letter",
         "CMD1=BATER\xC3\x8D"
         "A\n",
         true},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[COMANDOS]\n", true},
        {"UTF-8 beyond the first plane", "\xF0\x9F\x94\xA5", true},
        {"Windows-1252 accented letter",
         "CMD1=BATER\xCD"
         "A\n",
         false},
        {"Windows-1252 euro sign", "SALDO \x80", false},
        {"cut in the middle of a character", "BATER\xC3", false},
        {"overlong form of '/'", "\xC0\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isUtf8BeyondAscii(c.bytes), c.want);
    }
}

TEST(Text, ReadDecimalLikeAtoi) {
    EXPECT_EQ(readDecimal(" 23,99"), 23);
    EXPECT_EQ(readDecimal("-1"), -1);
    EXPECT_EQ(readDecimal("+7x"), 7);
    EXPECT_EQ(readDecimal("x"), 0);
    EXPECT_EQ(readDecimal(""), 0);
    // A number too large for int stops at the highest int, 2147483647, instead of wrapping round.
    EXPECT_EQ(readDecimal("99999999999999999999"), 2147483647);
}

#include "platform/app_dir.h"

TEST(AppDir, FolderOfTheExecutable) {
    struct Case {
        const char* why;
        const char* exe;
        const char* dir;
        const char* log;
    };
    // The folder loses its final separator only in the ordinary case; "/" and "/opt//" keep
    // theirs. Joining still adds one, which gives "//rxsms.dat", and an empty folder gives a path
    // in the root.
    const Case cases[] = {
        {"ordinary folder", "/opt/quorvin/quorvin", "/opt/quorvin", "/opt/quorvin/rxsms.dat"},
        {"root keeps its separator", "/quorvin", "/", "//rxsms.dat"},
        {"doubled separator kept", "/opt//quorvin", "/opt//", "/opt///rxsms.dat"},
        {"no separator", "quorvin", "", "/rxsms.dat"},
        {"relative folder", "bin/quorvin", "bin", "bin/rxsms.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string dir = appDirFromExecutablePath(c.exe);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(appFilePath(dir, "rxsms.dat"), c.log);
    }
}
