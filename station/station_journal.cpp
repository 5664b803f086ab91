/*
 * Gives the station's units one way to write coloured traffic lines and tell problems. The text
 * overloads and notes all end in the Windows-1252 line(), which records a line before showing it.
 * Problems and errors add a second call to the view, so that one without a traffic log still hears
 * of them.
 */
#include "station/station_journal.h"

#include "platform/named_colours.h"
#include "platform/text.h"

namespace quorvin {

std::uint32_t trafficColour(LogColour colour) {
    switch (colour) {
        case LogColour::Sent:
            return rgb::kGreen;
        case LogColour::Reply:
            return rgb::kTeal;
        case LogColour::Failure:
            return rgb::kRed;
        case LogColour::Message:
            return rgb::kFuchsia;
    }
    // Reached only by a value outside the enumerators above, which then stands out in red.
    return rgb::kRed;
}

void StationJournal::line(std::string_view cp1252, std::uint32_t colour) {
    // One reading serves both calls, so the record and the view carry the same time.
    const QDateTime now = clock_.now();
    const std::optional<QString> failed = record_.add(now, cp1252, colour);
    view_.showTrafficLine(TrafficLine{now, std::string(cp1252), colour});
    // The record says once that its day file cannot be written, until a
    // write goes through again: the line telling it goes no deeper.
    if (failed) problem(*failed);
}

void StationJournal::line(const QString& text, std::uint32_t colour) { line(toCp1252Visible(text), colour); }

void StationJournal::problem(const QString& text) {
    line(text, rgb::kRed);
    view_.showProblem(text);
}

void StationJournal::error(const QString& text) {
    if (view_.errorsInTrafficLog()) line(text, rgb::kRed);
    view_.showError(text);
}

void StationJournal::runAfterCycle(AfterCycle action) {
    // An empty std::function throws when called, so a request that comes before setAfterCycle() is
    // dropped.
    if (afterCycle_) afterCycle_(action);
}

void StationJournal::showPurge(const PurgeReport& report) { line(purgeReportText(report), rgb::kNavy); }

void StationJournal::linkNote(const QString& text, bool good) { line(text, good ? rgb::kGreen : rgb::kRed); }

void StationJournal::smsLogProblem(const QString& text) { problem(text); }

void StationJournal::smsLogRecovered(const QString& text) { line(text, rgb::kBlack); }

void StationJournal::smsLogNote(const QString& text) { line(text, rgb::kNavy); }

}  // namespace quorvin
