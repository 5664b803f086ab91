// The "Enviados" pane over a book of sent messages: rows newest first with
// their outcome, the mark of a message waiting too long, the search and the
// CSV export; and on the main window against the simulated modem.
#include "app/sent_list_view.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "panel/send_cmd_form.h"
#include "settings/registry.h"
#include "tests/support/window_fixture.h"
#include "ui/widgets.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

// Base of every time in the fixture, in seconds. Sends and reports are placed at offsets from it,
// so a row's age is simple arithmetic against now_.
constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kOverdue = 30 * 60;

// Both time stamps are the same for every report. The tests expect the time handed to recordReport
// in the delivered column, so these stamps must not be what the pane shows there.
SmsStatusReport reportFor(int reference, const char* recipient, int status) {
    return {reference, QString::fromUtf8(recipient), "26/12/15,10:30:00+04", "26/12/15,10:30:05+04", status};
}

class SentListTest : public ::testing::Test {
protected:
    // The book ends up with one case of each kind: message 12 settled, the two-part message 13/14
    // with one part delivered, message 15 without a report, and report 99, whose reference no
    // message has. Changing a reference or an offset here shifts the row numbers that the tests
    // below rely on.
    void SetUp() override {
        send(kStart, "+34600111222", "bomba 4 parada, acuda", {12});
        send(kStart + 60, "+34600333444", "Depósito al 10%", {13, 14});
        send(kStart + 120, "=600555666", "=HYPERLINK(\"x\")", {15});
        std::string error;
        book_.recordReport(reportFor(12, "600111222", 0x00), kStart + 300, error);
        book_.recordReport(reportFor(13, "+34600333444", 0x00), kStart + 310, error);
        book_.recordReport(reportFor(14, "+34600333444", 0x21), kStart + 320, error);
        book_.recordReport(reportFor(99, "+34699999999", 0x46), kStart + 330, error);
        setDialogService(&dialogs_);
        view_.refreshIfDue();
    }
    // dialogs_ is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    void TearDown() override { setDialogService(nullptr); }
    // One reference for each part of the message. ASSERT_TRUE leaves only this helper when it
    // fails; the calling test goes on.
    void send(std::int64_t at, const char* number, const char* text, std::vector<int> references) {
        SentMessage message;
        message.sentAt = at;
        message.number = number;
        message.text = text;
        message.references = std::move(references);
        std::string error;
        ASSERT_TRUE(book_.recordSend(message, error));
    }
    // The item is used without a null check, so the row must exist. Tests check rowCount first or
    // loop up to it.
    QString cell(int row, int column) const { return view_.Table->item(row, column)->text(); }

    DeliveryBook book_{""};
    // The pane's clock. The view's lambda reads it at each call, so assigning to it moves time
    // without waiting. At the start the oldest unsettled message is 340 seconds old, far below the
    // 1800 of kOverdue.
    std::int64_t now_ = kStart + 400;
    FakeDialogs dialogs_;
    std::vector<std::pair<QString, bool>> reports_;
    // Declared last so that it is built after, and destroyed before, the book, clock and report
    // list that its arguments refer to.
    SentListView view_{book_, [] { return std::string("COM3"); }, [this] { return now_; }, kOverdue,
                       [this](const QString& line, bool ok) { reports_.emplace_back(line, ok); }};
};

TEST_F(SentListTest, RowsShowEachOutcomeNewestFirst) {
    struct Row {
        const char* why;
        const char* number;
        const char* statusStart;
        bool delivered;
    };
    // In the order of the table. The stray report stands first because it came at kStart + 330,
    // later than the last send at kStart + 120.
    const Row want[] = {
        {"a report that matched nothing is shown, never dropped", "+34699999999", "informe sin mensaje",
         false},
        {"no report yet", "=600555666", "esperando informe", false},
        {"one part delivered, the other pending: pending", "+34600333444", "pendiente", false},
        {"delivered by a report giving the number without its prefix", "+34600111222", "entregado", true},
    };
    ASSERT_EQ(view_.Table->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(want[r].why);
        EXPECT_EQ(cell(r, SentListView::ColNumber), QString::fromUtf8(want[r].number));
        EXPECT_TRUE(cell(r, SentListView::ColStatus).startsWith(QString::fromUtf8(want[r].statusStart)))
            << cell(r, SentListView::ColStatus).toStdString();
        EXPECT_EQ(cell(r, SentListView::ColModem), "COM3");
        // The delivered time is filled only when the whole message is delivered. The two-part
        // message leaves it empty even though part 13 has arrived.
        EXPECT_EQ(cell(r, SentListView::ColDelivered).isEmpty(), !want[r].delivered);
    }
    // The time the report was recorded, while the time column keeps the time of sending.
    EXPECT_EQ(cell(3, SentListView::ColDelivered), shownTime(kStart + 300));
    EXPECT_EQ(cell(3, SentListView::ColTime), shownTime(kStart));
    EXPECT_EQ(view_.Table->item(0, SentListView::ColStatus)->foreground().color(),
              SentListView::failedText());
}

// Nothing is marked before the chosen time; at it, the unsettled messages
// are, and the delivered one never is.
TEST_F(SentListTest, AMessageWaitingPastTheChosenTimeIsMarked) {
    for (int r = 0; r < view_.Table->rowCount(); ++r)
        EXPECT_NE(view_.Table->item(r, 0)->background().color(), SentListView::overdueBackground()) << r;
    // The second message was sent at kStart + 60, so it has now waited exactly 1800 seconds, which
    // already counts as overdue. The third has waited 1740.
    now_ = kStart + kOverdue + 60;  // the second message is due, the third not yet
    // Nothing in the book has changed since the last refresh. The passing of time alone must be
    // enough for the rows to be redrawn.
    view_.refreshIfDue();
    ASSERT_EQ(view_.Table->rowCount(), 4);
    // Row 2 is the two-part message. Row 3 is older, at 1860 seconds, but delivered, and row 0 is
    // a report with no message to wait for.
    const bool marked[] = {false, false, true, false};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(view_.Table->item(r, 0)->background().color() == SentListView::overdueBackground(),
                  marked[r])
            << r;
    EXPECT_TRUE(cell(2, SentListView::ColStatus).contains("sin entregar tras 30 min"));
    now_ = kStart + 120 + kOverdue;
    view_.refreshIfDue();
    EXPECT_EQ(view_.Table->item(1, 0)->background().color(), SentListView::overdueBackground());

    // The report that settles it lifts the mark.
    std::string error;
    // The report gives the number without the leading "=" that the message was stored with, and
    // still settles it. The row stays at index 1, since rows are ordered by sending time and not
    // by report time.
    book_.recordReport(reportFor(15, "600555666", 0x00), now_, error);
    view_.refreshIfDue();
    EXPECT_NE(view_.Table->item(1, 0)->background().color(), SentListView::overdueBackground());
    EXPECT_TRUE(cell(1, SentListView::ColStatus).startsWith("entregado"));
}

TEST_F(SentListTest, SearchFindsNumberOrTextIgnoringCaseAndAccents) {
    struct Case {
        const char* query;
        std::vector<QString> numbers;
    };
    // Each query replaces the one before in the same box, and the rows must follow without a call
    // to refreshIfDue. The empty query at the end brings back all four rows.
    const Case cases[] = {
        {"deposito", {"+34600333444"}},
        {"BOMBA", {"+34600111222"}},
        {"600", {"=600555666", "+34600333444", "+34600111222"}},
        {"nada de esto", {}},
        {"", {"+34699999999", "=600555666", "+34600333444", "+34600111222"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        view_.InSearch->setText(QString::fromUtf8(c.query));
        std::vector<QString> shown;
        for (int r = 0; r < view_.Table->rowCount(); ++r) shown.push_back(cell(r, SentListView::ColNumber));
        EXPECT_EQ(shown, c.numbers);
    }
    // A new message keeps the filter.
    view_.InSearch->setText("acuda");
    // The new message makes five rows in all, the stray report included. Two of them contain
    // "acuda": this one and the first message.
    send(kStart + 500, "+34600777888", "otra vez: acuda", {16});
    view_.refreshIfDue();
    EXPECT_EQ(view_.Table->rowCount(), 2);
    EXPECT_EQ(view_.FoundCount->text(), "2 de 5");
}

TEST_F(SentListTest, ExportWritesTheRowsShownAsSafeCsv) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/enviados.csv";
    // Leaves only the third message, whose number and text both begin with "=".
    view_.InSearch->setText("600555");
    dialogs_.saveFiles.push_back(path);
    view_.BExport->click();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file opens with the UTF-8 byte order mark and ends its lines with CRLF. A cell beginning
    // with "=" gets an apostrophe in front, so that a spreadsheet takes it as text and not as a
    // formula, and quotes inside a cell are doubled: "x" becomes ""x"". The last cell is empty
    // because nothing was delivered.
    const std::string want =
        "\xEF\xBB\xBF\"Hora\",\"Número\",\"Texto\",\"Módem\",\"Estado\",\"Entregado\"\r\n\"" +
        shownTime(kStart + 120).toStdString() +
        "\",\"'=600555666\",\"'=HYPERLINK(\"\"x\"\")\",\"COM3\",\"esperando informe\",\"\"\r\n";
    EXPECT_EQ(file.readAll().toStdString(), want);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].second);
    EXPECT_TRUE(dialogs_.saveSuggestions.at(0).startsWith("enviados-"));

    // A cancelled dialog writes nothing; a failed write is told.
    view_.BExport->click();
    EXPECT_EQ(reports_.size(), 1u);
    dialogs_.saveFiles.push_back(dir.path() + "/no/such/folder/x.csv");
    view_.BExport->click();
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_FALSE(reports_[1].second);
    EXPECT_TRUE(reports_[1].first.startsWith("No se pudo exportar")) << reports_[1].first.toStdString();
}

// The size passed counts the closing null, as REG_SZ data does. The tests call this before
// createForm, so that the window is built with the setting in place.
void writeSetting(const char* section, const char* name, const std::string& value) {
    ASSERT_TRUE(
        appRegWriteValue(section, name, value.c_str(), static_cast<uint32_t>(value.size() + 1), REG_SZ));
}

class SentListWindow : public WindowFixture {};

// Without the setting the window is as it always was.
TEST_F(SentListWindow, NoPaneWithoutStatusReports) {
    createForm();
    EXPECT_EQ(form_->SentList1, nullptr);
    EXPECT_EQ(form_->ListTabs, nullptr);
    // Without tabs the finder sits directly in the splitter, with no tab widget around it.
    EXPECT_EQ(form_->MemoSplitter->widget(1), form_->SmsFinder1);
}

// A message sent from the desk shows up waiting, then delivered once the
// simulated modem's report comes, and exports.
TEST_F(SentListWindow, ASentMessageIsShownWithItsReport) {
    writeSetting("MODEM", "StatusReports", "Always");
    writeSetting("MODEM", "Format", "PDU");
    modem_.setTextMode(false);
    modem_.setReportPlan(modemsim::ReportPlan{modemsim::ReportPlan::Outcome::Delivered, 50});
    createForm();
    ASSERT_NE(form_->SentList1, nullptr);
    EXPECT_EQ(form_->ListTabs->tabText(1), "Enviados");
    form_->timerProc1000Timer();  // the modem is set up for reports
    ASSERT_TRUE(form_->station().sendMessage("+34600111222", QString::fromUtf8("bomba 4 parada, acuda")));
    SentListView& list = *form_->SentList1;
    list.refreshIfDue();
    ASSERT_EQ(list.Table->rowCount(), 1);
    EXPECT_EQ(list.Table->item(0, SentListView::ColText)->text(), "bomba 4 parada, acuda");
    EXPECT_EQ(list.Table->item(0, SentListView::ColModem)->text(), "COM1");
    // Runs the event loop for up to 10 seconds so the simulated modem can answer. The condition
    // itself drives the window's timer and the refresh, because the test does not rely on either
    // happening on its own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form_->timerProc1000Timer();
            list.refreshIfDue();
            return list.Table->item(0, SentListView::ColStatus)->text().startsWith("entregado");
        },
        10000));
    EXPECT_FALSE(list.Table->item(0, SentListView::ColDelivered)->text().isEmpty());

    const QString path = dir_.path() + "/enviados.csv";
    dialogs_.saveFiles.push_back(path);
    list.BExport->click();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the fixed part of the row is compared, since the times depend on when the test runs.
    EXPECT_TRUE(file.readAll().contains("\"bomba 4 parada, acuda\",\"COM1\",\"entregado"));
    EXPECT_TRUE(trafficLines().filter("Mensajes enviados exportados").size() == 1);
}

// A preset sent from the command panel asks too, in text mode through
// AT+CSMP, and shows up in the list.
TEST_F(SentListWindow, APanelMessageAsksAndIsListed) {
    writeSetting("MODEM", "StatusReports", "Always");
    // Gives the panel's first button the text "ESTADO", which the last check expects as the
    // message sent. It has to be written before the panel is created.
    writeFile(programDir() + "/command.txt", "[COMANDOS]\nCMD1=ESTADO\n");
    modem_.setReportPlan(modemsim::ReportPlan{modemsim::ReportPlan::Outcome::Failed, 20});
    createForm();
    form_->timerProc1000Timer();
    std::unique_ptr<TFormSendCmd> panel(form_->createCommandPanel());
    panel->InSmsNum->setText("5550100");
    panel->BCmd1->click();
    const Commands sent = commands();
    // The first value is 17 + 32, and the 32 is the bit that requests a status report.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+CSMP=49,167,0,0"), sent.end());
    SentListView& list = *form_->SentList1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form_->timerProc1000Timer();
            list.refreshIfDue();
            // The count is tested first because no row is certain to exist yet; item(0, ...) would
            // be null on an empty table.
            return list.Table->rowCount() == 1 &&
                   list.Table->item(0, SentListView::ColStatus)->text().startsWith("fallido");
        },
        10000));
    EXPECT_EQ(list.Table->item(0, SentListView::ColNumber)->text(), "5550100");
    EXPECT_EQ(list.Table->item(0, SentListView::ColText)->text(), "ESTADO");
}

}  // namespace
