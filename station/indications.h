// What the modem says unasked about arrivals, set up with one AT+CNMI line
// per link, chosen here and nowhere else. <mt> 1: each arriving message is
// stored and announced with "+CMTI:", and the station lists it at once;
// <ds> as the status-report setting asks: 1 reports shown at once ("+CDS:"),
// 2 stored and announced ("+CDSI:"), 0 none. A modem that refuses is told
// once in the traffic log; new messages are then read by the one-second
// cycle, and messages go without asking for a report.
#pragma once

#include "modem/channel.h"
#include "modem/traffic_view.h"

namespace quorvin {

class Indications {
public:
    // `wantReports`: the status-report setting asks for reports.
    Indications(bool wantReports, TrafficView& log) : wantReports_(wantReports), log_(log) {}

    // At the end of a cycle that found the modem answering: the modem is set
    // up once per spell of answering (`spell` counts them: a new opening, a
    // modem that was silent and came back, perhaps reset).
    void setUp(CommandChannel& channel, unsigned long spell);

    // The modem refused every line that gives status reports.
    bool reportsRefused() const { return reportsRefused_; }
    // The modem took a line that announces new messages.
    bool announcing() const { return announcing_; }

private:
    void tell(bool reportsRefused, bool announcingRefused);

    bool wantReports_;
    TrafficView& log_;
    bool done_ = false;
    unsigned long spell_ = 0;
    bool announcing_ = false;
    bool reportsRefused_ = false;
    bool announcingRefused_ = false;
};

}  // namespace quorvin
