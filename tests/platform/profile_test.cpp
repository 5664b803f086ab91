/*
 * Exercises INI-style value reading at two levels: from files on disk, with encoding detection, a
 * length limit and refusal of unsuitable paths, and from text already in memory. The file tests
 * share a fixture that owns a temporary folder and rewrites one preset file in it, so a path
 * returned earlier shows the bytes written last. An absent file, section or key gives the caller's
 * default, while a refused path also carries a Spanish sentence with the reason. The in-memory
 * lookup is checked by one table of grammar rules, which keeps an empty value apart from a missing
 * one.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/text.h"

using namespace quorvin;

namespace {

// The preset file as an operator would write it.
constexpr std::string_view kPresets =
    "[COMANDOS]\r\n"
    "CMD1=ESTADO\r\n"
    "CMD1_TITLE=Consultar estado\r\n"
    "CMD2=SALIDA1 ON\r\n"
    "CMD3_TITLE=Sin comando\r\n"
    "CMD4=SALIDA1 OFF\r\n"
    "CMD4_TITLE=\r\n";

// GoogleTest builds a new fixture object for each test, so each one gets its own folder, which
// QTemporaryDir removes with its contents when the object is destroyed.
class ProfileFile : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a folder
    // that could not be created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // Replaces the whole of command.txt and returns its path. The name is fixed, so a second call
    // in the same test overwrites what the first one wrote. The file is closed when the local
    // QFile goes out of scope, before the caller can read it.
    QString write(std::string_view bytes) {
        const QString path = dir_.filePath("command.txt");
        QFile file(path);
        // EXPECT instead of ASSERT, because a fatal assertion needs a function returning void.
        // Without QIODevice::Text the bytes go out unchanged, so line ends and invalid UTF-8 reach
        // the reader exactly as the test spelled them.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(ProfileFile, PresetExample) {
    const QString path = write(kPresets);
    struct Case {
        const char* key;
        std::string want;
    };
    // With "" as the default, three situations look alike here: CMD4_TITLE is present but empty,
    // CMD2_TITLE is missing beside a present CMD2, and CMD8 does not occur at all. The next test
    // tells them apart with another default.
    const Case cases[] = {
        {"CMD1", "ESTADO"}, {"CMD1_TITLE", "Consultar estado"}, {"CMD2", "SALIDA1 ON"},  {"CMD2_TITLE", ""},
        {"CMD3", ""},       {"CMD3_TITLE", "Sin comando"},      {"CMD4", "SALIDA1 OFF"}, {"CMD4_TITLE", ""},
        {"CMD8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(iniReadString("COMANDOS", c.key, "", path), c.want);
    }
}

TEST_F(ProfileFile, AbsentGivesTheDefault) {
    const QString missing = dir_.filePath("none.txt");
    EXPECT_EQ(iniReadString("COMANDOS", "CMD1", "", missing), "");
    // A default other than "" shows that the empty result above was the default and not a fixed
    // answer for a missing file.
    EXPECT_EQ(iniReadString("COMANDOS", "CMD1", "x", missing), "x");

    const QString path = write(kPresets);
    EXPECT_EQ(iniReadString("OTRA", "CMD1", "x", path), "x");
    EXPECT_EQ(iniReadString("COMANDOS", "CMD9", "x", path), "x");
    // Present but empty is not absent.
    EXPECT_EQ(iniReadString("COMANDOS", "CMD4_TITLE", "x", path), "");
}

TEST_F(ProfileFile, ValuesKeepAtMost511Bytes) {
    // The b is byte 511 and the c byte 512, so a limit that is off by one shows up as a lost b or
    // an extra c.
    const std::string longValue = std::string(510, 'a') + "bc" + std::string(88, 'z');  // 600 bytes
    const QString path = write("[COMANDOS]\nCMD1=" + longValue + "\nCMD1_TITLE=\"" + longValue + "\"\n");
    EXPECT_EQ(iniReadString("COMANDOS", "CMD1", "", path), std::string(510, 'a') + "b");
    // The quotes go before the cut. Cutting the 602 quoted bytes first would leave the opening
    // quote and 510 letters, with no b and no closing quote to pair.
    EXPECT_EQ(iniReadString("COMANDOS", "CMD1_TITLE", "", path), std::string(510, 'a') + "b");
    // CMD2 is absent, so the default is returned, and it is held to the same 511 bytes as a value
    // from the file.
    EXPECT_EQ(iniReadString("COMANDOS", "CMD2", longValue, path), std::string(510, 'a') + "b");

    // Exactly at the limit nothing is lost, even though the file ends without a line end.
    const std::string exact(511, 'q');
    EXPECT_EQ(iniReadString("COMANDOS", "CMD1", "", write("[COMANDOS]\nCMD1=" + exact)), exact);
}

// A file saved by a Linux editor is UTF-8; the modem gets Windows-1252.
TEST_F(ProfileFile, Utf8FileIsConvertedAndWhatCannotBeIsNamed) {
    // The byte-order mark stands right before the section head and must be skipped, or the section
    // would not be found. The literal is split after \x8D because the following A is a hex digit
    // and would be taken into the escape.
    const QString path = write(
        "\xEF\xBB\xBF[COMANDOS]\n"
        "CMD1=BATER\xC3\x8D"
        "A BAJA\n"
        "CMD1_TITLE=Batería ✓\n"
        "CMD2=V\xC3\x81LVULA \xE2\x86\x92 ABIERTA \xE2\x86\x92\n"
        "CMD3=SALDO 5 \xE2\x82\xAC\n");
    struct Case {
        const char* key;
        std::string bytes;
        QString text;
        QString unmappable;
    };
    // The three results differ on purpose: bytes holds one ? for each character Windows-1252
    // lacks, text keeps the original characters, and unmappable names each lacking character once.
    // CMD2 has two arrows, so it gives two question marks but a single → in the list.
    const Case cases[] = {
        {"CMD1",
         "BATER\xCD"
         "A BAJA",
         QString::fromUtf8("BATERÍA BAJA"), ""},
        {"CMD1_TITLE",
         "Bater\xED"
         "a ?",
         QString::fromUtf8("Batería ✓"), QString::fromUtf8("✓")},
        {"CMD2", "V\xC1LVULA ? ABIERTA ?", QString::fromUtf8("VÁLVULA → ABIERTA →"), QString::fromUtf8("→")},
        {"CMD3", "SALDO 5 \x80", QString::fromUtf8("SALDO 5 €"), ""},
        {"CMD4", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const ProfileValue value = iniReadValue("COMANDOS", c.key, "", path);
        EXPECT_EQ(value.bytes, c.bytes);
        EXPECT_EQ(value.text, c.text);
        EXPECT_EQ(value.unmappable, c.unmappable);
    }
}

TEST_F(ProfileFile, Windows1252FileReadsByteForByte) {
    // 0xC3 0x8D would be "Í" in UTF-8, but the lone 0xCD makes the file Windows-1252.
    const std::string value =
        "\xC3\x8D BATER\xCD"
        "A \x80 \x81";
    const QString path = write("[COMANDOS]\nCMD1=" + value + "\n");
    const ProfileValue read = iniReadValue("COMANDOS", "CMD1", "", path);
    EXPECT_EQ(read.bytes, value);
    // The text is decoded byte by byte, so 0xC3 0x8D stays two characters instead of becoming one
    // "Í".
    EXPECT_EQ(read.text, fromCp1252(value));
    EXPECT_EQ(read.unmappable, "");
}

TEST_F(ProfileFile, Utf8ValuesKeepAtMost511Characters) {
    std::string ene;
    // 600 letters take 1200 bytes in UTF-8 but 600 in Windows-1252. The limit applies after the
    // conversion: cutting the UTF-8 at 511 bytes would leave 255 letters and half of another.
    for (int i = 0; i < 600; ++i) ene += "\xC3\xB1";  // ñ
    const QString path = write("[COMANDOS]\nCMD1=" + ene + "\n");
    EXPECT_EQ(iniReadString("COMANDOS", "CMD1", "", path), std::string(511, '\xF1'));
}

TEST_F(ProfileFile, Utf8ControlCharactersAreNotSentAsWindows1252Signs) {
    // "\u0080" in a UTF-8 file: as byte 0x80 the modem would send "€".
    const QString path = write("[COMANDOS]\nCMD1=CAMBIO \xC2\x80 \xC3\xB1\n");
    const ProfileValue value = iniReadValue("COMANDOS", "CMD1", "", path);
    // Only U+0080 is named; the ñ in the same value has a Windows-1252 byte and stays off the
    // list.
    EXPECT_EQ(value.unmappable, QString(QChar(0x80)));
}

// What is not a regular file is never opened for reading; a file past the
// limit is not read at all. Either way every value reads as absent and the
// refusal says why, in Spanish.
TEST_F(ProfileFile, OnlyRegularFilesOfBoundedSizeAreRead) {
    const QString fifo = dir_.filePath("fifo.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link itself is no device, so the expected reason shows that the check looks at what a
    // link leads to.
    const QString toZero = dir_.filePath("zero.txt");
    ASSERT_TRUE(QFile::link("/dev/zero", toZero));
    const QString big = dir_.filePath("big.txt");
    {
        // The inner scope closes the file before it is read. The head holds a valid CMD1, so an
        // empty value later proves that an oversized file is not read even in part.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string head = "[COMANDOS]\nCMD1=ESTADO\n";
        file.write(head.data(), static_cast<qint64>(head.size()));
        ASSERT_TRUE(file.resize(static_cast<qint64>(kProfileFileMaxBytes) + 1));
    }
    struct Case {
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {fifo, QString::fromUtf8("es una tubería (FIFO), no un archivo")},
        {toZero, QStringLiteral("es un dispositivo, no un archivo")},
        {dir_.path(), QStringLiteral("es una carpeta, no un archivo")},
        {big, QStringLiteral("es demasiado grande (1048577 bytes; se leen hasta 1048576)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ProfileText file = readProfileFile(c.path);  // returns: a FIFO would block here
        // Both arguments are filled in by one arg() call, so a percent sign followed by a digit in
        // the path is not taken for a placeholder.
        EXPECT_EQ(file.refusal, QStringLiteral("No se lee %1: %2.").arg(c.path, c.reason));
        EXPECT_EQ(profileValue(file, "COMANDOS", "CMD1", "").bytes, "");
    }
    // The head is 11 + 12 = 23 bytes, so the file has exactly kProfileFileMaxBytes, which is still
    // accepted. The semicolons form one long comment line that must not disturb the value before
    // it.
    const std::string atLimit = "[COMANDOS]\nCMD1=ESTADO\n" + std::string(kProfileFileMaxBytes - 23, ';');
    const ProfileText read = readProfileFile(write(atLimit));
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(profileValue(read, "COMANDOS", "CMD1", "").bytes, "ESTADO");
    // A missing file is no refusal: there is nothing to report, and values simply read as absent.
    EXPECT_EQ(readProfileFile(dir_.filePath("none.txt")).refusal, "");
}

// One rule of the file grammar. In want, std::nullopt means the key was not found, while "" means
// it was found with an empty value.
struct LookupCase {
    const char* why;
    std::string_view file;
    std::string_view section;
    std::string_view key;
    std::optional<std::string> want;
};

TEST(ProfileLookup, ReadingRules) {
    // The "garbage" row gives its length of 12 because the text starts with a NUL, which would
    // otherwise end the view at once. The repeated-section row expects CMD2 to be missing although
    // the second [COMANDOS] has it: the search does not go on into a later section of the same
    // name.
    const LookupCase cases[] = {
        {"other sections ignored", "[A]\nK=1\n[COMANDOS]\nK=2\n[B]\nK=3\n", "COMANDOS", "K", "2"},
        {"key only in another section", "[A]\nCMD1=x\n[COMANDOS]\nCMD2=y\n", "COMANDOS", "CMD1",
         std::nullopt},
        {"key before any section belongs to none", "CMD1=x\n[COMANDOS]\n", "COMANDOS", "CMD1", std::nullopt},
        {"section names ignore case", "[comandos]\nCMD1=x\n", "COMANDOS", "CMD1", "x"},
        {"key names ignore case", "[COMANDOS]\ncmd1_title=Hola\n", "COMANDOS", "CMD1_TITLE", "Hola"},
        {"value keeps its case", "[COMANDOS]\nCMD1=SaLiDa\n", "COMANDOS", "CMD1", "SaLiDa"},
        {"blanks around names and values dropped", "  [ COMANDOS ]  \n\t CMD1 \t=  SALIDA1 ON \t\n",
         "COMANDOS", "CMD1", "SALIDA1 ON"},
        {"comment lines skipped", "[COMANDOS]\n; CMD1=viejo\n  ;CMD1=otro\nCMD1=nuevo\n", "COMANDOS", "CMD1",
         "nuevo"},
        {"a semicolon inside a value stays", "[COMANDOS]\nCMD1=A;B\n", "COMANDOS", "CMD1", "A;B"},
        {"double quotes removed", "[COMANDOS]\nCMD1=\"  con blancos  \"\n", "COMANDOS", "CMD1",
         "  con blancos  "},
        {"single quotes removed", "[COMANDOS]\nCMD1='x'\n", "COMANDOS", "CMD1", "x"},
        {"only one pair removed", "[COMANDOS]\nCMD1=\"\"x\"\"\n", "COMANDOS", "CMD1", "\"x\""},
        {"unmatched quotes kept", "[COMANDOS]\nCMD1=\"x'\n", "COMANDOS", "CMD1", "\"x'"},
        {"a lone quote kept", "[COMANDOS]\nCMD1=\"\n", "COMANDOS", "CMD1", "\""},
        {"quotes inside kept", "[COMANDOS]\nCMD1=to=\"555\" hi\n", "COMANDOS", "CMD1", "to=\"555\" hi"},
        {"value runs past a second equals sign", "[COMANDOS]\nCMD1=A=B\n", "COMANDOS", "CMD1", "A=B"},
        {"empty value is present", "[COMANDOS]\nCMD1=\n", "COMANDOS", "CMD1", ""},
        {"line without equals sign ignored", "[COMANDOS]\nCMD1\nCMD1=x\n", "COMANDOS", "CMD1", "x"},
        {"first matching key wins", "[COMANDOS]\nCMD1=a\nCMD1=b\n", "COMANDOS", "CMD1", "a"},
        {"first matching section is the one searched", "[COMANDOS]\nCMD1=a\n[COMANDOS]\nCMD1=b\nCMD2=c\n",
         "COMANDOS", "CMD2", std::nullopt},
        {"CR alone ends lines", "[COMANDOS]\rCMD1=a\rCMD2=b", "COMANDOS", "CMD2", "b"},
        {"LF alone ends lines", "[COMANDOS]\nCMD2=b", "COMANDOS", "CMD2", "b"},
        {"CR LF ends lines, no end on the last", "[COMANDOS]\r\nCMD2=b", "COMANDOS", "CMD2", "b"},
        {"Windows-1252 bytes kept",
         "[COMANDOS]\nCMD1=Se\xF1"
         "al \x80\n",
         "COMANDOS", "CMD1",
         "Se\xF1"
         "al \x80"},
        {"section head without closing bracket", "[COMANDOS\nCMD1=x\n", "COMANDOS", "CMD1", "x"},
        {"text after the closing bracket ignored", "[COMANDOS] ; presets\nCMD1=x\n", "COMANDOS", "CMD1", "x"},
        {"prefix of a section name is another name", "[COMANDOS2]\nCMD1=x\n", "COMANDOS", "CMD1",
         std::nullopt},
        {"prefix of a key is another key", "[COMANDOS]\nCMD10=x\n", "COMANDOS", "CMD1", std::nullopt},
        {"empty file", "", "COMANDOS", "CMD1", std::nullopt},
        {"garbage", std::string_view("\0[\r]\n=\n[=]\n\"", 12), "COMANDOS", "CMD1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(profileLookup(c.file, c.section, c.key), c.want);
    }
}

}  // namespace
