/*
 * Turns traffic lines and error texts into stamped UTF-8 lines and writes them to two C streams,
 * which it never closes.
 */
#include "headless/headless_view.h"

#include "platform/text.h"

namespace quorvin {

std::string stampedLine(const QDateTime& when, const QString& text) {
    const std::string stamp = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")).toStdString();
    std::string out;
    // A text of two lines gives two output lines with the same stamp.
    for (const QString& line : visibleLines(text)) out += stamp + line.toUtf8().toStdString() + '\n';
    return out;
}

HeadlessView::HeadlessView(std::FILE* out, std::FILE* err, std::function<QDateTime()> now)
    : out_(out), err_(err), now_(std::move(now)) {}

void HeadlessView::write(std::FILE* to, const std::string& stamped) {
    std::fwrite(stamped.data(), 1, stamped.size(), to);
    // A piped stdout is fully buffered, so without this lines would arrive late.
    std::fflush(to);
}

// The output shows the line as the day file does.
void HeadlessView::showTrafficLine(const TrafficLine& line) {
    write(out_, stampedLine(line.time, fromCp1252Visible(line.text)));
}

void HeadlessView::toErr(const QString& text) { write(err_, stampedLine(now_(), text)); }

}  // namespace quorvin
