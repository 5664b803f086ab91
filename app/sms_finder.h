// The received view with a search box above it: as the operator types, the
// view shows only the messages whose sender or text holds what was typed
// (case and accents ignored); an empty box shows the whole log. "Exportar"
// writes the messages shown as CSV, to a file chosen in a save dialog.
//
// The search index is built at the first search (a log of a million entries
// takes about a second) and kept up as messages arrive.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/sms_log_view.h"
#include "inbox/sms_log.h"
#include "inbox/sms_search.h"

class SmsFinder final : public QWidget {
    Q_OBJECT
public:
    // Shows `allView` (the log's own view, which this pane takes in) below the
    // search box. `report` gets a line for the traffic log after an export:
    // where it went (`ok`), or why it failed.
    SmsFinder(const quorvin::SmsLog& log, SmsLogView* allView,
              std::function<void(const QString& line, bool ok)> report, QWidget* parent = nullptr);

    QLineEdit* InSearch;
    QLabel* FoundCount;
    QPushButton* BExport;
    SmsLogView* allView() const { return allView_; }
    SmsLogView* matchesView() const { return matchesView_; }
    // The view on screen now.
    SmsLogView* shownView() const;

    // The log grew, or was loaded or cleared.
    void appended();
    void reloaded();

    // The entries shown (indices into the search), in order.
    const std::vector<std::uint32_t>& matches() const { return matches_; }
    // "Exportar": asks for a file and writes the messages shown.
    void exportShown();

private:
    void refilter();
    void ensureIndexed();

    const quorvin::SmsLog& log_;
    SmsLogView* allView_;
    quorvin::SmsLog matchesLog_;  // the matching entries, for their view
    SmsLogView* matchesView_;
    quorvin::SmsSearch search_;
    bool indexed_ = false;
    std::vector<std::uint32_t> matches_;
    std::function<void(const QString&, bool)> report_;
};
