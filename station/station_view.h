// What a station tells the one view that shows it (a window, or the service's
// standard output), and what it asks of that view when the operator's
// request runs. The view only displays: the station has already stamped and
// recorded each traffic line it shows.
#pragma once

#include <QString>
#include <optional>
#include <string_view>

#include "journal/traffic_record.h"
#include "link/link_keeper.h"
#include "modem/storage_watch.h"
#include "script/script_runner.h"

namespace quorvin {

// The view's side of the operator's requests (see Station::requestTypedCommand
// and the others); a view without an operator keeps the defaults.
struct OperatorView {
    virtual ~OperatorView() = default;
    // The command to send now, taken from where the operator typed it (the
    // box is emptied for the next one); nullopt: none.
    virtual std::optional<QString> takeTypedCommand() { return std::nullopt; }
    // A typed command is being sent, or has had its outcome.
    virtual void showTypedCommandRunning(bool) {}
    // The script file to run, as the operator chose it; nullopt: none.
    virtual std::optional<QString> chooseScriptFile() { return std::nullopt; }
    // The chosen script has ended (or could not be read).
    virtual void scriptFileEnded() {}
    // Shows the command panel and returns once it has closed.
    virtual void showCommandPanel() {}
};

struct StationView : SignalView, ScriptView, OperatorView {
    // A traffic-log line, stamped and already in the record's day file.
    virtual void showTrafficLine(const TrafficLine& line) = 0;
    // The outcome of the last logged command.
    virtual void showOutcome(std::string_view text) = 0;
    // The lamp and why it shows that colour (plain text, shown verbatim).
    virtual void showLink(Lamp lamp, const QString& why) = 0;
    // The received log grew at its end, or was loaded or cleared.
    virtual void smsLogAppended() = 0;
    virtual void smsLogReloaded() = 0;
    // An error the operator must see, in Spanish (what escaped a handler, a
    // log that cannot be saved before the program ends); the station goes on.
    virtual void showError(const QString& text) = 0;
    // A problem already shown as a red traffic line (a log or day file that
    // cannot be written), for a view that tells problems elsewhere as well.
    virtual void showProblem(const QString&) {}
    // Whether errors go to the traffic log too, as red lines: a view without
    // message boxes.
    virtual bool errorsInTrafficLog() const { return false; }
};

}  // namespace quorvin
