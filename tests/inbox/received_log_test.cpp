// The received-message log's policy without a window: what it writes, what it
// tells its view, and how it reports a failed save.
#include "inbox/received_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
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
    void smsLogRecovered(const QString& text) override {
        events.push_back("recovered " + text.toStdString());
    }
    void smsLogLostAtClose(const QString& text) override { events.push_back("lost " + text.toStdString()); }
    void smsLogNote(const QString& text) override { events.push_back("note " + text.toStdString()); }
};

std::string fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll().toStdString();
}

// Records what it hears, and whether each entry was in the file by then.
struct FileCheckingListener : SavedMessageListener {
    QString path;
    std::vector<std::string> heard;
    bool eachInFileWhenHeard = true;
    void messageSaved(const ReceivedMessage& m) override {
        heard.push_back(m.sender + "|" + m.stamp + "|" + m.body);
        if (fileBytes(path).find(formatSmsEntry(m.sender, m.stamp, m.body)) == std::string::npos)
            eachInFileWhenHeard = false;
    }
};

const QDateTime kNow(QDate(2024, 1, 5), QTime(10, 30, 0));

class ReceivedLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.filePath(QStringLiteral("rxsms.dat")); }
    std::string pathText() const { return path().toStdString(); }

    // Messages that arrive while nothing can be written to the file.
    static void receiveWithDiskFull(ReceivedLog& log, int count) {
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.active());
        for (int i = 0; i < count; ++i) log.logReceivedSms({"+" + std::to_string(i), "s", "cuerpo"});
    }

    // Loads the log with the listener attached and logs "+1|s1|uno".
    FileCheckingListener& listenAndLogFirst() {
        listener_.path = path();
        log_.load(path());
        log_.setSavedMessageListener(&listener_);
        log_.logReceivedSms({"+1", "s1", "uno"});
        return listener_;
    }

    QTemporaryDir dir_;
    RecordingLogView view_;
    ReceivedLog log_{view_};
    FileCheckingListener listener_;
};

}  // namespace

TEST_F(ReceivedLogTest, MissingFileIsCreatedAndEachMessageReachesTheFile) {
    log_.load(path());
    EXPECT_EQ(fileBytes(path()), "");
    log_.logReceivedSms({"+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON"});
    const std::string entry = formatSmsEntry("+34600111222", "24/01/05,10:30:00+04", "ESTADO\r\nSALIDA1 ON");
    EXPECT_EQ(fileBytes(path()), entry);
    EXPECT_EQ(log_.log().text(), entry);
    // The traffic log gets the message's line: sender, stamp, first words.
    EXPECT_EQ(view_.events,
              (std::vector<std::string>{
                  "reloaded", "note SMS recibido de +34600111222 [24/01/05,10:30:00+04]: ESTADO / SALIDA1 ON",
                  "appended"}));
}

// The traffic log's line of a message: its lines joined, cut at a word
// after about 60 characters, characters Windows-1252 lacks as themselves.
TEST(ReceivedMessageLine, SenderStampAndFirstWords) {
    const struct {
        const char* why;
        ReceivedMessage message;
        QString line;
    } cases[] = {
        {"short", {"+1", "s", "ALARMA PUERTA"}, "SMS recibido de +1 [s]: ALARMA PUERTA"},
        {"cut at a word",
         {"+1", "s", "Nivel alto en el tanque 3 del sector norte, revisar la bomba de achique ya mismo"},
         QString::fromUtf8(
             "SMS recibido de +1 [s]: Nivel alto en el tanque 3 del sector norte, revisar la bomba…")},
        {"a visible form back to its character, Windows-1252 as text",
         {"Movistar", "s", "Valor <U+2192> 5 \xBFOK?"},
         QString::fromUtf8("SMS recibido de Movistar [s]: Valor → 5 ¿OK?")},
        {"no sender",
         {"", "", "[PDU ilegible] 0791"},
         "SMS recibido de (remitente ilegible) []: [PDU ilegible] 0791"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(receivedMessageLine(c.message).toStdString(), c.line.toStdString()) << c.why;
}

TEST_F(ReceivedLogTest, FailedSavesAreReportedOnceAndTheNextGoodSaveWritesEverything) {
    log_.load(path());
    const std::string first = formatSmsEntry("+1", "s1", "uno");
    const std::string second = formatSmsEntry("+2", "s2", "dos");
    {
        FileSizeLimit limit(4);
        ASSERT_TRUE(limit.active());
        log_.logReceivedSms({"+1", "s1", "uno"});
        log_.logReceivedSms({"+2", "s2", "dos"});
    }
    ASSERT_EQ(view_.events.size(), 6u);
    EXPECT_EQ(view_.events[1], "note SMS recibido de +1 [s1]: uno");
    EXPECT_EQ(view_.events[2], "appended");
    EXPECT_TRUE(view_.events[3].starts_with("problem No se pudo guardar ")) << view_.events[3];
    EXPECT_EQ(view_.events[4], "note SMS recibido de +2 [s2]: dos");
    EXPECT_EQ(view_.events[5], "appended") << "the second failure is not reported again";
    EXPECT_EQ(log_.log().text(), first + second) << "nothing is lost from the view";

    EXPECT_TRUE(log_.save());
    EXPECT_EQ(fileBytes(path()), first + second);
}

// Entries a failed save left behind are tried again (once a tick) until they
// are written; a retry that fails again is not told again, the success is
// told once, and a later failure is told anew.
TEST_F(ReceivedLogTest, PendingEntriesAreRetriedUntilWritten) {
    log_.load(path());
    receiveWithDiskFull(log_, 2);
    view_.events.clear();
    {
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(log_.retryPending());
        EXPECT_FALSE(log_.retryPending());
    }
    EXPECT_TRUE(view_.events.empty()) << "a retry that fails again is not told again";
    EXPECT_EQ(fileBytes(path()), "");

    EXPECT_TRUE(log_.retryPending());
    EXPECT_EQ(fileBytes(path()), log_.log().text());
    EXPECT_EQ(view_.events,
              (std::vector<std::string>{"recovered Guardados 2 SMS pendientes en " + pathText()}));
    EXPECT_FALSE(log_.log().unsaved());
    EXPECT_TRUE(log_.retryPending());
    EXPECT_EQ(view_.events.size(), 1u) << "nothing pending: nothing written, nothing told";

    receiveWithDiskFull(log_, 1);
    ASSERT_EQ(view_.events.size(), 4u);
    EXPECT_TRUE(view_.events[3].starts_with("problem No se pudo guardar ")) << "a new failure is told again";
}

// Closing tries the pending entries once more; what still cannot be written
// is told with the file and the number of messages that will be lost.
TEST_F(ReceivedLogTest, ClosingTellsWhatCannotBeSaved) {
    struct Case {
        const char* why;
        int pending;        // messages received while the disk was full
        bool roomAtClose;   // whether the disk has room again when closing
        std::string event;  // what the view is told at close, if anything
    };
    const std::string file = pathText();
    const Case cases[] = {
        {"nothing pending", 0, false, ""},
        {"room again at close", 3, true, "recovered Guardados 3 SMS pendientes en " + file},
        {"one message cannot be saved", 1, false, "lost No se pudo guardar 1 SMS recibido en " + file + ": "},
        {"three messages cannot be saved", 3, false,
         "lost No se pudieron guardar 3 SMS recibidos en " + file + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QFile::remove(path());
        RecordingLogView view;
        ReceivedLog log(view);
        log.load(path());
        receiveWithDiskFull(log, c.pending);
        view.events.clear();
        {
            std::optional<FileSizeLimit> limit;
            if (!c.roomAtClose) limit.emplace(0);
            log.saveBeforeClose();
        }
        if (c.event.empty()) {
            EXPECT_TRUE(view.events.empty());
            continue;
        }
        ASSERT_EQ(view.events.size(), 1u);
        EXPECT_TRUE(view.events[0].starts_with(c.event)) << view.events[0];
        EXPECT_EQ(fileBytes(path()), c.roomAtClose ? log.log().text() : "");
    }
}

TEST_F(ReceivedLogTest, ClearEmptiesTheViewAndTheFile) {
    log_.load(path());
    log_.logReceivedSms({"+1", "s1", "uno"});
    log_.clear(kNow);
    EXPECT_EQ(fileBytes(path()), "");
    EXPECT_EQ(log_.log().text(), "");
    EXPECT_EQ(view_.events.back(), "reloaded");
}

TEST_F(ReceivedLogTest, ListenerHearsOfEachMessageOnceItIsInTheFileInOrder) {
    FileCheckingListener& listener = listenAndLogFirst();
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"+1|s1|uno"}));
    {
        // The file may keep what it holds but cannot grow: both saves fail.
        FileSizeLimit limit(fileBytes(path()).size());
        ASSERT_TRUE(limit.active());
        log_.logReceivedSms({"+2", "s2", "dos"});
        log_.logReceivedSms({"+3", "s3", "tres"});
    }
    EXPECT_EQ(listener.heard.size(), 1u) << "nothing is handed over before it is in the file";
    log_.logReceivedSms({"+4", "s4", "cuatro\r\nfin"});
    EXPECT_EQ(listener.heard,
              (std::vector<std::string>{"+1|s1|uno", "+2|s2|dos", "+3|s3|tres", "+4|s4|cuatro\r\nfin"}));
    EXPECT_TRUE(listener.eachInFileWhenHeard);
    EXPECT_TRUE(log_.save());
    EXPECT_EQ(listener.heard.size(), 4u) << "a save with nothing new hands nothing over again";
}

// "Borrar SMS" keeps what it empties beside the log, never over another file.
TEST_F(ReceivedLogTest, ClearKeepsACopyNamedAfterTheTime) {
    log_.load(path());
    EXPECT_TRUE(log_.clear(kNow));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"rxsms.dat"})
        << "an empty log needs no copy";

    const QString first = dir_.filePath("rxsms-20240105-103000.dat");
    const QString second = dir_.filePath("rxsms-20240105-103000-2.dat");
    const QString taken = dir_.filePath("rxsms-20240105-103000-3.dat");
    const QString fourth = dir_.filePath("rxsms-20240105-103000-4.dat");
    QFile other(taken);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("ajeno");
    other.close();

    const std::vector<std::string> bodies = {"uno", "dos", "tres"};
    const QStringList copies = {first, second, fourth};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i]);
        log_.logReceivedSms({"+1", "s", bodies[i]});
        view_.events.clear();
        EXPECT_TRUE(log_.clear(kNow));
        EXPECT_EQ(fileBytes(copies[i]), formatSmsEntry("+1", "s", bodies[i]));
        EXPECT_EQ(fileBytes(path()), "");
        EXPECT_EQ(log_.log().text(), "");
        EXPECT_EQ(view_.events,
                  (std::vector<std::string>{
                      "note Copia de los SMS recibidos guardada en " + copies[i].toStdString(), "reloaded"}));
    }
    EXPECT_EQ(fileBytes(taken), "ajeno");
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 5)
        << "no temporary file is left";
}

TEST_F(ReceivedLogTest, ClearWithoutACopyEmptiesNothing) {
    FileCheckingListener& listener = listenAndLogFirst();
    const std::string saved = fileBytes(path());
    {
        FileSizeLimit limit(saved.size());
        ASSERT_TRUE(limit.active());
        log_.logReceivedSms({"+2", "s2", "dos"});  // its save fails: not in the file
        view_.events.clear();
        EXPECT_FALSE(log_.clear(kNow));
    }
    ASSERT_EQ(view_.events.size(), 1u);
    EXPECT_TRUE(view_.events[0].starts_with("problem No se pudo guardar una copia de ")) << view_.events[0];
    EXPECT_TRUE(view_.events[0].ends_with("los SMS recibidos no se borraron")) << view_.events[0];
    EXPECT_EQ(log_.log().text(), formatSmsEntry("+1", "s1", "uno") + formatSmsEntry("+2", "s2", "dos"));
    EXPECT_EQ(fileBytes(path()), saved);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rxsms.dat"});
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"+1|s1|uno"}));

    // Once the copy is written it holds the message the failed save had not.
    EXPECT_TRUE(log_.clear(kNow));
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"+1|s1|uno", "+2|s2|dos"}));
}

TEST_F(ReceivedLogTest, FolderThatCannotHoldTheFileStopsStartUp) {
    EXPECT_THROW(log_.load(dir_.filePath(QStringLiteral("missing/rxsms.dat"))), std::runtime_error);
}
