/*
 * Shows the delivery book as a table that can be searched and exported. Data passes through two
 * stages: refresh() turns the book into rows_, and refilter() picks from them the indices in
 * shown_ and fills the table. Typing repeats only the second stage, while a one-second timer
 * repeats both when something has changed. The export uses the same rows_ and shown_, so the file
 * follows the current search.
 */
#include "app/sent_list_view.h"

#include <QDate>
#include <QDir>
#include <QHeaderView>

#include "app/search_bar.h"
#include "inbox/sms_export.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

using namespace quorvin;

// The book is kept by reference and must outlive the view. The search field, count label and table
// have to exist before the closing refresh(), which reads and fills them.
SentListView::SentListView(const DeliveryBook& book, std::function<std::string()> modem,
                           std::function<std::int64_t()> now, std::int64_t overdueSeconds,
                           std::function<void(const QString&, bool)> report, QWidget* parent)
    : QWidget(parent),
      book_(book),
      modem_(std::move(modem)),
      now_(std::move(now)),
      overdueSeconds_(overdueSeconds),
      report_(std::move(report)) {
    const SearchBar bar = makeSearchBar(this, QString::fromUtf8("número o texto"));
    InSearch = bar.input;
    FoundCount = bar.count;
    BExport = bar.exportButton;

    Table = new QTableWidget(0, ColumnCount, this);
    Table->setFont(uiFont());
    Table->setHorizontalHeaderLabels({QStringLiteral("Hora"), QString::fromUtf8("Número"),
                                      QStringLiteral("Texto"), QString::fromUtf8("Módem"),
                                      QStringLiteral("Estado"), QStringLiteral("Entregado")});
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setSectionResizeMode(ColText, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(ColStatus, QHeaderView::Stretch);

    layOutUnderSearchBar(this, bar, {Table});

    connect(InSearch, &QLineEdit::textChanged, this, [this] { guarded(this, [this] { refilter(); }); });
    connect(BExport, &QPushButton::clicked, this, [this] { guarded(this, [this] { exportShown(); }); });
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { guarded(this, [this] { refreshIfDue(); }); });
    tick_->start();
    refresh();
}

void SentListView::refreshIfDue() {
    // Besides a new book revision, a changed modem name or the passing of a deadline alters the
    // rows. With a limit of 1800 s, a message sent at 1000 triggers a refresh at 2800;
    // nextOverdue_ then moves to a later deadline or empties, so the same message does not trigger
    // again each second.
    if (book_.revision() != shownRevision_ || modem_() != shownModem_ ||
        (nextOverdue_ && now_() >= *nextOverdue_))
        refresh();
}

void SentListView::refresh() {
    // One clock reading serves both calls below, so no message can become overdue between the
    // marks and the next deadline.
    const std::int64_t now = now_();
    shownRevision_ = book_.revision();
    shownModem_ = modem_();
    nextOverdue_ = nextOverdue(book_, now, overdueSeconds_);
    // This leaves the indices in shown_ stale until refilter() rebuilds them, so the two calls
    // belong together.
    rows_ = sentRows(book_, shownModem_, now, overdueSeconds_);
    refilter();
}

void SentListView::refilter() {
    const QString query = InSearch->text();
    shown_ = findSentRows(rows_, query);
    Table->setRowCount(static_cast<int>(shown_.size()));
    for (int r = 0; r < static_cast<int>(shown_.size()); ++r) {
        const SentRow& sent = rows_[shown_[static_cast<std::size_t>(r)]];
        const QString cells[ColumnCount] = {
            shownTime(sent.sentAt),
            QString::fromStdString(sent.number),
            QString::fromStdString(sent.text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
            QString::fromStdString(sent.modem),
            sent.status,
            sent.deliveredAt ? shownTime(*sent.deliveredAt) : QString(),
        };
        // Each cell gets a new item, which the table owns and which replaces the old one; a colour
        // from the row's earlier content therefore cannot linger.
        for (int c = 0; c < ColumnCount; ++c) {
            // Plain text items: what came from outside is never read as markup.
            auto* item = new QTableWidgetItem(cells[c]);
            // The tooltip is made rich text on purpose, so that it shows the text verbatim.
            if (c == ColText || c == ColStatus)
                item->setToolTip(
                    QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(cells[c].toHtmlEscaped()));
            if (sent.overdue) item->setBackground(overdueBackground());
            if (sent.state == SentState::Failed) item->setForeground(failedText());
            Table->setItem(r, c, item);
        }
    }
    if (query.isEmpty())
        FoundCount->clear();
    else
        FoundCount->setText(QStringLiteral("%1 de %2").arg(shown_.size()).arg(rows_.size()));
}

void SentListView::exportShown() {
    const QString suggested =
        QStringLiteral("enviados-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const std::optional<QString> path =
        dialogs().chooseSaveFile(this, QStringLiteral("Exportar mensajes enviados"),
                                 QStringLiteral("Archivos CSV (*.csv)"), suggested);
    // No path means that no file was chosen: nothing is written or reported.
    if (!path) return;
    QString error;
    if (!writeCsvFile(*path, sentCsv(rows_, shown_), &error)) {
        report_(error, false);
        return;
    }
    report_(QStringLiteral("Mensajes enviados exportados a %1: %2")
                .arg(QDir::toNativeSeparators(*path))
                .arg(shown_.size()),
            true);
}
