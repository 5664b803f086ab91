// The station's traffic log as its units write it: every line stamped with
// the station's clock, kept in the traffic record (screen lines and day
// files) once, then handed to the view to show. Lamp, outcome and log
// changes pass straight to the view; what the operator asked for during a
// cycle goes back to the station.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string_view>

#include "cycle/supervision.h"
#include "inbox/received_log.h"
#include "journal/traffic_record.h"
#include "link/link_keeper.h"
#include "modem/traffic_view.h"
#include "station/clock.h"
#include "station/station_view.h"

namespace quorvin {

// The colour of a line of the modem's traffic, as 0xRRGGBB.
std::uint32_t trafficColour(LogColour colour);

class StationJournal final : public TrafficView,
                             public SupervisionView,
                             public LinkView,
                             public ReceivedLogView {
public:
    StationJournal(StationView& view, TrafficRecord& record, const StationClock& clock)
        : view_(view), record_(record), clock_(clock) {}

    // Where an operator's request deferred to a cycle's end goes.
    void setAfterCycle(std::function<void(AfterCycle)> afterCycle) { afterCycle_ = std::move(afterCycle); }

    // One line: `cp1252` as the modem's bytes or our Windows-1252 text; a
    // QString keeps what Windows-1252 lacks in its visible form.
    void line(std::string_view cp1252, std::uint32_t colour);
    void line(const QString& text, std::uint32_t colour);
    // An error for the operator (and a red line, for a view without boxes).
    void error(const QString& text);

    // TrafficView
    void addTrafficLine(std::string_view text, LogColour colour) override {
        line(text, trafficColour(colour));
    }
    void showOutcome(std::string_view text) override { view_.showOutcome(text); }
    // SupervisionView
    void runAfterCycle(AfterCycle action) override;
    void showPurge(const PurgeReport& report) override;
    // LinkView
    void showLink(Lamp lamp, const QString& why) override { view_.showLink(lamp, why); }
    void linkNote(const QString& text, bool good) override;
    // ReceivedLogView
    void smsLogAppended() override { view_.smsLogAppended(); }
    void smsLogReloaded() override { view_.smsLogReloaded(); }
    void smsLogProblem(const QString& text) override;
    void smsLogRecovered(const QString& text) override;
    void smsLogLostAtClose(const QString& text) override { error(text); }
    void smsLogNote(const QString& text) override;

private:
    // A red line already shown, told elsewhere too by a view that does.
    void problem(const QString& text);

    StationView& view_;
    TrafficRecord& record_;
    const StationClock& clock_;
    std::function<void(AfterCycle)> afterCycle_;
};

}  // namespace quorvin
