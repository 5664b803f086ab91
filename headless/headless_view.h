// The station's view without a window: every traffic-log line the station
// recorded goes to standard output with its time stamp (a service's journal
// keeps it); errors and problems go to standard error as well, and errors
// are traffic lines too, since no box shows them. Modem text is data:
// control characters are shown by name, never written raw to a terminal.
#pragma once

#include <QDateTime>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "station/station_view.h"

namespace quorvin {

// Output lines: "YYYY-MM-DD hh:mm:ss.zzz text" in UTF-8, one per line of the
// text, its other control characters by name as the day files show them
// ("<SUB>", "<ESC>": see visibleLines).
std::string stampedLine(const QDateTime& when, const QString& text);

class HeadlessView final : public StationView {
public:
    // Lines go to `out`, errors to `err` too; `now` stamps what goes to `err`.
    HeadlessView(std::FILE* out, std::FILE* err, std::function<QDateTime()> now = QDateTime::currentDateTime);

    void showTrafficLine(const TrafficLine& line) override;
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string&) override {}
    void showLink(Lamp, const QString&) override {}
    void showScriptRunning(bool, int) override {}
    void showScriptProgress(int) override {}
    void smsLogAppended() override {}
    void smsLogReloaded() override {}
    void showError(const QString& text) override { toErr(text); }
    void showProblem(const QString& text) override { toErr(text); }
    bool errorsInTrafficLog() const override { return true; }

private:
    void toErr(const QString& text);
    void write(std::FILE* to, const std::string& stamped);
    std::FILE* out_;
    std::FILE* err_;
    std::function<QDateTime()> now_;
};

}  // namespace quorvin
