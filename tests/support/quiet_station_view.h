// A station view that shows nothing: tests and benchmarks override only what
// they look at.
#pragma once

#include "station/station.h"

namespace quorvin::testing {

struct QuietStationView : StationView {
    void showTrafficLine(const TrafficLine&) override {}
    void showOutcome(std::string_view) override {}
    void showSignalCaption(const std::string&) override {}
    void showLink(Lamp, const QString&) override {}
    void showScriptRunning(bool, int) override {}
    void showScriptProgress(int) override {}
    void smsLogAppended() override {}
    void smsLogReloaded() override {}
    void showError(const QString&) override {}
};

}  // namespace quorvin::testing
