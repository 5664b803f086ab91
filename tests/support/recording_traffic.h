// A traffic log that records each line, bytes as given, with its colour.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modem/traffic_view.h"

namespace quorvin::testing {

struct RecordingTraffic : TrafficView {
    std::vector<std::pair<std::string, LogColour>> lines;
    void addTrafficLine(std::string_view line, LogColour colour) override {
        lines.emplace_back(line, colour);
    }
    void showOutcome(std::string_view) override {}
};

}  // namespace quorvin::testing
