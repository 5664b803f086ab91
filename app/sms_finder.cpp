/*
 * Keeps a filtered copy of the log in step with the search box. A change of the text runs
 * refilter(), which searches the index, notes the hits in matches_ and copies their entries into
 * matchesLog_, the log behind matchesView_. Once the index exists, it follows the log only through
 * appended() and reloaded(), so one of them must be called after the log changes. matches_ and
 * matchesLog_ change together, and the view is told afterwards.
 */
#include "app/sms_finder.h"

#include <QDate>
#include <QDir>

#include "app/search_bar.h"
#include "inbox/sms_export.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

using namespace quorvin;

SmsFinder::SmsFinder(const SmsLog& log, SmsLogView* allView, std::function<void(const QString&, bool)> report,
                     QWidget* parent)
    : QWidget(parent), log_(log), allView_(allView), search_(log.text()), report_(std::move(report)) {
    const SearchBar bar = makeSearchBar(this, QStringLiteral("remitente o texto"));
    InSearch = bar.input;
    FoundCount = bar.count;
    BExport = bar.exportButton;

    matchesView_ = new SmsLogView(matchesLog_, this);
    matchesView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    matchesView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    matchesView_->hide();

    layOutUnderSearchBar(this, bar, {allView_, matchesView_});

    connect(InSearch, &QLineEdit::textChanged, this, [this] { guarded(this, [this] { refilter(); }); });
    connect(BExport, &QPushButton::clicked, this, [this] { guarded(this, [this] { exportShown(); }); });
}

SmsLogView* SmsFinder::shownView() const { return InSearch->text().isEmpty() ? allView_ : matchesView_; }

// Does its work once: from then on appended() extends the index and reloaded() rebuilds it, so
// indexed_ is not cleared again.
void SmsFinder::ensureIndexed() {
    if (indexed_) return;
    search_.reset();
    indexed_ = true;
}

void SmsFinder::appended() {
    if (!indexed_) {
        if (!InSearch->text().isEmpty()) refilter();
        return;
    }
    // extend() takes the last entry known so far again, as it may have grown.
    // Whole entries are appended, so it ends where it ended and only the
    // entries after it are new: they alone are searched and added to what
    // is shown, so a message costs the same whatever the size of the log.
    const std::size_t known = search_.entryCount();
    const std::size_t lastEnd = known > 0 ? search_.entry(known - 1).end : 0;
    search_.extend();
    const QString query = InSearch->text();
    if (query.isEmpty()) return;
    // Adding only the new entries is right only if the old ones stand as they were. Say 5 were
    // known and the last ended at 400: if it now ends at 460, it may match where it did not
    // before, so everything is searched again. The count is compared first, as entry(known - 1)
    // must still exist.
    if (known == 0 || search_.entryCount() < known || search_.entry(known - 1).end != lastEnd) {
        refilter();
        return;
    }
    for (const std::uint32_t i : search_.find(query, known)) {
        matches_.push_back(i);
        matchesLog_.append(search_.entryText(i));
    }
    // What showing the matches afresh did: no line selected, the newest in view.
    matchesView_->clearSelection();
    matchesView_->appended();
    // The total grows even when no new entry matches: 3 of 120 becomes 3 of 121.
    FoundCount->setText(QStringLiteral("%1 de %2").arg(matches_.size()).arg(search_.entryCount()));
}

void SmsFinder::reloaded() {
    if (indexed_) search_.reset();
    if (!InSearch->text().isEmpty()) refilter();
}

void SmsFinder::refilter() {
    const QString query = InSearch->text();
    if (query.isEmpty()) {
        matches_.clear();
        matchesLog_.clear();
        // The view holds offsets into the log just emptied, so it has to index again.
        matchesView_->reload();
        matchesView_->hide();
        allView_->show();
        FoundCount->clear();
        return;
    }
    ensureIndexed();
    matches_ = search_.find(query);
    matchesLog_.clear();
    for (const std::uint32_t i : matches_) matchesLog_.append(search_.entryText(i));
    matchesView_->reload();
    allView_->hide();
    matchesView_->show();
    FoundCount->setText(QStringLiteral("%1 de %2").arg(matches_.size()).arg(search_.entryCount()));
}

void SmsFinder::exportShown() {
    ensureIndexed();
    // With the box empty matches_ is empty too, so the list comes from the search. It is a copy:
    // matches added while the dialog is open do not change it.
    const std::vector<std::uint32_t> entries =
        InSearch->text().isEmpty() ? search_.find(QString()) : matches_;
    const QString suggested =
        QStringLiteral("sms-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const std::optional<QString> path = dialogs().chooseSaveFile(
        this, QStringLiteral("Exportar mensajes"), QStringLiteral("Archivos CSV (*.csv)"), suggested);
    if (!path) return;
    QString error;
    if (!exportSmsCsv(*path, search_, entries, &error)) {
        report_(error, false);
        return;
    }
    report_(QStringLiteral("Mensajes exportados a %1: %2")
                .arg(QDir::toNativeSeparators(*path))
                .arg(entries.size()),
            true);
}
