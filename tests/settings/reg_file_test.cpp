/*
 * Checks the text format of the settings store: reading hand-edited and damaged files, and
 * rewriting them without losing the lines that were not understood. The RegFile tests go through
 * the application's store calls, setting up a file with putFileText and comparing fileText after a
 * write. The RegFileFormat tests drive parseRegFile, setRegValue, findRegValue and formatRegFile
 * directly. Their common yardstick is stability: once a text has been formatted, parsing and
 * formatting it again must give the same bytes.
 */
#include "settings/reg_file.h"

#include <gtest/gtest.h>

#include <random>

#include "settings/registry.h"
#include "store_fixture.h"

using namespace quorvin;
using namespace std::literals;

namespace {

using RegFile = StoreFixture;

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

// A value that is absent or could not be read shows up here as an empty string.
std::string readText(const char* section, const char* name) { return appRegReadString(section, name); }

bool writeText(const char* section, const char* name, std::string_view text) {
    // The closing NUL is stored with the text and counted in its size.
    const std::string bytes = std::string(text) + '\0';
    return appRegWriteValue(section, name, bytes.data(), static_cast<uint32_t>(bytes.size()), REG_SZ);
}

// Keeps the type and the raw bytes, so a test can tell REG_BINARY from REG_EXPAND_SZ, which
// readText cannot.
std::optional<RegValueData> appValue(const char* section, const char* name) {
    return readRegValue(kRoot, appSettingsKeyPath() + "\\" + section, name);
}

}  // namespace

// What an operator may leave behind: Windows line ends, a byte-order mark,
// lower-case names, short dword digits, blanks around '=', wrapped hex.
TEST_F(RegFile, ReadsHandWrittenExport) {
    // Blob runs over three lines, each backslash joining the next one, and gives five bytes. Tail
    // ends in a comma, which adds no byte: 41,00 is 'A' and a NUL.
    putFileText(
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "\r\n"
        "[hkey_current_user\\software\\applications program settings\\quorvin\\comm]\r\n"
        "\"Port\" = dword:4\r\n"
        "\"BaudRate\"=\"9600\"   \r\n"
        "\"Blob\"=HEX:01, 02,\\\r\n"
        "  03,04,\\\r\n"
        "  05\r\n"
        "\"Tail\"=hex(2):41,00,\r\n");
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 4);
    EXPECT_EQ(readText("COMM", "BaudRate"), "9600");
    EXPECT_EQ(appValue("COMM", "Blob"), (RegValueData{REG_BINARY, "\x01\x02\x03\x04\x05"}));
    // The s suffix keeps the NUL in the expected string; from a plain literal only "A" would be
    // compared.
    EXPECT_EQ(appValue("COMM", "Tail"), (RegValueData{REG_EXPAND_SZ, "A\0"s}));
}

// Two blocks of one key, as a merge by hand may leave: the last value counts,
// and a write leaves the value once, where it stood first.
TEST_F(RegFile, KeyNamedTwiceReadsLastAndWritesOnce) {
    putFileText(
        "REGEDIT4\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n"
        "\"Port\"=dword:00000001\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\Comm]\n"
        "\"port\"=dword:00000002\n"
        "\"BaudRate\"=\"9600\"\n");
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 2);
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 3));
    // Port keeps its place in the first block, while the second loses its port line but keeps
    // BaudRate and the spelling of its heading. The blank line at the end is new: a rewrite closes
    // each key block with one.
    EXPECT_EQ(fileText(),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n"
              "\"Port\"=dword:00000003\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\Comm]\n"
              "\"BaudRate\"=\"9600\"\n"
              "\n");
}

TEST_F(RegFile, DamagedLinesAreSkippedAndKeptVerbatim) {
    const std::string_view damaged =
        "REGEDIT4\n"
        "\n"
        "garbage before any key\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n"
        "\"Port\"=dword:00000004\n"
        "this line is garbage\n"
        "\"Bad\"=hex:zz,01\n"
        "\"BaudRate\"=\"57600\"\n"
        "; a comment\n"
        "\"Half\"=\"unterminated\n"
        "\"Big\"=dword:123456789\n"
        "\"Odd\"=\"C:\\dir\"\n"
        "\"Gone\"=-\n"
        "\"Wrapped\"=hex:01,02,\\\n"
        "  03\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\PORTS\n"
        "\"COM1\"=\"/dev/hidden\"\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\Other]\n"
        "\"Kept\"=dword:00000001\n";
    putFileText(damaged);

    struct Case {
        const char* why;
        const char* section;
        const char* name;
        std::string_view want;
    };
    // A dword read as text ends at its first NUL: 4 is stored as 04 00 00 00 and reads as "\x04".
    // An empty want marks a line that yields no value, and the good rows in between show that
    // reading goes on after it.
    const Case reads[] = {
        {"good value before garbage", "COMM", "Port", "\x04"},
        {"good value after garbage", "COMM", "BaudRate", "57600"},
        {"bad hex", "COMM", "Bad", ""},
        {"unterminated text", "COMM", "Half", ""},
        {"dword of nine digits", "COMM", "Big", ""},
        {"unknown escape", "COMM", "Odd", ""},
        {"deletion mark", "COMM", "Gone", ""},
        {"wrapped hex", "COMM", "Wrapped", "\x01\x02\x03"},
        {"under an unterminated header", "PORTS", "COM1", ""},
        {"key after the damage", "Other", "Kept", "\x01"},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(readText(r.section, r.name), r.want);
    }

    // A write keeps every line it did not understand, and replaces the
    // damaged line of the value it writes.
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 5));
    ASSERT_TRUE(appRegWriteValue("COMM", "Bad", "\x07", 1, REG_BINARY));
    // Apart from the two writes only the layout changes. Blank lines are set anew, so the garbage
    // moves up under REGEDIT4, and the wrapped hex list, which was understood, comes back on one
    // line. The header without its closing bracket stays a block of its own.
    EXPECT_EQ(fileText(),
              "REGEDIT4\n"
              "garbage before any key\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n"
              "\"Port\"=dword:00000005\n"
              "this line is garbage\n"
              "\"Bad\"=hex:07\n"
              "\"BaudRate\"=\"57600\"\n"
              "; a comment\n"
              "\"Half\"=\"unterminated\n"
              "\"Big\"=dword:123456789\n"
              "\"Odd\"=\"C:\\dir\"\n"
              "\"Gone\"=-\n"
              "\"Wrapped\"=hex:01,02,03\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\PORTS\n"
              "\"COM1\"=\"/dev/hidden\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\Other]\n"
              "\"Kept\"=dword:00000001\n"
              "\n");

    // Writing under the damaged header creates a good key of that name.
    ASSERT_TRUE(writeText("PORTS", "COM1", "/dev/pts/3"));
    EXPECT_EQ(readText("PORTS", "COM1"), "/dev/pts/3");
    // The old line belongs to the damaged header, so writing to PORTS must leave it alone.
    EXPECT_NE(fileText().find("\"COM1\"=\"/dev/hidden\"\n"), std::string::npos);
}

TEST(RegFileFormat, ValuesRoundTripWithTypeAndBytes) {
    // Long enough to force wrapping: 256 bytes at two digits and a comma each take about 768
    // characters, far over the 80 allowed at the end of this test.
    std::string every;
    for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
    // Text without a terminator or with a NUL inside, and a REG_DWORD of one byte or none, do not
    // fit the plain quoted or dword form, yet type and bytes must both survive.
    const RegValueData values[] = {
        {REG_SZ, "plain\0"s},
        {REG_SZ, "\0"s},
        {REG_SZ, ""},
        {REG_SZ, "no terminator"},
        {REG_SZ, "two\0zeros\0"s},
        {REG_SZ, "quote \" backslash \\ end\\\0"s},
        {REG_SZ, "  blanks and ;[=@ \t\x1A\x7F\xE9\xFF  \0"s},
        {REG_SZ, "line\nbreak\0"s},
        {REG_SZ, "cr\r\0"s},
        {REG_DWORD, "\x78\x56\x34\x12"},
        {REG_DWORD, "\x01"},
        {REG_DWORD, ""},
        {REG_BINARY, every},
        {REG_BINARY, ""},
        {REG_NONE, "x"},
        {REG_MULTI_SZ, "a\0b\0\0"s},
        {0xFFFFFFFF, "\x10"},
    };
    RegFileModel model;
    int n = 0;
    for (const auto& v : values) ASSERT_TRUE(setRegValue(model, kRoot, "K", "v" + std::to_string(n++), v));
    // An empty name stands for the default value of the key.
    ASSERT_TRUE(setRegValue(model, kRoot, "K", "", {REG_SZ, "default\0"s}));

    const std::string text = formatRegFile(model);
    const RegFileModel back = parseRegFile(text);
    n = 0;
    for (const auto& v : values) {
        SCOPED_TRACE(n);
        // Looked up as k and V0 although written as K and v0, since names ignore case.
        const RegValueData* got = findRegValue(back, kRoot, "k", "V" + std::to_string(n++));
        ASSERT_NE(got, nullptr) << text;
        EXPECT_EQ(*got, v);
    }
    ASSERT_NE(findRegValue(back, kRoot, "K", ""), nullptr);
    EXPECT_EQ(formatRegFile(back), text);
    // Measures the text between one line feed and the next, so the first line is passed over.
    // After the last feed, text.size() serves as the end.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        const size_t end = text.find('\n', at + 1);
        EXPECT_LE((end == std::string::npos ? text.size() : end) - at - 1, 80u) << "lines stay readable";
    }
}

// Any cut of a file, however it ends, reads without harm, and what it reads
// is what it writes: a second round changes nothing.
TEST(RegFileFormat, EveryTruncationParsesAndRewritesStably) {
    const std::string_view sample =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"s\"=\"x\\\\y\\\"z\"\r\n@=dword:0000001d\r\n"
        "\"h\"=hex(7):61,00,\\\r\n  62,00,00\r\n; note\r\r\n[HKEY_CURRENT_USER\\B\r\n\"t\"=\"u\"\r\n"
        "[HKEY_CURRENT_USER\\C]\r\n\"w\"=hex:ff\r\n";
    // Goes from the empty text to the whole sample, so cuts also fall between CR and LF, inside an
    // escape and within the wrapped list. The first rewrite may tidy the text, so it is compared
    // with a second rewrite and not with the sample.
    for (size_t cut = 0; cut <= sample.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string once = formatRegFile(parseRegFile(sample.substr(0, cut)));
        EXPECT_EQ(formatRegFile(parseRegFile(once)), once);
    }
}

// Random bytes from the format's own alphabet: reading never fails hard, a
// second round changes nothing, and a value written into the mess reads back.
TEST(RegFileFormat, RandomTextKeepsAWrittenValue) {
    // A fixed seed gives the same texts on each run, and the C++ standard fixes the numbers of
    // mt19937, so a failing round can be repeated elsewhere.
    std::mt19937 random(1);
    // The sv suffix keeps the NUL, and what follows it, in the alphabet.
    constexpr std::string_view alphabet = "[]\\\"@=,:hexdword()0123456789abcdefHEX;\r\n \t\0\xff-"sv;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = static_cast<int>(random() % 120); n > 0; --n)
            text.push_back(alphabet[random() % alphabet.size()]);
        const std::string once = formatRegFile(parseRegFile(text));
        ASSERT_EQ(formatRegFile(parseRegFile(once)), once) << text;
        // Starts from the raw text and not from once, so the write meets the mess as it was read.
        // The alphabet has no K in either case, so no text can spell HKEY_CURRENT_USER, and
        // setRegValue has to add the key itself.
        RegFileModel model = parseRegFile(text);
        ASSERT_TRUE(setRegValue(model, kRoot, "A", "x", {REG_DWORD, "abcd"}));
        const RegFileModel back = parseRegFile(formatRegFile(model));
        const RegValueData* value = findRegValue(back, kRoot, "A", "x");
        ASSERT_NE(value, nullptr) << text;
        EXPECT_EQ(value->bytes, "abcd");
    }
}
