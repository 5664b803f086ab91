#include "headless/headless_view.h"

#include "platform/text.h"

namespace quorvin {

std::string stampedLine(const QDateTime& when, const QString& text) {
    const std::string stamp = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")).toStdString();
    std::string out;
    for (const QString& line : visibleLines(text)) out += stamp + line.toUtf8().toStdString() + '\n';
    return out;
}

HeadlessView::HeadlessView(std::FILE* out, std::FILE* err, std::function<QDateTime()> now)
    : out_(out), err_(err), now_(std::move(now)) {}

void HeadlessView::write(std::FILE* to, const std::string& stamped) {
    std::fwrite(stamped.data(), 1, stamped.size(), to);
    std::fflush(to);
}

void HeadlessView::line(std::string_view recorded, std::uint32_t colour) {
    const QDateTime now = now_();
    write(out_, stampedLine(now, fromCp1252Visible(recorded)));
    if (!record_) return;
    // The record tells a day file it cannot write once, until a write goes
    // through again; telling it adds a line, which the record takes quietly.
    if (const std::optional<QString> problem = record_->add(now, recorded, colour)) error(*problem);
}

void HeadlessView::error(const QString& text) {
    line(text, rgb::kRed);
    write(err_, stampedLine(now_(), text));
}

void HeadlessView::addTrafficLine(std::string_view text, LogColour colour) {
    std::uint32_t shade = rgb::kRed;
    switch (colour) {
        case LogColour::Sent:
            shade = rgb::kGreen;
            break;
        case LogColour::Reply:
            shade = rgb::kTeal;
            break;
        case LogColour::Failure:
            shade = rgb::kRed;
            break;
        case LogColour::Message:
            shade = rgb::kFuchsia;
            break;
    }
    line(text, shade);
}

void HeadlessView::showPurge(const PurgeReport& report) { line(purgeReportText(report), rgb::kNavy); }
void HeadlessView::linkNote(const QString& text, bool good) { line(text, good ? rgb::kGreen : rgb::kRed); }
void HeadlessView::smsLogProblem(const QString& text) { error(text); }
void HeadlessView::smsLogLostAtClose(const QString& text) { error(text); }
void HeadlessView::showError(const QString& text) { error(text); }

}  // namespace quorvin
