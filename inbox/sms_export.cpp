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
    if (!utf8.empty() && kFormulaStarts.find(utf8.front()) != std::string_view::npos) cell += '\'';
    for (const char c : utf8) {
        if (c == '"') cell += '"';
        cell += c;
    }
    cell += '"';
    return cell;
}

std::string smsCsv(const SmsSearch& search, const std::vector<std::uint32_t>& entries) {
    std::string csv(kByteOrderMark);
    csv += csvCell("Remitente") + ',' + csvCell("Fecha") + ',' + csvCell("Texto");
    csv += kRowEnd;
    for (const std::uint32_t i : entries) {
        const SmsEntryParts parts = parseSmsEntry(search.entryText(i));
        std::string text;
        for (std::size_t l = 0; l < parts.lines.size(); ++l) {
            if (l > 0) text += '\n';
            text += utf8Of(parts.lines[l]);
        }
        csv += csvCell(utf8Of(parts.sender)) + ',' + csvCell(utf8Of(parts.stamp)) + ',' + csvCell(text);
        csv += kRowEnd;
    }
    return csv;
}

bool exportSmsCsv(const QString& path, const SmsSearch& search, const std::vector<std::uint32_t>& entries,
                  QString* error) {
    QString why;
    if (writeFileAtomically(path, smsCsv(search, entries), &why)) return true;
    if (error) *error = QStringLiteral("No se pudo exportar a %1: %2").arg(path, why);
    return false;
}

}  // namespace quorvin
