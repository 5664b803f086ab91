// A station view that shows nothing: tests and benchmarks override only what
// they look at.
#pragma once

#include "station/station.h"

namespace quorvin::testing {

struct QuietStationView : StationView {
    void addTrafficLine(std::string_view, LogColour) override {}
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string&) override {}
    void runAfterCycle(AfterCycle) override {}
    void showPurge(const PurgeReport&) override {}
    void showLink(Lamp, const QString&) override {}
    void linkNote(const QString&, bool) override {}
    void showScriptRunning(bool, int) override {}
    void showScriptProgress(int) override {}
    void smsLogAppended() override {}
    void smsLogReloaded() override {}
    void smsLogProblem(const QString&) override {}
    void smsLogRecovered(const QString&) override {}
    void smsLogLostAtClose(const QString&) override {}
    void smsLogNote(const QString&) override {}
    void showError(const QString&) override {}
};

}  // namespace quorvin::testing
