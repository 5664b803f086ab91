// The desk's list of sent messages ("Enviados"), made from the book of sent
// messages: one row per message that asked for a status report (time, number,
// text, modem, status, when it was delivered) and one per report that matched
// no message, newest first. A message still waiting after the time the
// operator chose (MODEM\ReportOverdueMinutes, 30 when unset) is marked.
// Found and exported like the received messages: the same folding of case
// and accents, the same CSV.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outbox/delivery_book.h"

namespace quorvin {

struct SentRow {
    std::int64_t sentAt = 0;  // for a report that matched nothing: when it came
    std::string number;       // UTF-8
    std::string text;         // UTF-8; empty for a report that matched nothing
    std::string modem;
    SentState state = SentState::Waiting;
    QString status;                           // in Spanish words
    std::optional<std::int64_t> deliveredAt;  // when the report that settled it came
    bool overdue = false;                     // still not delivered after the chosen time
    bool unmatched = false;                   // a report that matched no message
};

inline constexpr int kDefaultOverdueMinutes = 30;
// MODEM\ReportOverdueMinutes; 30 when unset, zero or negative.
std::int64_t overdueSecondsFromStore();

// The rows of `book`, newest first, as they are at `now`. `modem` names the
// station's modem in every row.
std::vector<SentRow> sentRows(const DeliveryBook& book, const std::string& modem, std::int64_t now,
                              std::int64_t overdueSeconds);
// The earliest time after `now` at which a row of `book` becomes overdue;
// nullopt when none will.
std::optional<std::int64_t> nextOverdue(const DeliveryBook& book, std::int64_t now,
                                        std::int64_t overdueSeconds);

// The rows whose number or text holds `query` (case and accents ignored), in
// their order; an empty query gives every row.
std::vector<std::size_t> findSentRows(const std::vector<SentRow>& rows, const QString& query);

// A time as the list and the CSV show it: "2026-12-18 02:10:00", local time.
QString shownTime(std::int64_t secondsSinceEpoch);

// The CSV of the rows `shown` (indices into `rows`), UTF-8.
std::string sentCsv(const std::vector<SentRow>& rows, const std::vector<std::size_t>& shown);

}  // namespace quorvin
