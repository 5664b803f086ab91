// The "Enviados" pane: the sent messages that asked for a status report, from
// the station's book, in a table (time, number, text, modem, status, when
// delivered), newest first, with the received view's search box and
// "Exportar". A message still waiting after the operator's time is marked.
// It only displays: once a second it looks whether the book changed or a
// message became overdue, and shows the book again then.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sent_rows.h"
#include "outbox/delivery_book.h"

class SentListView final : public QWidget {
    Q_OBJECT
public:
    enum Column { ColTime, ColNumber, ColText, ColModem, ColStatus, ColDelivered, ColumnCount };

    // `modem` names the station's modem; `now` gives seconds since the epoch;
    // `report` gets a line for the traffic log after an export.
    SentListView(const quorvin::DeliveryBook& book, std::function<std::string()> modem,
                 std::function<std::int64_t()> now, std::int64_t overdueSeconds,
                 std::function<void(const QString& line, bool ok)> report, QWidget* parent = nullptr);

    QLineEdit* InSearch;
    QLabel* FoundCount;
    QPushButton* BExport;
    QTableWidget* Table;

    // Shows the book as it is now.
    void refresh();
    // Shows it again only when it changed or a message became overdue.
    void refreshIfDue();
    // "Exportar": asks for a file and writes the rows shown.
    void exportShown();

    const std::vector<quorvin::SentRow>& rows() const { return rows_; }
    // The rows shown (indices into rows()), in order.
    const std::vector<std::size_t>& shown() const { return shown_; }

    // How a row is marked: an overdue one's background, a failed one's text.
    static QColor overdueBackground() { return {255, 214, 214}; }
    static QColor failedText() { return {176, 0, 0}; }

private:
    void refilter();

    const quorvin::DeliveryBook& book_;
    std::function<std::string()> modem_;
    std::function<std::int64_t()> now_;
    std::int64_t overdueSeconds_;
    std::function<void(const QString&, bool)> report_;
    std::vector<quorvin::SentRow> rows_;
    std::vector<std::size_t> shown_;
    std::uint64_t shownRevision_ = 0;
    std::optional<std::int64_t> nextOverdue_;
    std::string shownModem_;
    QTimer* tick_;
};
