/*
 * Turns the delivery book into display rows, and searches and exports them. sentRows() merges sent
 * messages with unmatched reports and sorts them; findSentRows() returns indices into that vector,
 * which sentCsv() takes with the same vector. Nothing is cached here: overdue marks hold for the
 * `now` passed in, and nextOverdue() tells the caller when they next change.
 */
#include "app/sent_rows.h"

#include <QDateTime>
#include <algorithm>

#include "inbox/pdu_settings.h"
#include "inbox/sms_export.h"
#include "inbox/sms_search.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {
namespace {

QString statusOf(const SentMessage& message, SentState state) {
    switch (state) {
        case SentState::Waiting:
            return QStringLiteral("esperando informe");
        case SentState::Pending:
            // The newest report of a part the network still tries.
            for (auto part = message.parts.rbegin(); part != message.parts.rend(); ++part)
                if (*part && deliveryStateOf((*part)->status) == DeliveryState::Pending)
                    return deliveryStatusText((*part)->status);
            // Reached when no stored part report counts as pending, so there is no status text to
            // quote.
            return QStringLiteral("pendiente");
        case SentState::Delivered:
        case SentState::Failed:
            // outcome() is dereferenced unchecked, so both settled states rely on the message
            // having one.
            return deliveryStatusText(message.outcome()->status);
    }
    return {};
}

SentState stateOfReport(int status) {
    switch (deliveryStateOf(status)) {
        case DeliveryState::Delivered:
            return SentState::Delivered;
        case DeliveryState::Pending:
            return SentState::Pending;
        case DeliveryState::Failed:
            return SentState::Failed;
    }
    return SentState::Waiting;
}

// Settled rows are never overdue, a failed one included.
bool settled(SentState state) { return state == SentState::Delivered || state == SentState::Failed; }

// What a row is searched in: its number and text, folded as the received log is.
std::string foldedRow(const SentRow& row) {
    // The separator keeps a match from running out of the number into the text: a number ending in
    // 12 before a text starting with 34 is not found by 1234.
    return foldForSearch(toCp1252Visible(QString::fromStdString(row.number))) + '\x01' +
           foldForSearch(toCp1252Visible(QString::fromStdString(row.text)));
}

}  // namespace

std::int64_t overdueSecondsFromStore() {
    const std::int32_t minutes = appRegReadDword(kModemSection, "ReportOverdueMinutes");
    // Widened before multiplying, so a large stored value cannot overflow 32 bits. 45 minutes give
    // 2700 seconds.
    return std::int64_t{minutes > 0 ? minutes : kDefaultOverdueMinutes} * 60;
}

std::vector<SentRow> sentRows(const DeliveryBook& book, const std::string& modem, std::int64_t now,
                              std::int64_t overdueSeconds) {
    std::vector<SentRow> rows;
    rows.reserve(book.messages().size() + book.unmatched().size());
    for (const SentMessage& message : book.messages()) {
        SentRow row;
        row.sentAt = message.sentAt;
        row.number = message.number;
        row.text = message.text;
        row.modem = modem;
        row.state = message.state();
        row.status = statusOf(message, row.state);
        if (row.state == SentState::Delivered) row.deliveredAt = message.outcome()->receivedAt;
        // The limit itself counts as overdue, matching nextOverdue(). Sent at 1000 with a limit of
        // 1800, a message is marked from 2800 on; at 2860 the status says 31 min, since 1860 / 60
        // is cut to whole minutes.
        row.overdue = !settled(row.state) && now - message.sentAt >= overdueSeconds;
        if (row.overdue)
            row.status += QStringLiteral("; sin entregar tras %1 min").arg((now - message.sentAt) / 60);
        rows.push_back(std::move(row));
    }
    for (const UnmatchedReport& kept : book.unmatched()) {
        SentRow row;
        // The arrival time stands in for the unknown sending time, giving the row a place in the
        // sort. Such rows keep deliveredAt empty and overdue false, even when the report says
        // delivered.
        row.sentAt = kept.receivedAt;
        row.number = kept.report.recipient.toStdString();
        row.modem = modem;
        row.state = stateOfReport(kept.report.status);
        row.status = QString::fromUtf8("informe sin mensaje enviado (referencia %1): %2")
                         .arg(kept.report.reference)
                         .arg(deliveryStatusText(kept.report.status));
        row.unmatched = true;
        rows.push_back(std::move(row));
    }
    // Newest first; the book's order among equal times.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SentRow& a, const SentRow& b) { return a.sentAt > b.sentAt; });
    return rows;
}

std::optional<std::int64_t> nextOverdue(const DeliveryBook& book, std::int64_t now,
                                        std::int64_t overdueSeconds) {
    std::optional<std::int64_t> next;
    for (const SentMessage& message : book.messages()) {
        const std::int64_t due = message.sentAt + overdueSeconds;
        // Deadlines at or before `now` are skipped because sentRows() has already marked them.
        // With deadlines 2800 and 3100, the result is 2800 at 2799 and 3100 at 2800.
        if (due > now && !settled(message.state()) && (!next || due < *next)) next = due;
    }
    return next;
}

std::vector<std::size_t> findSentRows(const std::vector<SentRow>& rows, const QString& query) {
    std::vector<std::size_t> found;
    const std::optional<std::string> folded = foldQuery(query);
    // No folded query finds nothing, whereas an empty one matches every row.
    if (!folded) return found;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (folded->empty() || foldedRow(rows[i]).find(*folded) != std::string::npos) found.push_back(i);
    return found;
}

QString shownTime(std::int64_t secondsSinceEpoch) {
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::string sentCsv(const std::vector<SentRow>& rows, const std::vector<std::size_t>& shown) {
    std::string csv = csvStart({"Hora", "Número", "Texto", "Módem", "Estado", "Entregado"});
    // Follows the order of `shown`, whose indices must come from this same `rows`; they are not
    // range-checked.
    for (const std::size_t i : shown) {
        const SentRow& row = rows[i];
        csv += csvRow({shownTime(row.sentAt).toStdString(), row.number, row.text, row.modem,
                       row.status.toStdString(),
                       row.deliveredAt ? shownTime(*row.deliveredAt).toStdString() : std::string()});
    }
    return csv;
}

}  // namespace quorvin
