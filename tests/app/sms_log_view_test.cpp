// The lower log view shows the log's lines straight from its bytes, long
// lines wrapped to the width.
#include "app/sms_log_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QtTest/QTest>

using namespace quorvin;

TEST(SmsLogView, ShowsAppendedLinesAndCopiesTheSelection) {
    SmsLog log;
    SmsLogView view(log, nullptr);
    log.append(formatSmsEntry("+54911", "26/12/15", "ALARMA\r\nSECTOR \xD1"));
    view.appended();
    EXPECT_EQ(
        view.toPlainText(),
        QString::fromUtf8("============= SMS RECIBIDO =============\nSMS: FROM=+54911 [26/12/15]\nALARMA\n"
                          "SECTOR Ñ\n========================================"));
    log.append(formatSmsEntry("2", "", "B"));
    view.appended();
    EXPECT_EQ(view.lineCount(), 9);

    view.selectLines(3, 2);
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("ALARMA\nSECTOR Ñ"));

    log.clear();
    view.reload();
    EXPECT_EQ(view.lineCount(), 0);
    EXPECT_TRUE(view.selectedText().isEmpty());
}

// A body longer than the view is wide is seen whole: every row fits the
// width, the rows hold the body's characters in order, and nothing scrolls
// sideways; resizing wraps again.
TEST(SmsLogView, LongLinesWrapToTheWidth) {
    QString body;
    for (int i = 0; body.size() < 290; ++i) body += QStringLiteral("palabra%1 ").arg(i);
    body = QStringLiteral("PRIMERA ") + body + QStringLiteral("ULTIMA");
    ASSERT_GE(body.size(), 300);

    SmsLog log;
    log.append(formatSmsEntry("+54911", "26/12/15", body.toStdString()));
    SmsLogView view(log, nullptr);
    view.reload();
    view.resize(400, 251);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    for (const int width : {400, 250, 600}) {
        SCOPED_TRACE(width);
        view.resize(width, 251);
        const int room = view.viewport()->width();
        const QStringList rows = view.visibleRows();
        for (const QString& row : rows) {
            // Blanks at a row's end may run past the edge, unseen.
            QString seen = row;
            while (seen.endsWith(QLatin1Char(' '))) seen.chop(1);
            EXPECT_LE(view.fontMetrics().horizontalAdvance(seen), room) << row.toStdString();
        }
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (first < 0 && rows[i].startsWith(QStringLiteral("PRIMERA "))) first = i;
            if (rows[i].endsWith(QStringLiteral("ULTIMA"))) last = i;
        }
        ASSERT_GE(first, 0) << "the first word is not on screen: " << rows.join("|").toStdString();
        ASSERT_GE(last, first) << "the last word is not on screen";
        const QStringList bodyRows = rows.mid(first, last - first + 1);
        EXPECT_EQ(bodyRows.join(QString()), body);
        for (const QString& row : bodyRows.mid(1))
            EXPECT_FALSE(row.startsWith(QLatin1Char(' '))) << "broken inside a word: " << row.toStdString();
        EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    }
    // Selecting and copying gives the line, not its rows.
    view.selectLines(2, 2);
    EXPECT_EQ(view.selectedText(), body);
}

// A damaged file can hold a line of tens of megabytes: the view opens at its
// end, showing whole rows.
TEST(SmsLogView, HugeLineIsShownInRows) {
    SmsLog log;
    std::string huge(4 * 1024 * 1024, 'x');
    huge.replace(huge.size() - 3, 3, "FIN");
    log.append(huge);
    SmsLogView view(log, nullptr);
    view.resize(400, 251);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.reload();
    const QStringList rows = view.visibleRows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.last().endsWith(QStringLiteral("FIN")));
    EXPECT_LE(view.fontMetrics().horizontalAdvance(rows.first()), view.viewport()->width());
    EXPECT_GT(view.verticalScrollBar()->maximum(), 1000);
}
