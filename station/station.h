// One station runs one modem: the port and its channel, the link keeper, the
// supervision cycle, the script runner, the received-message log with what a
// failed link cut off, the forwarding of saved messages, the typed-command
// history, the traffic record and the outgoing spool. It is built from a
// program folder (rxsms.dat, command.txt) and tells one view what to show; a
// window or the headless runner is that view. It is the only door: what the
// operator asks for (a typed command, a script, the command panel, a message
// from the panel) comes in as a request, and the station decides when it
// runs. The order of work of a tick and of closing is decided here.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "cycle/supervision.h"
#include "inbox/message_forwarder.h"
#include "inbox/pdu_inbox.h"
#include "inbox/pdu_settings.h"
#include "inbox/read_recovery.h"
#include "inbox/received_log.h"
#include "journal/command_history.h"
#include "journal/signal_history.h"
#include "journal/traffic_record.h"
#include "link/link_keeper.h"
#include "modem/modem_channel.h"
#include "modem/pdu_traffic.h"
#include "outbox/spool_service.h"
#include "platform/baud_rate.h"
#include "platform/modem_port.h"
#include "platform/timer.h"
#include "script/script_runner.h"
#include "station/clock.h"
#include "station/delivery_reports.h"
#include "station/fleet_wiring.h"
#include "station/indications.h"
#include "station/message_desk.h"
#include "station/spool_pacer.h"
#include "station/station_journal.h"
#include "station/station_view.h"
#include "station/stored_ports.h"

namespace quorvin {

// The port entry and speed kept in the settings for the next start.
struct SerialChoice {
    int port = -1;                 // the entry to open; -1 for none
    std::optional<BaudRate> baud;  // the kept speed, when one is kept
};

// The settings' COMM section: "Port" (an index outside 0..portCount-1 chooses
// none) and "BaudRate" (text, as the list shows it).
SerialChoice storedSerialChoice(int portCount);

class Station final : public MessageDesk {
public:
    // `folder` holds rxsms.dat and command.txt. Nothing is opened or read yet.
    // The modem's port: the serial port unless one is given (a port in
    // memory, for instance). `clock` stamps the traffic lines and the signal
    // history's samples and dates the received parts and status reports.
    Station(QString folder, StationView& view, std::unique_ptr<ModemPort> port = nullptr,
            const StationClock& clock = systemClock());
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Loads the log (throws when rxsms.dat can neither be read nor created)
    // and opens the port kept in the settings at its kept speed; returns
    // that choice so that a window can show it.
    SerialChoice start(int portCount);

    // The operator picks a port entry (-1 for none) or a speed. A speed the
    // port refuses throws, in Spanish.
    void choosePort(int index);
    void chooseBaud(BaudRate baud);

    // What the operator asks for. A request that comes while a cycle (or a
    // spooled message) talks to the modem is kept for the cycle's end and
    // runs then, requests of different kinds in the order asked, several of
    // one kind once; otherwise it runs at once. The view is asked for what
    // the request needs when it runs (see OperatorView).
    //
    // "Enviar AT": the command the view holds then is sent.
    void requestTypedCommand();
    // "Enviar Archivo": a running script is cancelled at once; otherwise a
    // wait in progress ends (as a timeout), the view asks for the file and
    // the script runs.
    void requestScriptFile();
    // "Enviar Comando": the view shows the command panel; while it is open
    // the outgoing spool sends nothing, so that none of its messages is cut
    // into by one of the panel's. A panel already open: nothing.
    void requestCommandPanel();
    bool commandPanelOpen() const { return panelOpen_; }

    // A command the operator typed: remembered in the history, sent in
    // Windows-1252 and logged.
    void sendTypedCommand(const QString& command);

    // Plays a script file; returns when it ends. A file that cannot be read
    // is one red traffic line and nothing is sent.
    void runScriptFile(const QString& path);
    bool scriptRunning() const { return scriptRunner_->running(); }
    void cancelScript() { scriptRunner_->cancel(); }

    // The outgoing spool, when the settings name its folder; null otherwise.
    SpoolService* spool() { return spool_.get(); }
    // The fleet, when the settings name its database; null otherwise.
    FleetStation* fleet() { return fleet_.get(); }

    // "Borrar SMS": the log is kept aside and emptied.
    void clearLog(const QDateTime& now) {
        // The emptied log no longer shows what the ledger's unsynced records say.
        readRecovery_.syncLedger();
        receivedLog_.clear(now);
    }

    // The one-second tick: what a failed save left pending is tried first,
    // so that a message logged by this cycle's listing is never written
    // ahead of older ones; then the supervision cycle; then the signal
    // history takes the level and the lamp (its file is written once a
    // minute). A tick that comes while a spooled message is out runs right
    // after that message.
    void tick();

    // The traffic log kept: each line stamped, in the day files of the
    // settings' folder (beside rxsms.dat by default), the newest for the screen.
    const TrafficRecord& trafficRecord() const { return trafficRecord_; }
    // A line of the operator's side (an export, a note of the view's),
    // recorded and shown as the station's own are; colour as 0xRRGGBB.
    void addTrafficLine(const QString& line, std::uint32_t colour) { journal_.line(line, colour); }
    // An error for the operator, shown as the station shows its own.
    void tellError(const QString& text) { journal_.error(text); }
    // "Borrar Log": the screen's lines go; the day files keep them.
    void clearTrafficScreen() { trafficRecord_.clearScreen(); }
    // The signal over the last 24 hours, kept in senal.dat.
    const SignalHistory& signalHistory() const { return signalHistory_; }
    QString signalHistoryPath() const;

    // Closing, in order: a running script is cancelled, the port closes (a
    // message being captured, and what a failed link held, go to the log),
    // the log gets its last save, and forwarding ends with the runs it
    // started. The station does no more work afterwards; a second call does
    // nothing.
    void close();
    bool closed() const { return closed_; }

    // The command panel's desk: how messages go (MODEM\Format, read when
    // the station is built), the traffic log as the channel writes it, and a
    // message sent in the station's format, announced in the traffic log,
    // asking for a status report as MODEM\StatusReports says; one outcome
    // for the message.
    MessageFormat messageFormat() const override { return pduSettings_.format; }
    TrafficView& traffic() override { return pduTraffic_; }
    bool sendMessage(const QString& number, const QString& text) override;
    // What scripts send through: asks for a status report as
    // MODEM\StatusReports says and records the message for it.
    SubmitWrapper submitWrapper();
    // The panel's presets.
    QString presetFile() const;

    ModemChannel& channel() { return *channel_; }

    const QString& folder() const { return folder_; }
    QString logPath() const;
    // Where the parts of long messages wait in PDU mode.
    QString partsPath() const;
    const PduInbox& pduInbox() const { return *pduInbox_; }
    ModemPort& port() { return *port_; }
    Timer& tickTimer() { return *tickTimer_; }
    LinkKeeper& link() { return *link_; }
    Supervisor& supervisor() { return *supervisor_; }
    ScriptRunner& scriptRunner() { return *scriptRunner_; }
    ReceivedLog& receivedLog() { return receivedLog_; }
    const SmsLog& smsLog() const { return receivedLog_.log(); }
    ReadRecovery& readRecovery() { return readRecovery_; }
    // Null once the station is closed.
    MessageForwarder* forwarder() { return forwarder_.get(); }
    CommandHistory& history() { return history_; }
    Indications& indications() { return *indications_; }
    // Status reports of sent messages and the book they are matched in.
    DeliveryReports& deliveryReports() { return *reports_; }
    QString deliveryBookPath() const;

private:
    // Passes the signal caption on to the view and keeps it for the history.
    struct SignalTap final : SignalView {
        explicit SignalTap(SignalView& view) : view(view) {}
        void showSignalCaption(const std::string& caption) override {
            shown = caption;
            view.showSignalCaption(caption);
        }
        SignalView& view;
        std::string shown;
    };
    void sampleSignal();
    // Runs a request kept for a cycle's end, or one that may run at once.
    void runRequest(AfterCycle request);
    void runTypedCommand();
    void runScriptRequest();
    void runCommandPanel();
    // While the command panel is open the spool sends nothing.
    void holdSpool(bool held);
    // The outgoing spool's part of a cycle's tail, and what follows the
    // cycle: the next message queued, or the modem's mode forgotten.
    void spoolTail();
    void afterSpoolCycle();
    bool spoolMayGo() const;
    // Someone else talks to the modem: the spool sets the mode again.
    void spoolModeMayChange();
    // The traffic log's last line: what this session saved and what is left.
    QString closingLine() const;

    QString folder_;
    StationView& view_;
    const StationClock& clock_;
    PduSettings pduSettings_;
    // Every traffic line goes through the journal into the record, once.
    TrafficRecord trafficRecord_;
    StationJournal journal_;
    // The traffic log as the channel writes it: in PDU mode each PDU line
    // is followed by a readable one.
    PduTrafficView pduTraffic_;
    SignalTap signal_;
    SignalHistory signalHistory_;
    bool signalLoaded_ = false;
    ReceivedLog receivedLog_;
    ReadRecovery readRecovery_;
    StoredPorts storedPorts_;
    std::unique_ptr<ModemPort> port_;
    std::unique_ptr<Timer> tickTimer_;
    std::unique_ptr<ModemChannel> channel_;
    std::unique_ptr<PduInbox> pduInbox_;
    std::unique_ptr<LinkKeeper> link_;
    std::unique_ptr<Supervisor> supervisor_;
    std::unique_ptr<ScriptRunner> scriptRunner_;
    std::unique_ptr<MessageForwarder> forwarder_;
    CommandHistory history_;
    std::unique_ptr<SpoolService> spool_;
    // AT+CNMI: new messages announced, status reports as the setting asks.
    std::unique_ptr<Indications> indications_;
    std::unique_ptr<DeliveryReports> reports_;
    bool spoolHeld_ = false;
    bool panelOpen_ = false;
    std::unique_ptr<SpoolPacer> spoolPacer_;
    // This tick's cycle reached the spool; the spool has more at once.
    bool spoolTailReached_ = false;
    bool spoolMore_ = false;
    // The port's opening the spool's mode was set on.
    unsigned long spoolOpening_ = 0;
    void startFleet();
    SavedMessageFanOut savedFanOut_;
    std::unique_ptr<ModemSender> fleetSender_;
    std::unique_ptr<FleetStation> fleet_;
    std::optional<std::int64_t> lastContactMs_;
    bool closed_ = false;
};

}  // namespace quorvin
