// The station's view without a window: every traffic-log line goes to
// standard output with a time stamp (a service's journal keeps it); errors
// go to standard error as well. Modem text is data: control bytes are shown
// escaped, never written raw to a terminal.
#pragma once

#include <QDateTime>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "station/station.h"

namespace quorvin {

// Output lines: "YYYY-MM-DD hh:mm:ss.zzz text" in UTF-8, one per line of the
// text, its other control bytes as \xNN.
std::string stampedLine(const QDateTime& when, const QString& text);

class HeadlessView final : public StationView {
public:
    // Lines go to `out`, errors to `err` too; `now` gives the stamps.
    HeadlessView(std::FILE* out, std::FILE* err, std::function<QDateTime()> now = QDateTime::currentDateTime);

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
    void smsLogRecovered(const QString& text) override { line(text); }
    void smsLogLostAtClose(const QString& text) override;
    void smsLogNote(const QString& text) override { line(text); }
    void showError(const QString& text) override;

private:
    void line(const QString& text);
    void error(const QString& text);
    std::FILE* out_;
    std::FILE* err_;
    std::function<QDateTime()> now_;
};

}  // namespace quorvin
