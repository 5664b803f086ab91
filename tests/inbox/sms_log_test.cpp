#include "inbox/sms_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/file_size_limit.h"

using namespace quorvin;
using quorvin::testing::FileSizeLimit;

namespace {

const std::string kHead = "============= SMS RECIBIDO =============\r\n";
const std::string kFoot = "========================================\r\n";

// A program folder of its own, with the log's path and raw file access.
struct LogFolder {
    QTemporaryDir dir;
    QString path = dir.filePath("rxsms.dat");

    void write(std::string_view bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }
    std::string read() const {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return "<no file>";
        const QByteArray bytes = file.readAll();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
};

}  // namespace

TEST(SmsLogText, LineEndsBecomeCrLf) {
    struct Case {
        const char* why;
        std::string_view raw;
        std::string_view want;
    };
    const Case cases[] = {
        {"empty stays empty", "", ""},
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"LF alone", "a\nb\n", "a\r\nb\r\n"},
        {"CR alone", "a\rb\r", "a\r\nb\r\n"},
        {"last line without its end", "a\r\nb", "a\r\nb\r\n"},
        {"empty lines kept", "a\n\nb\r\n\r\n", "a\r\n\r\nb\r\n\r\n"},
        {"LF then CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
        {"CR CR LF is two line ends", "a\r\r\nb", "a\r\n\r\nb\r\n"},
        {"other bytes untouched",
         "Se\xF1"
         "al \x80\t\x01",
         "Se\xF1"
         "al \x80\t\x01\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(normalizeLineEnds(c.raw), c.want);
    }
}

TEST(SmsLogText, EntryHasFourParts) {
    struct Case {
        const char* why;
        std::string_view sender, stamp, body;
        std::string want;
    };
    const Case cases[] = {
        {"two-line body gives five lines", "+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON",
         kHead + "SMS: FROM=+34600111222 [24/01/05,10:30:00+04]\r\nESTADO\r\nSALIDA1 ON\r\n" + kFoot},
        {"empty sender and stamp", "", "", "Hola", kHead + "SMS: FROM= []\r\nHola\r\n" + kFoot},
        {"stray LF and CR in the body are line breaks", "600", "t", "uno\ndos\rtres",
         kHead + "SMS: FROM=600 [t]\r\nuno\r\ndos\r\ntres\r\n" + kFoot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(formatSmsEntry(c.sender, c.stamp, c.body), c.want);
    }
}

TEST(SmsLog, LoadsAnyLineEndsAndSavesThemAsCrLf) {
    struct Case {
        const char* why;
        std::string_view file;
        std::string_view want;
    };
    const Case cases[] = {
        {"CR LF file", "uno\r\ndos\r\n", "uno\r\ndos\r\n"},
        {"LF-only file", "uno\ndos\n", "uno\r\ndos\r\n"},
        {"CR-only file", "uno\rdos\r", "uno\r\ndos\r\n"},
        {"last line without its end", "uno\r\ndos", "uno\r\ndos\r\n"},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFolder folder;
        folder.write(c.file);
        SmsLog log;
        EXPECT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Loaded);
        EXPECT_EQ(log.text(), c.want);
        ASSERT_TRUE(log.save(folder.path));
        EXPECT_EQ(folder.read(), c.want);
    }
}

TEST(SmsLog, MissingFileStartsEmptyAndSavingCreatesIt) {
    LogFolder folder;
    SmsLog log;
    log.append("stale\r\n");
    EXPECT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Missing);
    EXPECT_EQ(log.text(), "");
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), "");
}

TEST(SmsLog, FileHoldsExactlyTheLogAfterEverySave) {
    LogFolder folder;
    SmsLog log;
    ASSERT_EQ(log.load(folder.path), SmsLog::LoadOutcome::Missing);
    const std::string first = formatSmsEntry("+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON");
    const std::string second = formatSmsEntry("600", "",
                                              "Se\xF1"
                                              "al d\xE9"
                                              "bil \x80");

    log.append(first);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), first);
    log.append(second);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), first + second);  // rewritten, no blank line between entries

    SmsLog reloaded;
    ASSERT_EQ(reloaded.load(folder.path), SmsLog::LoadOutcome::Loaded);
    EXPECT_EQ(reloaded.text(), first + second);

    log.clear();
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), "");
    log.append(second);
    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), second);
}

TEST(SmsLog, FailedSaveLosesNothingAndKeepsThePreviousFile) {
    LogFolder folder;
    SmsLog log;
    const std::string first = formatSmsEntry("600", "t1", "primero");
    const std::string second = formatSmsEntry("601", "t2", std::string(4096, 'x'));
    log.append(first);
    ASSERT_TRUE(log.save(folder.path));

    log.append(second);
    {
        FileSizeLimit limit(first.size() + 100);
        QString error;
        EXPECT_FALSE(log.save(folder.path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(folder.read(), first);
    EXPECT_EQ(log.text(), first + second);
    EXPECT_EQ(QDir(folder.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rxsms.dat"});

    ASSERT_TRUE(log.save(folder.path));
    EXPECT_EQ(folder.read(), first + second);
}

TEST(SmsLog, UnreadableFileIsReportedAndNeverOverwritten) {
    LogFolder folder;
    ASSERT_TRUE(QDir(folder.dir.path()).mkdir("rxsms.dat"));
    QFile inside(QDir(folder.path).filePath("keep"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    SmsLog log;
    QString error;
    EXPECT_EQ(log.load(folder.path, &error), SmsLog::LoadOutcome::Unreadable);
    EXPECT_TRUE(error.contains(folder.path));
    EXPECT_EQ(log.text(), "");

    log.append(formatSmsEntry("600", "t", "Hola"));
    EXPECT_FALSE(log.save(folder.path, &error));
    EXPECT_TRUE(QFileInfo(folder.path).isDir());
    EXPECT_TRUE(QFileInfo::exists(inside.fileName()));
    // The entry is kept and can still be written elsewhere.
    const QString other = folder.dir.filePath("rxsms-rescate.dat");
    ASSERT_TRUE(log.save(other));
}
