// The desk's second day in the window: traffic lines with their time and
// kept in day files, a bounded traffic log, the AT box emptied after a send,
// the search box over the received view, the signal plot, and the script
// dialog's Spanish filter.
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QtTest/QTest>

#include "settings/registry.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

// Drives a whole form through its widgets and compares the screen with the files left in the
// program folder.
class DeskWindow : public WindowFixture {
protected:
    TMainForm& f() { return *form_; }
    QString dayFile() const {
        return programDir() + "/trafico-" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    }
    QStringList shownLines() const { return form_->Memo1->toPlainText().split('\n', Qt::SkipEmptyParts); }
};

TEST_F(DeskWindow, TrafficLinesCarryTheirTimeAndGoToTheDayFile) {
    createForm();
    clearLog();
    QTest::keyClicks(f().InSendMsg, "AT+CSQ");
    QTest::keyClick(f().InSendMsg, Qt::Key_Return);
    ASSERT_TRUE(received("AT+CSQ"));

    // The three alternatives are the command's echo in the log, its value and the final OK. The
    // anchors refuse anything before the time or after the text.
    const QRegularExpression stamped(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (TX: AT\\+CSQ|RX: \\+CSQ: 23,99|RX: OK)$"));
    const QStringList all = shownLines();
    ASSERT_GE(all.size(), 3);
    const std::string file = readFile(dayFile());
    // Only the last three lines belong to this command. The newline in the search proves that the
    // stored line ends where the shown one does.
    for (const QString& line : all.mid(all.size() - 3)) {
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
        EXPECT_NE(file.find(line.toStdString() + "\n"), std::string::npos) << "the same line, kept: " << file;
    }

    // The box is empty for the next command; Up brings the last one back.
    EXPECT_EQ(f().InSendMsg->text(), "");
    QTest::keyClick(f().InSendMsg, Qt::Key_Up);
    EXPECT_EQ(f().InSendMsg->text(), "AT+CSQ");
}

TEST_F(DeskWindow, TheScreenKeepsTheNewestLinesAndTheFileKeepsAll) {
    // Written before createForm(), so that the form is built with the limit in place.
    appRegWriteDword("TRAFFIC", "ScreenLines", 5);
    createForm();
    f().bClrMemoClick();
    // Each send logs three lines: TX, the value and OK. Six sends make 18, far over the limit of
    // 5, so the screen must drop the oldest while the day file still counts all six.
    for (int i = 0; i < 6; ++i) {
        f().InSendMsg->setText(QStringLiteral("AT+CSQ"));
        f().bSendMsgClick();
    }
    EXPECT_EQ(f().Memo1->document()->blockCount(), 5);
    EXPECT_EQ(withoutTime(shownLines().last()), "RX: OK");
    const QString file = QString::fromStdString(readFile(dayFile()));
    EXPECT_EQ(file.count("TX: AT+CSQ"), 6);
    EXPECT_EQ(file.count("RX: +CSQ: 23,99"), 6);
}

TEST_F(DeskWindow, SearchBoxFiltersTheReceivedView) {
    modem_.addMessage("REC UNREAD", "+5491155550100", "26/12/15,08:12:40-12", "ALARMA PUERTA");
    // Byte 0xCD is Í in Windows-1252. The literal is split because a hex escape takes every hex
    // digit that follows, and would read the A as part of it.
    modem_.addMessage("REC UNREAD", "+5491155550123", "26/12/15,08:14:02-12",
                      "BATER\xCD"
                      "A BAJA");
    createForm();
    // Qt reports a child widget as visible only when its window is shown, and the checks below
    // rely on isVisible().
    f().show();
    tick();
    ASSERT_EQ(f().station().smsLog().text().size() > 0, true);
    // Lower case without the accent must still find BATERÍA, so the match ignores both.
    QTest::keyClicks(f().SmsFinder1->InSearch, "bateria");
    EXPECT_TRUE(f().SmsFinder1->matchesView()->isVisible());
    EXPECT_FALSE(f().Memo2->isVisible());
    EXPECT_TRUE(f().SmsFinder1->matchesView()->toPlainText().contains("BATERÍA BAJA"));
    EXPECT_FALSE(f().SmsFinder1->matchesView()->toPlainText().contains("ALARMA"));
    EXPECT_EQ(f().SmsFinder1->FoundCount->text(), "1 de 2");

    // A message arriving while the box filters, and matching, shows up.
    receiveMessage("+5493514440077", "26/12/15,08:20:00-12", "Bateria al 10%");
    tick();
    // The new message raises both numbers: from 1 match in 2 messages to 2 in 3.
    EXPECT_EQ(f().SmsFinder1->FoundCount->text(), "2 de 3");
}

TEST_F(DeskWindow, SignalPlotShowsTheLevelOfTheLastMinuteAndIsKept) {
    createForm();
    tick();
    const SignalHistory& history = f().station().signalHistory();
    ASSERT_FALSE(history.minutes().empty());
    // The level in dBm is -113 + 2 × 23 = -67.
    EXPECT_EQ(history.minutes().back().strongest, -67) << "+CSQ: 23 is -67 dBm";
    // One pixel left of the present can fall in the sampled minute or in an earlier one without a
    // sample, so either text is accepted.
    const QString shown = f().SignalPlot1->textAt(f().SignalPlot1->xOf(QDateTime::currentDateTime()) - 1);
    EXPECT_TRUE(shown.endsWith("-67 dBm, verde") || shown.endsWith("sin datos")) << shown.toStdString();
    f().formClose();
    // Read once the form has closed. The header line must be followed directly by a line that
    // begins with M.
    EXPECT_NE(readFile(programDir() + "/senal.dat").find("QUORVIN-SENAL 1\nM "), std::string::npos);
}

TEST_F(DeskWindow, ScriptDialogFilterIsSpanish) {
    createForm();
    // Both spellings of the extension are listed, so a file in capitals is offered even where name
    // matching is case-sensitive.
    EXPECT_EQ(f().OpenDialog1.Filter, "Archivos de texto (*.txt *.TXT)");
}

}  // namespace
