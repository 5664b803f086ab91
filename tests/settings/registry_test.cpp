/*
 * Tests the settings store from outside: values go in through the appReg and reg functions and are
 * then read back or compared with the text of the .reg file on disk. The appReg calls work on the
 * key that appSettingsKeyPath gives for the current application name, while the reg calls name a
 * root and a key path, so one value can be reached by both routes. The environment and the
 * application name belong to the whole process, so tests that change them set them back for the
 * tests that follow. The last tests change the file directly to show when it is read again.
 */
#include "settings/registry.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>

#include "settings/reg_file.h"
#include "store_fixture.h"
#include "tests/support/file_size_limit.h"

using namespace quorvin;

namespace {

using RegistryStore = StoreFixture;

// A text as the registry stores a REG_SZ: its bytes and a terminating zero.
bool writeText(const char* section, const char* name, std::string_view text) {
    // The added zero is counted in the size, so "115200" is passed as seven bytes. Without it the
    // value would be a REG_SZ with no terminator, which the file holds as hex(1) bytes and not as
    // a quoted string.
    const std::string bytes = std::string(text) + '\0';
    return appRegWriteValue(section, name, bytes.data(), static_cast<uint32_t>(bytes.size()), REG_SZ);
}

double readNumber(const char* section, const char* name) {
    // No expected number in these tests is -1, so a read that leaves the output alone cannot pass
    // for a real 0.
    double number = -1;
    // Each output may be null. Only the number is wanted here, so the buffer, type, length and
    // text are left out.
    regReadValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), section, name, nullptr, 0, nullptr, nullptr,
                 nullptr, &number);
    return number;
}

}  // namespace

TEST_F(RegistryStore, NoKeyReadsAsZeroAndEmptyAndResetsOutputs) {
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    EXPECT_EQ(appRegReadString("COMM", "BaudRate"), "");

    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The outputs start with values they must not keep, so a read that returns false without
    // clearing them is caught.
    uint32_t type = 99, length = 99;
    std::string text = "old";
    double number = 7;
    EXPECT_FALSE(regReadValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), "COMM", "Port", buffer,
                              sizeof buffer, &type, &length, &text, &number));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(number, 0);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");  // the buffer is not touched

    // The key exists but the value does not.
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 3));
    EXPECT_EQ(appRegReadString("COMM", "BaudRate"), "");
    EXPECT_EQ(appRegReadDword("COMM", "Other"), 0);
}

// One stored value and the three ways it is read. The dword is the first four bytes, lowest first,
// with absent bytes as zero; the text stops at the first zero byte; the number comes from the
// text, and the stored type changes none of the three.
struct ReadCase {
    const char* why;
    uint32_t type;
    // Built from sv literals so that zero bytes count: "5\0"sv has two bytes, while a plain char
    // pointer would give one.
    std::string_view bytes;
    int32_t wantDword;
    std::string_view wantText;
    double wantNumber;
};

TEST_F(RegistryStore, ValueOfAnyTypeReadsAsDwordTextAndNumber) {
    using namespace std::string_view_literals;
    // "5" is stored as 35 00, so the dword is 0x35 = 53 while the number is 5. "verdadero" begins
    // 76 65 72 64, which read lowest first is 0x64726576, and as a word for yes its number is 1. A
    // REG_DWORD of 19 is the text byte 0x13, which is no digit, so its number is 0 and not 19.
    const ReadCase cases[] = {
        {"digit as REG_SZ: the digit and its zero", REG_SZ, "5\0"sv, 53, "5", 5},
        {"REG_DWORD 19 as text is the byte 19", REG_DWORD, "\x13\0\0\0"sv, 19, "\x13", 0},
        {"negative REG_DWORD", REG_DWORD, "\xFE\xFF\xFF\xFF"sv, -2, "\xFE\xFF\xFF\xFF", 0},
        {"verdadero", REG_SZ, "verdadero\0"sv, 0x64726576, "verdadero", 1},
        {"YES in capitals", REG_SZ, "YES\0"sv, 0x534559, "YES", 1},
        {"True mixed case", REG_SZ, "True\0"sv, 0x65757254, "True", 1},
        {"ok", REG_SZ, "Ok\0"sv, 0x6B4F, "Ok", 1},
        {"si", REG_SZ, "SI\0"sv, 0x4953, "SI", 1},
        {"si with an accent is no word", REG_SZ, "s\xED\0"sv, 0xED73, "s\xED", 0},
        {"word with a blank is no word", REG_SZ, "yes \0"sv, 0x20736579, "yes ", 0},
        {"number before a word", REG_SZ, "7 yes\0"sv, 0x65792037, "7 yes", 7},
        {"zero", REG_SZ, "0\0"sv, 48, "0", 0},
        {"fraction", REG_SZ, "2.5\0"sv, 0x352E32, "2.5", 2.5},
        {"blanks, sign, exponent, tail", REG_SZ, " -1.5e2x\0"sv, 0x2E312D20, " -1.5e2x", -150},
        {"REG_SZ without terminator", REG_SZ, "ab"sv, 0x6261, "ab", 0},
        {"zero byte inside stops the text", REG_BINARY, "a\0b"sv, 0x620061, "a", 0},
        {"longer value gives its first four bytes", REG_BINARY, "\x01\x02\x03\x04\x05"sv, 0x04030201,
         "\x01\x02\x03\x04\x05", 0},
        {"empty value", REG_SZ, ""sv, 0, "", 0},
    };
    // All cases overwrite the same value, so a type or length left over from the case before would
    // show here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(
            appRegWriteValue("COMM", "Value", c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.type));
        EXPECT_EQ(appRegReadDword("COMM", "Value"), c.wantDword);
        EXPECT_EQ(appRegReadString("COMM", "Value"), c.wantText);
        // Exact comparison is enough: 2.5 and the whole numbers in the table have exact double
        // forms.
        EXPECT_EQ(readNumber("COMM", "Value"), c.wantNumber);
    }
}

TEST_F(RegistryStore, RawReadGivesTypeAndBytesUpToCapacity) {
    ASSERT_TRUE(writeText("COMM", "BaudRate", "115200"));
    char buffer[16];
    // The filling shows whether the read writes past the seven stored bytes.
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t type = 0, length = 0;
    ASSERT_TRUE(regReadValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), "COMM", "BaudRate", buffer,
                             sizeof buffer, &type, &length, nullptr, nullptr));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(length, 7u);
    // The literal holds a zero, so the length 8 is given explicitly: six digits, the terminator
    // and the first untouched x.
    EXPECT_EQ(std::string(buffer, 8), std::string("115200\0x", 8));  // the terminator comes back too

    // With room for 3 bytes the read still succeeds, and length reports 3, not the 7 stored. A
    // caller cannot tell from length that the value was cut.
    ASSERT_TRUE(regReadValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), "COMM", "BaudRate", buffer, 3,
                             nullptr, &length, nullptr, nullptr));
    EXPECT_EQ(length, 3u);
}

TEST_F(RegistryStore, FirstWriteCreatesKeyAndSectionInRegeditText) {
    EXPECT_FALSE(QFile::exists(storeFile()));
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 29));
    // The whole file is compared, so the parent keys must be written too, outermost first, each
    // with its own header and blank line. 29 becomes eight lower-case hex digits, 0000001d.
    EXPECT_EQ(fileText(),
              "REGEDIT4\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n"
              "\"Port\"=dword:0000001d\n"
              "\n");
}

TEST_F(RegistryStore, EveryKindOfValueIsWrittenAsRegeditLines) {
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));
    ASSERT_TRUE(writeText("COMM", "BaudRate", "115200"));
    ASSERT_TRUE(writeText("COMM", "Say \"hi\"", "C:\\dir\\"));
    // A null name means the key's default value, written as @. The read further down reaches the
    // same value with an empty name.
    ASSERT_TRUE(writeText("COMM", nullptr, "default"));
    ASSERT_TRUE(appRegWriteValue("COMM", "Bin", "\x00\xff", 2, REG_BINARY));
    // The size 2 leaves out the literal's own zero, so this text has no terminator and cannot be
    // written in quotes.
    ASSERT_TRUE(appRegWriteValue("COMM", "NoZero", "ab", 2, REG_SZ));
    ASSERT_TRUE(appRegWriteValue("COMM", "TwoLines", "a\r\nb", 5, REG_SZ));
    ASSERT_TRUE(appRegWriteValue("COMM", "Expand", "%X%", 4, REG_EXPAND_SZ));
    // Only two bytes for a REG_DWORD: the dword: form needs four, so the value falls back to
    // hex(4).
    ASSERT_TRUE(appRegWriteValue("COMM", "Short", "\x01\x02", 2, REG_DWORD));
    ASSERT_TRUE(appRegWriteValue("COMM", "Multi", "a\0b\0\0", 5, REG_MULTI_SZ));
    // The number in hex(...) is the type in hexadecimal, so type 11 appears as hex(b).
    ASSERT_TRUE(appRegWriteValue("COMM", "QWord", "\x01\0\0\0\0\0\0\0", 8, 11));
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 5));  // replaced in its place

    // An independent reading: the lines of the COMM key, in order.
    const std::string text = fileText();
    const std::string header =
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n";
    const size_t at = text.find(header);
    ASSERT_NE(at, std::string::npos) << text;
    // Everything from the header to the end of the file is compared, so COMM must be the last key
    // and no other line may follow. Port stays first although it was written again last.
    EXPECT_EQ(text.substr(at + header.size()),
              "\"Port\"=dword:00000005\n"
              "\"BaudRate\"=\"115200\"\n"
              "\"Say \\\"hi\\\"\"=\"C:\\\\dir\\\\\"\n"
              "@=\"default\"\n"
              "\"Bin\"=hex:00,ff\n"
              "\"NoZero\"=hex(1):61,62\n"
              "\"TwoLines\"=hex(1):61,0d,0a,62,00\n"
              "\"Expand\"=hex(2):25,58,25,00\n"
              "\"Short\"=hex(4):01,02\n"
              "\"Multi\"=hex(7):61,00,62,00,00\n"
              "\"QWord\"=hex(b):01,00,00,00,00,00,00,00\n"
              "\n");
    // Quotes and backslashes are escaped in the file, in names as well as in texts, and reading
    // undoes both.
    EXPECT_EQ(appRegReadString("COMM", "Say \"hi\""), "C:\\dir\\");
    EXPECT_EQ(appRegReadString("COMM", ""), "default");
    EXPECT_EQ(appRegReadString("COMM", "TwoLines"), "a\r\nb");
}

TEST_F(RegistryStore, KeyAndValueNamesIgnoreCase) {
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 1));
    const int32_t two = 2;
    // Key path, section and value name all differ in case from the first write, yet must reach the
    // same value.
    ASSERT_TRUE(regWriteValue(HKEY_CURRENT_USER, "software\\APPLICATIONS program settings\\quorvin", "comm",
                              "PORT", &two, 4, REG_DWORD));
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 2);
    const std::string text = fileText();
    // This search does respect case, so it finds nothing once the line reads "PORT".
    EXPECT_EQ(text.find("Port"), std::string::npos) << "the old line is replaced:\n" << text;
    EXPECT_NE(text.find("\n\"PORT\"=dword:00000002\n"), std::string::npos) << "the new name as given";
    EXPECT_EQ(text.find("COMM]"), text.rfind("COMM]")) << "one key, not two";
}

TEST_F(RegistryStore, SectionIsAppendedToKeyPathAsGiven) {
    const int32_t one = 1;
    ASSERT_TRUE(regWriteValue(HKEY_CURRENT_USER, "A\\B", nullptr, "V", &one, 4, REG_DWORD));
    // Key A with section B and key A\B with no section are the same key, since the section is
    // joined on with one backslash.
    EXPECT_EQ(regReadDword(HKEY_CURRENT_USER, "A", "B", "V"), 1);
    EXPECT_EQ(regReadDword(HKEY_CURRENT_USER, "A\\B", nullptr, "V"), 1);
    // The path here holds two real backslashes, which names another key. A missing value reads as
    // 0, so the value 1 was chosen to tell the two apart.
    EXPECT_EQ(regReadDword(HKEY_CURRENT_USER, "A\\\\B", nullptr, "V"), 0) << "doubled backslashes stay";
    EXPECT_EQ(regReadDword(HKEY_CURRENT_USER, "A\\B ", nullptr, "V"), 0) << "nothing is trimmed";
    EXPECT_EQ(regReadDword(HKEY_LOCAL_MACHINE, "A\\B", nullptr, "V"), 0) << "each root is its own file";
}

TEST_F(RegistryStore, NamesThatCannotBeWrittenFailWithoutTouchingTheFile) {
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));
    const std::string before = fileText();
    const int32_t one = 1;
    // A line break in a name would split its line in the text file, so value names and sections
    // with one are refused, and so is null data with a length of 4.
    EXPECT_FALSE(appRegWriteValue("COMM", "Two\nLines", &one, 4, REG_DWORD));
    EXPECT_FALSE(appRegWriteValue("CO\rMM", "Port", &one, 4, REG_DWORD));
    EXPECT_FALSE(appRegWriteValue("COMM", "Port", nullptr, 4, REG_DWORD));
    EXPECT_EQ(fileText(), before);
}

TEST_F(RegistryStore, WriteThatCannotStoreTheFileKeepsTheOldValue) {
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));
    const std::string before = fileText();
    // The headers alone take more than 16 bytes, so the write is bound to fail part way.
    quorvin::testing::FileSizeLimit tiny(16);  // the new file cannot be written past 16 bytes
    ASSERT_TRUE(tiny.active());
    const bool stored = appRegWriteDword("COMM", "Port", 7);
    // The result is kept and the limit lifted before the checks, so that they run without it.
    tiny.lift();
    EXPECT_FALSE(stored);
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 4);
    // Equal bytes show that the old file is not cut short before the new one is complete.
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(QDir(dir_.path() + "/quorvin").entryList(QDir::Files), QStringList{"HKEY_CURRENT_USER.reg"})
        << "no temporary file is left behind";
}

TEST_F(RegistryStore, UnusableConfigFolderFailsQuietly) {
    QFile blocker(dir_.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // No folder can be made below a regular file, whatever the user's rights, so this fails for
    // root as well.
    pointStoreAt(dir_.path() + "/blocker/config");
    EXPECT_FALSE(appRegWriteDword("COMM", "Port", 4));
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    EXPECT_EQ(appRegReadString("COMM", "Port"), "");
}

TEST_F(RegistryStore, StoreFileThatIsAFolderFailsTheWrite) {
    ASSERT_TRUE(QDir().mkpath(storeFile()));  // a folder where the file should be
    EXPECT_FALSE(appRegWriteDword("COMM", "Port", 4));
    EXPECT_TRUE(QFileInfo(storeFile()).isDir());
}

TEST_F(RegistryStore, EnvironmentIsReadAtEveryCall) {
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));

    QTemporaryDir other;
    pointStoreAt(other.path());
    // The new folder holds no file yet, so a 4 here would mean that values read from the first
    // folder were still in use.
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 9));
    EXPECT_TRUE(QFile::exists(other.path() + "/quorvin/HKEY_CURRENT_USER.reg"));

    // Unset, empty or relative: $HOME/.config.
    const QByteArray savedHome = qgetenv("HOME");
    // HOME is not covered by the fixture, which looks after XDG_CONFIG_HOME alone, so this test
    // saves and restores it.
    qputenv("HOME", other.path().toLocal8Bit());
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        SCOPED_TRACE(xdg ? xdg : "unset");
        if (xdg)
            qputenv("XDG_CONFIG_HOME", xdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(appRegWriteDword("COMM", "Home", 5));
        EXPECT_TRUE(QFile::exists(other.path() + "/.config/quorvin/HKEY_CURRENT_USER.reg"));
        EXPECT_EQ(appRegReadDword("COMM", "Home"), 5);
        // Without this the next round would find the old file, and its check that the file exists
        // would prove nothing.
        QFile::remove(other.path() + "/.config/quorvin/HKEY_CURRENT_USER.reg");
    }
    qputenv("HOME", savedHome);

    pointStoreAt(dir_.path());
    // The first store still holds its own 4, untouched by the 9 written to the other folder.
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 4);
}

TEST_F(RegistryStore, KeyFollowsTheApplicationTitleOfTheMoment) {
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));
    // The application name is the last part of the key path, so a new name leads to another key in
    // the same file and the old key keeps its values.
    QCoreApplication::setApplicationName("Otro");
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 6));
    QCoreApplication::setApplicationName("Quorvin");
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 4);
    EXPECT_NE(fileText().find("[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Otro\\COMM]\n"
                              "\"Port\"=dword:00000006\n"),
              std::string::npos);
}

// Works on text alone, so it needs no store and no fixture.
TEST(RegistryNumber, ReadsDecimalPrefixOnly) {
    struct Case {
        const char* why;
        std::string_view text;
        double want;
    };
    // The longest valid decimal prefix counts: "1e+" has no exponent digits and gives 1, and
    // "0x10" stops at the x and gives 0. A word for yes must match the whole text, so "yess" gives
    // 0. Too large a number gives HUGE_VAL and not 0.
    const Case cases[] = {
        {"plus sign", "+3", 3},
        {"leading point", ".5", 0.5},
        {"trailing point", "5.", 5},
        {"lone point", ".", 0},
        {"lone sign", "-", 0},
        {"incomplete exponent", "1e", 1},
        {"incomplete signed exponent", "1e+", 1},
        {"hex is not read", "0x10", 0},
        {"inf is not read", "inf", 0},
        {"nan is not read", "nan", 0},
        {"comma is no decimal point", "2,5", 2},
        {"tab and newline skipped", "\t\n4", 4},
        {"overflow", "1e999", HUGE_VAL},
        {"negative zero is no word", "-0", 0},
        {"word in capitals", "VERDADERO", 1},
        {"word with a tail", "yess", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Negative zero equals 0 in this comparison, so either zero passes for "-0".
        EXPECT_EQ(readRegNumber(c.text), c.want);
    }
}

namespace {

// Sets the file's modification time to `secondsAgo` before now.
void setModifiedAgo(const QString& path, int secondsAgo) {
    // The first entry is the access time, left as it is. The second has zero nanoseconds, so a
    // later call within the same second can give an equal stamp.
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - secondsAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

}  // namespace

// A FIFO in the settings file's place would block the first read for good: it
// is never opened, counts as a file that cannot be read, and is not replaced.
TEST_F(RegistryStore, SettingsFileThatIsNotAFileIsNeverOpened) {
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/quorvin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(storeFile()).constData(), 0600), 0);
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 0);
    const auto problem = regStoreProblem(regRootName(HKEY_CURRENT_USER));
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->isEmpty()) << "the reason is told";
    EXPECT_FALSE(appRegWriteDword("COMM", "Port", 4));
    struct stat st {};
    // lstat looks at the entry without opening it, so the check cannot block on the FIFO.
    ASSERT_EQ(::lstat(QFile::encodeName(storeFile()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The file is read once per change: values read while it stays the same come
// from what was read, and any change (in place or by replacing it) is seen.
TEST_F(RegistryStore, SettingsFileIsReadOncePerChange) {
    const std::string section =
        "[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n";
    putFileText("REGEDIT4\n\n" + section + "\"Port\"=dword:00000001\n");
    setModifiedAgo(storeFile(), 3600);
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 1);

    // Changed behind our back with its stamp put back: not read again.
    putFileText("REGEDIT4\n\n" + section + "\"Port\"=dword:00000002\n");
    // putFileText rewrites the file in place, so the inode stays, and one changed digit keeps the
    // size. With the stamp put back as well, the earlier value 1 is still expected.
    setModifiedAgo(storeFile(), 3600);
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 1);

    // Changed in place, same size: a new modification time is a change.
    setModifiedAgo(storeFile(), 1800);
    // The content is the same as at the last read; only the stamp moved, and now the 2 shows.
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 2);

    // Replaced by another file of the same size and time: another inode.
    const QString other = dir_.path() + "/quorvin/other.reg";
    {
        // The inner block closes the file, which flushes it, before the stamp is set. A later
        // flush would move the modification time to now.
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString("REGEDIT4\n\n" + section + "\"Port\"=dword:00000003\n"));
    }
    setModifiedAgo(other, 1800);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(storeFile()).constData()), 0);
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 3);

    // Our own write is seen at once, and so is a hand edit right after it.
    ASSERT_TRUE(appRegWriteDword("COMM", "Port", 4));
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 4);
    putFileText("REGEDIT4\n\n" + section + "\"Port\"=dword:00000005\n");
    EXPECT_EQ(appRegReadDword("COMM", "Port"), 5);
}
