// The received-message log on the main window: loading rxsms.dat at start,
// messages from the simulated modem appended to Memo2 and saved, "Borrar SMS",
// and saves that fail or are refused without losing an entry.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <string>

#include "platform/text.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

// The entry the log must hold for one message, spelled out.
std::string entry(const std::string& sender, const std::string& stamp, const std::string& bodyLines) {
    return "============= SMS RECIBIDO =============\r\n"
           "SMS: FROM=" +
           sender + " [" + stamp + "]\r\n" + bodyLines + "========================================\r\n";
}

const std::string kStamp = "26/12/15,10:30:00-12";
const std::string kOld = entry("+100", kStamp, "VIEJO\r\n");

class SmsLogWindow : public WindowFixture {
protected:
    TMainForm& f() { return *form_; }

    // The modem stores one unread message and the next cycle lists it.
    void deliver(const std::string& sender, const std::string& stamp, const std::string& body) {
        modem_.addMessage("REC UNREAD", sender, stamp, body);
        f().timerProc1000Timer();
        ASSERT_TRUE(received("AT+CPMS?")) << "the cycle did not run";
    }

    // What Memo2 must show for the file's bytes: the same lines.
    static QString viewOf(const std::string& file) {
        QString text = fromCp1252(file);
        text.remove(QLatin1Char('\r'));
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        return text;
    }

    // After every save the file holds exactly the log, and the view shows it.
    void expectFileIsTheLog() {
        const std::string file = readFile(logPath());
        EXPECT_EQ(file, f().station().smsLog().text());
        EXPECT_EQ(f().Memo2->toPlainText(), viewOf(file));
    }

    // Lines of the traffic log drawn in `colour`.
    QStringList trafficLinesIn(const QColor& colour) const {
        QStringList out;
        for (QTextBlock b = form_->Memo1->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text().isEmpty()) continue;
            if (b.begin().fragment().charFormat().foreground().color() == colour)
                out << withoutTime(b.text());
        }
        return out;
    }

    // The window on a log of one old entry, and a file-size limit under which
    // no save of a new message fits (every write fails with EFBIG).
    void startOnOldLog() {
        writeFile(logPath(), kOld);
        createForm();
    }
    static FileSizeLimit diskFull() { return FileSizeLimit(kOld.size() + 8); }

    // The files of the received log (the ledger beside it is its own, the
    // traffic record's day files and the signal history are not).
    QStringList programFolderFiles() const {
        QStringList files = QDir(programDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        files.removeIf([](const QString& name) {
            return name == "rxsms.ledger" || name == "senal.dat" ||
                   (name.startsWith("trafico-") && name.endsWith(".log"));
        });
        return files;
    }
};

TEST_F(SmsLogWindow, MissingFileStartsAnEmptyLogAndCreatesTheFile) {
    createForm();
    EXPECT_TRUE(f().Memo2->toPlainText().isEmpty());
    EXPECT_EQ(readFile(logPath()), "");
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_TRUE(dialogs_.errors.empty());
}

// The bytes are the modem's (Windows-1252): loaded and saved back unchanged,
// only the line ends become CR LF.
TEST_F(SmsLogWindow, LfOnlyFileIsShownAndRewrittenWithCrLfAtTheNextSave) {
    const std::string old = entry("+100", "26/01/01,08:00:00-12",
                                  "Se\xF1"
                                  "al \xE1rea \x80\r\n");
    std::string lfOnly = old;
    std::erase(lfOnly, '\r');
    lfOnly.pop_back();  // the last line lacks its line end
    writeFile(logPath(), lfOnly);

    createForm();
    EXPECT_EQ(f().Memo2->toPlainText(), QString::fromUtf8("============= SMS RECIBIDO =============\n"
                                                          "SMS: FROM=+100 [26/01/01,08:00:00-12]\n"
                                                          "Señal área €\n"
                                                          "========================================"));
    EXPECT_EQ(readFile(logPath()), lfOnly) << "loading alone does not rewrite the file";

    deliver("+200", kStamp, "ESTADO\r\nSALIDA1 ON");
    EXPECT_EQ(readFile(logPath()), old + entry("+200", kStamp, "ESTADO\r\nSALIDA1 ON\r\n"));
    expectFileIsTheLog();
}

TEST_F(SmsLogWindow, MessagesFollowOneAnotherWithNoBlankLine) {
    createForm();
    deliver("+200", kStamp, "PRIMERO");
    expectFileIsTheLog();
    deliver("+300", kStamp, "SEGUNDO");
    expectFileIsTheLog();
    EXPECT_EQ(readFile(logPath()),
              entry("+200", kStamp, "PRIMERO\r\n") + entry("+300", kStamp, "SEGUNDO\r\n"));
}

TEST_F(SmsLogWindow, ClearEmptiesViewAndFileAndTheNextMessageStartsAfresh) {
    writeFile(logPath(), entry("+100", kStamp, "VIEJO\r\n"));
    createForm();
    deliver("+200", kStamp, "PRIMERO");

    f().BClrSms->click();
    EXPECT_TRUE(f().Memo2->toPlainText().isEmpty());
    EXPECT_EQ(readFile(logPath()), "");

    deliver("+300", kStamp, "SEGUNDO");
    EXPECT_EQ(readFile(logPath()), entry("+300", kStamp, "SEGUNDO\r\n"));
    expectFileIsTheLog();
}

TEST_F(SmsLogWindow, FailedSaveLosesNothingAndIsToldOnce) {
    startOnOldLog();
    {
        FileSizeLimit limit = diskFull();
        ASSERT_TRUE(limit.active());
        deliver("+200", kStamp, "PRIMERO");
        deliver("+300", kStamp, "SEGUNDO");
        limit.lift();

        EXPECT_EQ(readFile(logPath()), kOld) << "a failed save must leave the previous file whole";
        EXPECT_EQ(programFolderFiles(), QStringList{"rxsms.dat"}) << "no temporary file left behind";
        EXPECT_EQ(f().Memo2->toPlainText(),
                  viewOf(kOld + entry("+200", kStamp, "PRIMERO\r\n") + entry("+300", kStamp, "SEGUNDO\r\n")));
        // (The full disk also stops the traffic day file, which says so.)
        const QStringList red =
            trafficLinesIn(clRed).filter(QRegularExpression("^(?!No se puede escribir el registro)"));
        ASSERT_EQ(red.size(), 1) << red.join('\n').toStdString();
        EXPECT_TRUE(red[0].startsWith(QStringLiteral("No se pudo guardar "))) << red[0].toStdString();
    }
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(dialogs_.messages.empty());

    deliver("+400", kStamp, "TERCERO");
    EXPECT_EQ(readFile(logPath()), kOld + entry("+200", kStamp, "PRIMERO\r\n") +
                                       entry("+300", kStamp, "SEGUNDO\r\n") +
                                       entry("+400", kStamp, "TERCERO\r\n"));
    expectFileIsTheLog();
}

// Messages kept on screen after a failed save reach the file at the next
// tick, with no new message needed; the traffic log says so once.
TEST_F(SmsLogWindow, PendingMessagesAreWrittenAtTheNextTick) {
    startOnOldLog();
    {
        FileSizeLimit limit = diskFull();
        ASSERT_TRUE(limit.active());
        deliver("+200", kStamp, "PRIMERO");
        f().timerProc1000Timer();  // still no room: tried again, not told again
        EXPECT_EQ(readFile(logPath()), kOld);
        EXPECT_EQ(trafficLinesIn(clRed).filter(QStringLiteral("No se pudo guardar ")).size(), 1);
    }
    f().timerProc1000Timer();
    EXPECT_EQ(readFile(logPath()), kOld + entry("+200", kStamp, "PRIMERO\r\n"));
    expectFileIsTheLog();
    const QString saved = QStringLiteral("Guardado 1 SMS pendiente en ") + logPath();
    EXPECT_EQ(trafficLines().count(saved), 1);
    f().timerProc1000Timer();
    EXPECT_EQ(trafficLines().count(saved), 1);
}

// Closing the window writes what failed saves left pending; what still
// cannot be written is told in a box naming the file and the count.
TEST_F(SmsLogWindow, ClosingWritesPendingMessagesOrTellsTheOperator) {
    const std::string pending = entry("+200", kStamp, "PRIMERO\r\n") + entry("+300", kStamp, "SEGUNDO\r\n");
    struct Case {
        const char* why;
        bool diskFullAtClose;
        std::string file;  // after closing
    };
    const Case cases[] = {{"room again at close", false, kOld + pending}, {"disk still full", true, kOld}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        form_.reset();
        dialogs_.errors.clear();
        startOnOldLog();
        FileSizeLimit limit = diskFull();
        ASSERT_TRUE(limit.active());
        deliver("+200", kStamp, "PRIMERO");
        deliver("+300", kStamp, "SEGUNDO");
        if (!c.diskFullAtClose) limit.lift();
        f().close();
        limit.lift();

        EXPECT_EQ(readFile(logPath()), c.file);
        EXPECT_TRUE(dialogs_.messages.empty());
        if (!c.diskFullAtClose) {
            EXPECT_TRUE(dialogs_.errors.empty());
            continue;
        }
        ASSERT_EQ(dialogs_.errors.size(), 1u);
        const QString box = dialogs_.errors[0];
        EXPECT_TRUE(box.startsWith(QStringLiteral("No se pudieron guardar 2 SMS recibidos en ") + logPath()))
            << box.toStdString();
    }
}

// "Borrar SMS" keeps what it empties beside the log and says where.
TEST_F(SmsLogWindow, BorrarSmsKeepsACopyAndSaysWhere) {
    writeFile(logPath(), entry("+100", kStamp, "VIEJO\r\n"));
    createForm();
    deliver("+200", kStamp, "PRIMERO");
    const std::string before = readFile(logPath());

    f().BClrSms->click();

    const QStringList copies = programFolderFiles().filter(QRegularExpression("^rxsms-\\d{8}-\\d{6}\\.dat$"));
    ASSERT_EQ(copies.size(), 1) << programFolderFiles().join(' ').toStdString();
    EXPECT_EQ(readFile(programDir() + "/" + copies[0]), before);
    EXPECT_EQ(trafficLinesIn(clNavy).filter(QRegularExpression("^(?!SMS recibido de )")),
              QStringList{"Copia de los SMS recibidos guardada en " + programDir() + "/" + copies[0]});
    EXPECT_TRUE(f().Memo2->toPlainText().isEmpty());
    EXPECT_EQ(readFile(logPath()), "");
}

TEST_F(SmsLogWindow, BorrarSmsWithoutACopyEmptiesNothing) {
    createForm();
    deliver("+200", kStamp, "PRIMERO");
    const std::string before = readFile(logPath());
    {
        FileSizeLimit limit(before.size() - 1);
        ASSERT_TRUE(limit.active());
        f().BClrSms->click();
    }
    EXPECT_EQ(readFile(logPath()), before);
    expectFileIsTheLog();
    EXPECT_EQ(programFolderFiles(), QStringList{"rxsms.dat"});
    // The traffic record's day file is under the same size limit and says
    // so on a red line of its own.
    const QStringList red = trafficLinesIn(clRed);
    const QStringList notCleared = red.filter(QRegularExpression("los SMS recibidos no se borraron$"));
    EXPECT_EQ(notCleared.size(), 1) << red.join('\n').toStdString();
    EXPECT_EQ(red.size() - notCleared.size(), red.filter(QStringLiteral("trafico-")).size())
        << red.join('\n').toStdString();
}

// Messages that arrive while the operator looks elsewhere are counted in the
// title until the window is active again.
TEST_F(SmsLogWindow, MessagesWhileAwayAreCountedInTheTitle) {
    createForm();
    deliver("+200", kStamp, "PRIMERO");
    EXPECT_EQ(f().windowTitle(), "Quorvin (1)");
    deliver("+300", kStamp, "SEGUNDO");
    EXPECT_EQ(f().windowTitle(), "Quorvin (2)");

    f().show();
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    EXPECT_EQ(f().windowTitle(), "Quorvin");
    deliver("+400", kStamp, "TERCERO");
    EXPECT_EQ(f().windowTitle(), "Quorvin") << "a message the operator sees arrive is not counted";
}

// A log that cannot be read at start is never overwritten, neither by a new
// message nor by "Borrar SMS"; start-up goes on and opens the port. The copy
// that "Borrar SMS" keeps is the only file the new message reaches.
TEST_F(SmsLogWindow, UnreadableFileIsReportedAndLeftUntouched) {
    ASSERT_TRUE(QDir().mkpath(logPath()));
    writeFile(logPath() + "/dentro", "antiguo");
    createForm();
    EXPECT_TRUE(f().station().port().connected());
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(f().Memo2->toPlainText().isEmpty());
    const QStringList reported = trafficLinesIn(clRed);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("rxsms.dat"))) << reported[0].toStdString();

    deliver("+200", kStamp, "PRIMERO");
    EXPECT_EQ(f().Memo2->toPlainText(), viewOf(entry("+200", kStamp, "PRIMERO\r\n")));
    f().BClrSms->click();

    EXPECT_TRUE(QFileInfo(logPath()).isDir());
    EXPECT_EQ(QDir(logPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"dentro"});
    EXPECT_EQ(readFile(logPath() + "/dentro"), "antiguo");
    const QStringList files = programFolderFiles();
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    EXPECT_EQ(files[1], "rxsms.dat");
    EXPECT_EQ(readFile(programDir() + "/" + files[0]), entry("+200", kStamp, "PRIMERO\r\n"));
    EXPECT_EQ(trafficLinesIn(clRed).size(), 2) << "the refused save is told, once";
    EXPECT_TRUE(dialogs_.errors.empty());
}

// A long body is seen whole in Memo2, wrapped to the window's width, with
// nothing to scroll sideways.
TEST_F(SmsLogWindow, LongBodyIsShownWholeWithoutScrollingSideways) {
    std::string body = "PRIMERA";
    for (int i = 0; body.size() < 290; ++i) body += " sensor" + std::to_string(i);
    body += " ULTIMA";
    createForm();
    f().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    deliver("+200", kStamp, body);

    const QStringList rows = f().Memo2->visibleRows();
    const QString shown = rows.join(QLatin1Char('|'));
    EXPECT_TRUE(shown.contains(QStringLiteral("|PRIMERA sensor0 "))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("ULTIMA|"))) << shown.toStdString();
    for (const QString& row : rows)
        EXPECT_LE(f().Memo2->fontMetrics().horizontalAdvance(row.trimmed()), f().Memo2->viewport()->width());
    EXPECT_FALSE(f().Memo2->horizontalScrollBar()->isVisible());
    expectFileIsTheLog();
}

}  // namespace

TEST_F(SmsLogWindow, MessageCutShortByClosingTheWindowKeepsItsWholeLines) {
    createForm();
    // The modem marks a message read when it lists it: a listing cut off by
    // closing the window is the only copy there will be.
    f().station().channel().receivePath().feed("\r\n+CMGL: 1,\"REC UNREAD\",\"+5491155550100\",,\"" + kStamp +
                                               "\"\r\nLINEA 1\r\nLIN");
    f().close();
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+5491155550100", kStamp, "LINEA 1"));
}
