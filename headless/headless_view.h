// The station's view without a window: every traffic-log line goes to
// standard output with a time stamp (a service's journal keeps it) and, as
// the window's lines do, to the traffic record's day file; errors go to
// standard error as well. Modem text is data: control characters are shown
// by name, never written raw to a terminal.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "inbox/traffic_record.h"
#include "platform/named_colours.h"
#include "platform/text.h"
#include "station/station.h"

namespace quorvin {

// Output lines: "YYYY-MM-DD hh:mm:ss.zzz text" in UTF-8, one per line of the
// text, its other control characters by name as the day files show them
// ("<SUB>", "<ESC>": see visibleLines).
std::string stampedLine(const QDateTime& when, const QString& text);

class HeadlessView final : public StationView {
public:
    // Lines go to `out`, errors to `err` too; `now` gives the stamps.
    HeadlessView(std::FILE* out, std::FILE* err, std::function<QDateTime()> now = QDateTime::currentDateTime);

    // The day files of the traffic log: the station's record, set once the
    // station exists (the station reports to this view while it is built).
    // Until then, and with none, lines go to the outputs only.
    void setTrafficRecord(TrafficRecord* record) { record_ = record; }

    void addTrafficLine(std::string_view line, LogColour colour) override;
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string&) override {}
    void runAfterCycle(AfterCycle) override {}
    void showPurge(const PurgeReport& report) override;
    void showLink(Lamp, const QString&) override {}
    void linkNote(const QString& line, bool good) override;
    void showScriptRunning(bool, int) override {}
    void showScriptProgress(int) override {}
    void smsLogAppended() override {}
    void smsLogReloaded() override {}
    void smsLogProblem(const QString& text) override;
    void smsLogRecovered(const QString& text) override { line(text, rgb::kBlack); }
    void smsLogLostAtClose(const QString& text) override;
    void smsLogNote(const QString& text) override { line(text, rgb::kNavy); }
    void showError(const QString& text) override;

private:
    // `recorded` is the line as the day file gets it: the modem's own bytes
    // for traffic, the text in Windows-1252 otherwise (what it lacks in its
    // visible form), as the window does; the output shows it as the file does.
    void line(const QString& text, std::uint32_t colour) { line(toCp1252Visible(text), colour); }
    void line(std::string_view recorded, std::uint32_t colour);
    void error(const QString& text);
    void write(std::FILE* to, const std::string& stamped);
    std::FILE* out_;
    std::FILE* err_;
    std::function<QDateTime()> now_;
    TrafficRecord* record_ = nullptr;
};

}  // namespace quorvin
