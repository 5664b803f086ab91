// Stand-ins for what surrounds a station in tests: a clock the test sets and
// a view that keeps the traffic lines it was shown.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <string_view>
#include <vector>

#include "station/clock.h"
#include "tests/support/quiet_station_view.h"

namespace quorvin::testing {

// The station's time, as the test sets it.
struct TestClock final : StationClock {
    QDateTime at{QDate(2026, 3, 4), QTime(5, 6, 7)};
    QDateTime now() const override { return at; }
};

// Keeps every traffic line, in order.
struct TrafficLinesView : QuietStationView {
    std::vector<TrafficLine> lines;
    void showTrafficLine(const TrafficLine& line) override { lines.push_back(line); }
    int linesSaying(std::string_view text) const {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const TrafficLine& l) { return l.text == text; }));
    }
};

}  // namespace quorvin::testing
