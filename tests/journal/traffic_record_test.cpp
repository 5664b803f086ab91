// The kept traffic log: the day files' content, their change at midnight, the
// removal of old days, the screen's bound, and a folder that cannot be written.
#include "journal/traffic_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "settings/registry.h"
#include "tests/settings/store_fixture.h"

using namespace quorvin;

namespace {

// add() needs a colour, but no test here checks what becomes of it.
constexpr std::uint32_t kGreen = 0x008000;

// A day of December 2026. The time must be written in full as HH:mm:ss, since any other form gives
// an invalid QTime.
QDateTime at(int day, const char* time) {
    return QDateTime(QDate(2026, 12, day),
                     QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")));
}

std::string readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
}

// The assertion returns from this helper alone: the calling test is marked as failed but runs on.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Each test gets a fresh fixture and with it a folder of its own, which QTemporaryDir removes at
// the end. Day files of one test are therefore not seen by another.
class TrafficRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    // Without arguments these are the same limits the settings store gives by default, high enough
    // that tests not about limits do not reach them.
    TrafficRecordSettings settings(int keepDays = 90, int screenLines = 10000) const {
        return {dir_.path(), keepDays, screenLines};
    }
    QTemporaryDir dir_;
};

// add() returns the text of a problem, or nothing when there is none to tell, hence EXPECT_FALSE.
// Byte \x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it tells the
// two apart. The pair \r\n counts as one break and leaves no empty line.
TEST_F(TrafficRecordTest, LinesGoToTheDayFileWithTheirTimeInUtf8) {
    TrafficRecord record(settings());
    EXPECT_FALSE(record.add(at(15, "03:14:07"), "RX: +CMTI: \"SM\",3", kGreen));
    EXPECT_FALSE(record.add(at(15, "03:14:08"), "TX: AT+CMGL=\"REC UNREAD\"", kGreen));
    // Windows-1252 in, UTF-8 out; a line with line breaks keeps the time on each.
    EXPECT_FALSE(record.add(at(15, "03:14:09"),
                            "MSG: BATER\xCD"
                            "A BAJA\r\nSE\xD1"
                            "AL \x80",
                            kGreen));
    EXPECT_EQ(readFile(path("trafico-20261215.log")),
              "03:14:07 RX: +CMTI: \"SM\",3\n"
              "03:14:08 TX: AT+CMGL=\"REC UNREAD\"\n"
              "03:14:09 MSG: BATERÍA BAJA\n"
              "03:14:09 SEÑAL €\n");
}

TEST_F(TrafficRecordTest, AppendsToTheFileOfAnEarlierRun) {
    {
        // The inner block ends the first record, and with it the first run, before the second one
        // opens the same file.
        TrafficRecord record(settings());
        record.add(at(15, "08:00:00"), "uno", kGreen);
    }
    TrafficRecord record(settings());
    record.add(at(15, "09:00:00"), "dos", kGreen);
    EXPECT_EQ(readFile(path("trafico-20261215.log")), "08:00:00 uno\n09:00:00 dos\n");
    EXPECT_EQ(record.lines().size(), 1u) << "the screen starts empty";
}

// The other names each miss the pattern in one way: seven digits, no date, another extension,
// another name altogether. They must survive however old they look.
TEST_F(TrafficRecordTest, MidnightStartsANewFileAndRemovesDaysNoLongerKept) {
    // Three days kept: on the 16th, the 14th, 15th and 16th.
    for (const char* name : {"trafico-20261212.log", "trafico-20261213.log", "trafico-20261214.log",
                             "trafico-2026121.log", "trafico-notas.log", "trafico-20261213.txt", "rxsms.dat"})
        touch(path(name));
    QDir().mkpath(path("trafico-20261201.log"));  // a folder of that name is not ours

    TrafficRecord record(settings(3));
    // Old days go with the first line too, not just at midnight. On the 15th the three days kept
    // are the 13th, 14th and 15th, so the 12th is gone and the 13th stays until the next day's
    // line.
    record.add(at(15, "23:59:59"), "antes", kGreen);
    EXPECT_FALSE(QFile::exists(path("trafico-20261212.log")));
    EXPECT_TRUE(QFile::exists(path("trafico-20261213.log")));
    record.add(at(16, "00:00:00"), "despues", kGreen);

    EXPECT_EQ(readFile(path("trafico-20261215.log")), "23:59:59 antes\n");
    EXPECT_EQ(readFile(path("trafico-20261216.log")), "00:00:00 despues\n");
    QStringList left = QDir(dir_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList kept{"rxsms.dat",
                     "trafico-20261201.log",
                     "trafico-20261214.log",
                     "trafico-20261215.log",
                     "trafico-20261216.log",
                     "trafico-2026121.log",
                     "trafico-20261213.txt",
                     "trafico-notas.log"};
    // Both lists are sorted the same way because entryList() has its own order, which may differ
    // in how it treats case and punctuation.
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
}

TEST_F(TrafficRecordTest, TheScreenKeepsTheNewestLinesOnly) {
    TrafficRecord record(settings(90, 3));
    for (int i = 0; i < 5; ++i)
        record.add(at(15, "10:00:00").addSecs(i), "linea " + std::to_string(i), kGreen);
    ASSERT_EQ(record.lines().size(), 3u);
    EXPECT_EQ(record.lines()[0].text, "linea 2");
    EXPECT_EQ(shownTrafficLine(record.lines()[2]), "10:00:04 linea 4");
    EXPECT_EQ(record.lines().dropped(), 2u);
    record.clearScreen();
    EXPECT_EQ(record.lines().size(), 0u);
    // All five lines have the same length, 17 bytes with the line break, so the file must hold 85
    // bytes. Neither the screen's limit nor clearScreen() touches it.
    EXPECT_EQ(readFile(path("trafico-20261215.log")).size(), 5 * std::string("10:00:00 linea 0\n").size())
        << "the file keeps every line";
}

TEST_F(TrafficRecordTest, AFolderThatCannotBeWrittenIsToldOnceAndTheScreenGoesOn) {
    // A plain file where a parent folder should be makes creating the folder fail for root as
    // well, which a folder without write permission would not.
    touch(path("not-a-folder"));
    TrafficRecord record({path("not-a-folder") + "/logs", 90, 100});
    const std::optional<QString> problem = record.add(at(15, "10:00:00"), "uno", kGreen);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->startsWith("No se puede escribir el registro de tráfico "))
        << problem->toStdString();
    EXPECT_TRUE(problem->contains("trafico-20261215.log")) << problem->toStdString();
    // The file still cannot be written, but the same problem is not returned for every line. Both
    // lines reach the screen all the same.
    EXPECT_FALSE(record.add(at(15, "10:00:01"), "dos", kGreen)) << "told once";
    EXPECT_EQ(record.lines().size(), 2u);
}

// A FIFO in the day file's place never blocks the program: with no reader
// the open fails at once, with one it is refused as not a file; either way
// the failure is told, once.
TEST_F(TrafficRecordTest, AFifoInPlaceOfTheDayFileIsRefusedWithoutWaiting) {
    const QByteArray fifo = QFile::encodeName(path("trafico-20261215.log"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    {
        TrafficRecord record(settings());
        const auto told = record.add(at(15, "03:14:07"), "RX: OK", kGreen);
        ASSERT_TRUE(told);
        EXPECT_FALSE(record.add(at(15, "03:14:08"), "RX: OK", kGreen)) << "told once";
    }
    // O_NONBLOCK lets this open return at once, where a plain read open would wait for a writer.
    // With a reader present, opening the FIFO for writing succeeds, so the refusal has to come
    // from the check of the file type.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A new record is needed, because the one above has already told its failure and would stay
    // silent.
    TrafficRecord record(settings());
    const auto told = record.add(at(15, "03:14:07"), "RX: OK", kGreen);
    ::close(reader);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->contains(QStringLiteral("FIFO"))) << told->toStdString();
}

TEST(TrafficRecordText, PasswordsAreNotKeptInTheFile) {
    // The value is hidden from the equals sign to the next semicolon outside quotes, so "12;34" is
    // hidden whole and ;+CSQ after it stays. Case and spaces do not matter in finding the command,
    // and are kept as typed. A query (CPIN?), a longer name (CPINR) and a reply (+CPIN: READY)
    // carry no value and stay whole.
    const struct {
        std::string_view shown, kept;
    } cases[] = {
        {"TX: AT+CPIN=1234", "TX: AT+CPIN=***"},
        {"TX: at+cpin=\"1234\"", "TX: at+cpin=***"},
        {"TX: AT+CPIN2=5678", "TX: AT+CPIN2=***"},
        {"TX: AT+CPWD=\"SC\",\"1234\",\"4321\"", "TX: AT+CPWD=***"},
        {"TX: AT+CLCK=\"SC\",0,\"1234\"", "TX: AT+CLCK=***"},
        {"TX: ATE0;+CPIN=1234", "TX: ATE0;+CPIN=***"},
        {"TX: AT+CPIN =1234", "TX: AT+CPIN =***"},
        {"TX: AT + C PIN = 1234", "TX: AT + C PIN =***"},
        {"TX: AT+CPIN=1234;+CSQ", "TX: AT+CPIN=***;+CSQ"},
        {"TX: AT+CPIN=\"12;34\";+CSQ", "TX: AT+CPIN=***;+CSQ"},
        {"TX: AT+CMEE=1;+CLCK=\"SC\",1,\"1234\";+CPWD=\"SC\",\"1234\",\"4321\"",
         "TX: AT+CMEE=1;+CLCK=***;+CPWD=***"},
        {"TX: AT+CPIN=\"12345678\",\"1234\"", "TX: AT+CPIN=***"},  // PUK and a new PIN
        {"TX: AT+CACM=\"5678\"", "TX: AT+CACM=***"},
        {"TX: AT+CAMM=\"00FFFF\",\"5678\"", "TX: AT+CAMM=***"},
        {"TX: AT+CPUC=\"EUR\",\"0.10\",\"5678\"", "TX: AT+CPUC=***"},
        {"RX: AT+CPIN=1234", "RX: AT+CPIN=***"},  // the modem's echo
        {"TX: AT+CPIN?", "TX: AT+CPIN?"},
        {"TX: AT+CPINR", "TX: AT+CPINR"},
        {"RX: +CPIN: READY", "RX: +CPIN: READY"},
        {"TX: AT+CSQ", "TX: AT+CSQ"},
        {"MSG: AT+CPIN=1234", "MSG: AT+CPIN=1234"},  // a message's text is the message
    };
    for (const auto& c : cases) EXPECT_EQ(recordedTrafficText(c.shown), c.kept) << c.shown;
}

class TrafficSettingsTest : public StoreFixture {};

TEST_F(TrafficSettingsTest, DefaultsAndSettings) {
    // The argument is the folder to use when the store names none. Once Folder is written, the
    // second call passes the same argument and must ignore it.
    const TrafficRecordSettings defaults = trafficRecordSettingsFromStore("/opt/q");
    EXPECT_EQ(defaults.folder, "/opt/q");
    EXPECT_EQ(defaults.keepDays, 90);
    EXPECT_EQ(defaults.screenLines, 10000);

    const std::string folder = "/var/log/quorvin";
    // The size given for a REG_SZ value counts the closing zero byte, hence the + 1.
    appRegWriteValue("TRAFFIC", "Folder", folder.c_str(), static_cast<uint32_t>(folder.size() + 1), REG_SZ);
    appRegWriteDword("TRAFFIC", "KeepDays", 7);
    appRegWriteDword("TRAFFIC", "ScreenLines", 500);
    const TrafficRecordSettings set = trafficRecordSettingsFromStore("/opt/q");
    EXPECT_EQ(set.folder, "/var/log/quorvin");
    EXPECT_EQ(set.keepDays, 7);
    EXPECT_EQ(set.screenLines, 500);
}

}  // namespace
