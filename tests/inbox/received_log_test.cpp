// The received-message log's policy without a window: what it writes, what it
// tells its view, and how it reports a failed save.
#include "inbox/received_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"

using namespace quorvin;
using quorvin::testing::FileSizeLimit;

namespace {

struct RecordingLogView : ReceivedLogView {
    std::vector<std::string> events;
    void smsLogAppended() override { events.push_back("appended"); }
    void smsLogReloaded() override { events.push_back("reloaded"); }
    void smsLogProblem(const QString& text) override { events.push_back("problem " + text.toStdString()); }
};

std::string fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll().toStdString();
}

class ReceivedLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.filePath(QStringLiteral("rxsms.dat")); }

    QTemporaryDir dir_;
    RecordingLogView view_;
    ReceivedLog log_{view_};
};

}  // namespace

TEST_F(ReceivedLogTest, MissingFileIsCreatedAndEachMessageReachesTheFile) {
    log_.load(path());
    EXPECT_EQ(fileBytes(path()), "");
    log_.LogReceivedSms("+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON");
    const std::string entry = formatSmsEntry("+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON");
    EXPECT_EQ(fileBytes(path()), entry);
    EXPECT_EQ(log_.log().text(), entry);
    EXPECT_EQ(view_.events, (std::vector<std::string>{"reloaded", "appended"}));
}

TEST_F(ReceivedLogTest, FailedSavesAreReportedOnceAndTheNextGoodSaveWritesEverything) {
    log_.load(path());
    const std::string first = formatSmsEntry("+1", "s1", "uno");
    const std::string second = formatSmsEntry("+2", "s2", "dos");
    {
        FileSizeLimit limit(4);
        ASSERT_TRUE(limit.active());
        log_.LogReceivedSms("+1", "s1", "uno");
        log_.LogReceivedSms("+2", "s2", "dos");
    }
    ASSERT_EQ(view_.events.size(), 4u);
    EXPECT_EQ(view_.events[1], "appended");
    EXPECT_TRUE(view_.events[2].starts_with("problem No se pudo guardar ")) << view_.events[2];
    EXPECT_EQ(view_.events[3], "appended") << "the second failure is not reported again";
    EXPECT_EQ(log_.log().text(), first + second) << "nothing is lost from the view";

    EXPECT_TRUE(log_.save());
    EXPECT_EQ(fileBytes(path()), first + second);
}

TEST_F(ReceivedLogTest, ClearEmptiesTheViewAndTheFile) {
    log_.load(path());
    log_.LogReceivedSms("+1", "s1", "uno");
    log_.clear();
    EXPECT_EQ(fileBytes(path()), "");
    EXPECT_EQ(log_.log().text(), "");
    EXPECT_EQ(view_.events.back(), "reloaded");
}

TEST_F(ReceivedLogTest, FolderThatCannotHoldTheFileStopsStartUp) {
    EXPECT_THROW(log_.load(dir_.filePath(QStringLiteral("missing/rxsms.dat"))), std::runtime_error);
}
