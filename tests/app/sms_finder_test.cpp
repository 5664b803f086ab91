// The search box over the received view, and the export of what it shows.
#include "app/sms_finder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include "inbox/sms_export.h"
#include "platform/text.h"
#include "ui/translations.h"
#include "ui/widgets.h"

using namespace quorvin;

namespace {

// Stands in for the user at the save dialog: it notes what was asked and gives back the answer set
// beforehand. The answer stays in force for later calls until a test changes it, and an empty one
// means cancelled.
struct SavingDialogs final : DialogService {
    void showMessage(QWidget*, const QString&) override {}
    void showError(QWidget*, const QString&) override {}
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(QWidget*, const QString& title, const QString& filter,
                                          const QString& suggested) override {
        asked.push_back(title + " | " + filter + " | " + suggested);
        return answer;
    }
    std::optional<QString> answer;
    QStringList asked;
};

class SmsFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        add("+5491155550100", "ALARMA PUERTA\r\nSECTOR 2");
        // The literal is split because a hex escape takes in every hex digit after it, and the "A"
        // would become part of \xCD. The byte is "Í" in code page 1252, the encoding the log
        // entries are in.
        add("+5491155550123",
            "BATER\xCD"
            "A BAJA");
        add("CENTRAL", "ESTADO OK");
        setDialogService(&dialogs_);
        finder_.resize(600, 300);
        // isVisible is true only when the parents are shown too, so the checks on which view is
        // visible need the finder on screen.
        finder_.show();
    }
    void TearDown() override { setDialogService(nullptr); }
    // Writes to the log only. Once a search is active, a test must call finder_.appended()
    // afterwards for the finder to take the new entry in.
    void add(std::string_view sender, std::string_view body) {
        log_.append(formatSmsEntry(sender, "26/12/15,08:12:40-12", body));
    }

    SmsLog log_;
    SavingDialogs dialogs_;
    std::vector<std::pair<QString, bool>> reports_;
    SmsLogView* all_ = new SmsLogView(log_, nullptr);
    // Declared last, so it is destroyed before the log and the report list that it was given to
    // work with.
    SmsFinder finder_{log_, all_, [this](const QString& line, bool ok) { reports_.emplace_back(line, ok); }};
};

TEST_F(SmsFinderTest, TypingFiltersTheViewAndClearingShowsAllAgain) {
    EXPECT_EQ(finder_.shownView(), all_);
    QTest::keyClicks(finder_.InSearch, "bateria");
    EXPECT_EQ(finder_.shownView(), finder_.matchesView());
    EXPECT_TRUE(finder_.matchesView()->isVisible());
    EXPECT_FALSE(all_->isVisible());
    // The expected text is the log entry as the view holds it: decoded to Unicode, with plain line
    // feeds, and without its last character.
    EXPECT_EQ(finder_.matchesView()->toPlainText(),
              fromCp1252(formatSmsEntry("+5491155550123", "26/12/15,08:12:40-12",
                                        "BATER\xCD"
                                        "A BAJA"))
                  .replace("\r\n", "\n")
                  .chopped(1));
    EXPECT_EQ(finder_.FoundCount->text(), "1 de 3");

    // A message arriving while the box filters is shown when it matches.
    add("+5490000000000",
        "Bater\xED"
        "a al 10%");
    finder_.appended();
    EXPECT_EQ(finder_.matches().size(), 2u);
    EXPECT_EQ(finder_.FoundCount->text(), "2 de 4");

    finder_.InSearch->clear();
    EXPECT_EQ(finder_.shownView(), all_);
    EXPECT_TRUE(all_->isVisible());
    EXPECT_EQ(finder_.FoundCount->text(), "");
}

// Messages arriving while the box filters are searched on their own: what
// is shown after each arrival is what typing the search afresh shows.
TEST_F(SmsFinderTest, ArrivalsWhileFilteringShowWhatASearchAfreshShows) {
    QTest::keyClicks(finder_.InSearch, "bateria");
    // Makes a selection, so that the check after each arrival has something to see disappear.
    finder_.matchesView()->selectAll();
    // The cases build on one another. From 1 match in 3 messages, the totals grow by the arrivals
    // to 4, 5, 7 and 8, and the matches to 2, 2, 3 and 4.
    const struct {
        const char* why;
        std::vector<std::pair<std::string_view, std::string_view>> arriving;
        QString count;
    } cases[] = {
        {"one that matches", {{"+5490000000001", "BATERIA AL 10%"}}, "2 de 4"},
        {"one that does not", {{"+5490000000002", "PUERTA ABIERTA"}}, "2 de 5"},
        {"two, the second matching",
         {{"+5490000000003", "ESTADO OK"},
          {"+5490000000004",
           "Bater\xED"
           "a baja"}},
         "3 de 7"},
        {"a sender that matches", {{"BATERIA-2", "SIN TEXTO"}}, "4 de 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // All of a case's messages go into the log before the single call to appended, which
        // therefore has to pick up more than one new entry.
        for (const auto& [sender, body] : c.arriving) add(sender, body);
        finder_.appended();
        EXPECT_EQ(finder_.FoundCount->text(), c.count);
        EXPECT_EQ(finder_.matchesView()->selectedText(), "") << "the selection goes, as before";
        const std::vector<std::uint32_t> arrived = finder_.matches();
        const QString shown = finder_.matchesView()->toPlainText();
        const QStringList rows = finder_.matchesView()->visibleRows();

        // Emptying the box first drops the matches gathered so far, so the retyped search starts
        // from the whole log. The results to compare were copied above for that reason.
        finder_.InSearch->clear();
        QTest::keyClicks(finder_.InSearch, "bateria");
        EXPECT_EQ(arrived, finder_.matches());
        EXPECT_EQ(shown, finder_.matchesView()->toPlainText());
        EXPECT_EQ(rows, finder_.matchesView()->visibleRows()) << "the newest match in view";
        finder_.matchesView()->selectAll();
    }
}

TEST_F(SmsFinderTest, ExportWritesWhatIsShown) {
    QTemporaryDir dir;
    dialogs_.answer = dir.filePath("alarmas.csv");
    finder_.InSearch->setText("+549");
    finder_.BExport->click();
    ASSERT_EQ(dialogs_.asked.size(), 1u);
    EXPECT_TRUE(dialogs_.asked[0].startsWith("Exportar mensajes | Archivos CSV (*.csv) | sms-"))
        << dialogs_.asked[0].toStdString();
    QFile file(*dialogs_.answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // The first message has a line break inside its body, "PUERTA\r\nSECTOR". A count of 3 and not
    // 4 shows that this break is not written as CRLF in the file.
    EXPECT_EQ(csv.count("\r\n"), 3) << "a header and two messages";
    EXPECT_TRUE(csv.contains("BATERÍA BAJA"));
    EXPECT_FALSE(csv.contains("CENTRAL"));
    ASSERT_EQ(reports_.size(), 1u);
    // The number at the end counts the messages exported, without the header line.
    EXPECT_EQ(reports_[0],
              std::make_pair(QString("Mensajes exportados a " + *dialogs_.answer + ": 2"), true));

    dialogs_.answer.reset();  // cancelled: nothing written, nothing said
    finder_.BExport->click();
    EXPECT_EQ(reports_.size(), 1u);

    // The folder does not exist, so the file cannot be opened. The failure must reach the report
    // callback with false.
    dialogs_.answer = dir.filePath("no/such/folder/x.csv");
    finder_.BExport->click();
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_FALSE(reports_[1].second);
    EXPECT_TRUE(reports_[1].first.startsWith("No se pudo exportar a ")) << reports_[1].first.toStdString();
}

// The save dialog the program shows: Qt's own, in Spanish, answered here.
TEST(SmsExportDialog, IsSpanish) {
    QTranslator* translator = installQtSpanish();
    ASSERT_NE(translator, nullptr) << "Qt's translations are missing: install qt6-translations-l10n";
    QString title, accept;
    // chooseSaveFile blocks until its dialog closes, so the checks are queued beforehand and run
    // inside the dialog's own event loop. The captured locals are still alive then.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            accept = buttons->button(QDialogButtonBox::Save) ? buttons->button(QDialogButtonBox::Save)->text()
                                                             : buttons->buttons().value(0)->text();
        // Closes the dialog as a cancel would, which lets the blocked call return, with nullopt.
        dialog->reject();
    });
    EXPECT_EQ(dialogs().chooseSaveFile(nullptr, "Exportar mensajes", "Archivos CSV (*.csv)", "sms.csv"),
              std::nullopt);
    EXPECT_EQ(title, "Exportar mensajes");
    EXPECT_EQ(accept, "&Guardar");
    // The translator is installed for the whole application, so it is taken out again to keep
    // Spanish from reaching tests that run later in the same process.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
