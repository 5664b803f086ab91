// The received messages handed to someone else: a CSV file (RFC 4180: cells
// in double quotes, rows ended by CR LF) in UTF-8 with a byte-order mark, so
// spreadsheets read the accents right. A header row, then one row per
// message: sender, time stamp, text (its lines joined by LF inside the cell).
//
// A cell that starts with = + - @ (or a tab or CR) is what spreadsheets run as
// a formula, and a message's text comes from outside: such a cell gets a
// leading ' so that it is shown as text and never evaluated.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/sms_search.h"

namespace quorvin {

// One cell of UTF-8 text, neutralised and quoted.
std::string csvCell(std::string_view utf8);
// A row of such cells, separated by commas and ended by CR LF.
std::string csvRow(const std::vector<std::string>& utf8Cells);
// The start of every CSV file we write: the byte-order mark and the header row.
std::string csvStart(const std::vector<std::string>& headers);
// Writes `csv` to `path`, whole or not at all; false with `error` set (in
// Spanish) on failure.
bool writeCsvFile(const QString& path, std::string_view csv, QString* error);

// The CSV of `entries` (indices into `search`, in that order), UTF-8.
std::string smsCsv(const SmsSearch& search, const std::vector<std::uint32_t>& entries);

// Writes that CSV to `path`, whole or not at all; false with `error` set
// (in Spanish) on failure.
bool exportSmsCsv(const QString& path, const SmsSearch& search, const std::vector<std::uint32_t>& entries,
                  QString* error);

}  // namespace quorvin
