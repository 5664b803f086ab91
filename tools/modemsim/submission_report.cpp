/*
 * Turns submissions into Spanish text lines, keeping the parts of a long message in parts_ between
 * calls until it can also give the whole text.
 */
#include "tools/modemsim/submission_report.h"

#include "codec/sms_deliver.h"
#include "platform/text.h"

namespace modemsim {
namespace {

std::string line(const QString& destination, const QString& what, const QString& text) {
    const QString shown = quorvin::visibleLines(text).join(QStringLiteral(" / "));
    // The three-argument arg replaces in one pass, so a "%1" inside the message text is left as it
    // is.
    return QStringLiteral("SMS para %1%2: %3").arg(destination, what, shown).toStdString();
}

}  // namespace

std::vector<std::string> SubmissionReport::add(const Submission& submission) {
    if (!submission.pdu)
        return {
            line(quorvin::fromCp1252(submission.number), QString(), quorvin::fromCp1252(submission.body))};
    const auto read = quorvin::decodeSmsSubmit(submission.body);
    if (!read) return {"SMS en un PDU ilegible: " + submission.body};
    if (!read->part) return {line(read->sender, QString(), read->text)};
    const quorvin::ConcatPart& part = *read->part;
    std::vector<std::string> lines{line(
        read->sender, QStringLiteral(" (parte %1 de %2)").arg(part.sequence).arg(part.total), read->text)};
    // Keyed by destination too, so equal references sent to different numbers stay apart.
    auto& kept = parts_[{read->sender, part.reference}];
    kept[part.sequence] = read->text;
    // A repeated part overwrites its entry: parts 1, 1, 2 of 3 count as two.
    if (static_cast<int>(kept.size()) < part.total) return lines;
    QString whole;
    for (const auto& [sequence, text] : kept) whole += text;
    lines.push_back(line(read->sender, QStringLiteral(" (%1 partes, completo)").arg(part.total), whole));
    parts_.erase({read->sender, part.reference});
    return lines;
}

}  // namespace modemsim
