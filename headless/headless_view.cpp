#include "headless/headless_view.h"

#include "platform/text.h"

namespace quorvin {

std::string stampedLine(const QDateTime& when, const QString& text) {
    const std::string stamp = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")).toStdString();
    std::string out = stamp;
    for (char c : text.toUtf8().toStdString()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += '\n' + stamp;
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

HeadlessView::HeadlessView(std::FILE* out, std::FILE* err, std::function<QDateTime()> now)
    : out_(out), err_(err), now_(std::move(now)) {}

void HeadlessView::line(const QString& text) {
    const std::string stamped = stampedLine(now_(), text);
    std::fwrite(stamped.data(), 1, stamped.size(), out_);
    std::fflush(out_);
}

void HeadlessView::error(const QString& text) {
    line(text);
    const std::string stamped = stampedLine(now_(), text);
    std::fwrite(stamped.data(), 1, stamped.size(), err_);
    std::fflush(err_);
}

void HeadlessView::addTrafficLine(std::string_view text, LogColour) { line(fromCp1252(text)); }
void HeadlessView::showPurge(const PurgeReport& report) { line(purgeReportText(report)); }
void HeadlessView::linkNote(const QString& text, bool) { line(text); }
void HeadlessView::smsLogProblem(const QString& text) { error(text); }
void HeadlessView::smsLogLostAtClose(const QString& text) { error(text); }
void HeadlessView::showError(const QString& text) { error(text); }

}  // namespace quorvin
