// The lower log view shows the log's lines straight from its bytes.
#include "app/sms_log_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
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
    EXPECT_EQ(view.model()->rowCount(), 9);

    view.selectionModel()->select(view.model()->index(3, 0), QItemSelectionModel::Select);
    view.selectionModel()->select(view.model()->index(2, 0), QItemSelectionModel::Select);
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("ALARMA\nSECTOR Ñ"));

    log.clear();
    view.reload();
    EXPECT_EQ(view.model()->rowCount(), 0);
}
