/*
 * Builds the CSV in memory from the bottom up, cells into rows and rows after the header, then
 * hands the finished bytes to one atomic write. Log fields are converted from Windows-1252 before
 * quoting, because the cell and row helpers take UTF-8.
 */
#include "inbox/sms_export.h"

#include "platform/atomic_file.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRowEnd = "\r\n";
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

std::string utf8Of(std::string_view cp1252) { return fromCp1252(cp1252).toUtf8().toStdString(); }

}  // namespace

std::string csvCell(std::string_view utf8) {
    std::string cell = "\"";
    // Only the first byte decides, and the apostrophe goes inside the quotes: =1+1 becomes
    // "'=1+1". A sender in the +549 form gets one too.
    if (!utf8.empty() && kFormulaStarts.find(utf8.front()) != std::string_view::npos) cell += '\'';
    for (const char c : utf8) {
        // Doubled, so a"b is written "a""b" and the cell does not end early.
        if (c == '"') cell += '"';
        cell += c;
    }
    cell += '"';
    return cell;
}

std::string csvRow(const std::vector<std::string>& utf8Cells) {
    std::string row;
    for (std::size_t i = 0; i < utf8Cells.size(); ++i) {
        if (i > 0) row += ',';
        row += csvCell(utf8Cells[i]);
    }
    row += kRowEnd;
    return row;
}

std::string csvStart(const std::vector<std::string>& headers) {
    return std::string(kByteOrderMark) + csvRow(headers);
}

bool writeCsvFile(const QString& path, std::string_view csv, QString* error) {
    QString why;
    if (writeFileAtomically(path, csv, &why)) return true;
    if (error) *error = QStringLiteral("No se pudo exportar a %1: %2").arg(path, why);
    return false;
}

std::string smsCsv(const SmsSearch& search, const std::vector<std::uint32_t>& entries) {
    std::string csv = csvStart({"Remitente", "Fecha", "Texto"});
    for (const std::uint32_t i : entries) {
        const SmsEntryParts parts = parseSmsEntry(search.entryText(i));
        std::string text;
        for (std::size_t l = 0; l < parts.lines.size(); ++l) {
            if (l > 0) text += '\n';
            text += utf8Of(parts.lines[l]);
        }
        // An entry without a sender line still gets its row, with the first two cells empty.
        csv += csvRow({utf8Of(parts.sender), utf8Of(parts.stamp), text});
    }
    return csv;
}

bool exportSmsCsv(const QString& path, const SmsSearch& search, const std::vector<std::uint32_t>& entries,
                  QString* error) {
    return writeCsvFile(path, smsCsv(search, entries), error);
}

}  // namespace quorvin
