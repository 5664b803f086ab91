#include "station/station.h"

#include <QDir>
#include <QScopeGuard>
#include <stdexcept>

#include "platform/serial_port.h"
#include "platform/text.h"
#include "script/script_file.h"
#include "script/script_interpreter.h"
#include "settings/registry.h"

namespace quorvin {

namespace {

constexpr int kTickMs = 1000;

// Runs a handler of the station's own events; what escapes it is shown and
// the station goes on.
template <typename F>
void guardedBy(StationJournal& journal, F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        journal.error(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        journal.error(QStringLiteral("Error desconocido"));
    }
}

// The messages a spool folder still holds: complete files (a dot-name is one
// being written) waiting there or claimed in sending/.
qsizetype spoolWaitingFiles(const QString& folder) {
    const QDir spool(folder);
    return spool.entryList(QDir::Files).size() +
           QDir(spool.filePath(QStringLiteral("sending"))).entryList(QDir::Files).size();
}

}  // namespace

SerialChoice storedSerialChoice(int portCount) {
    SerialChoice choice;
    const int index = appRegReadDword("COMM", "Port");
    choice.port = index >= 0 && index < portCount ? index : -1;
    const std::string rate = appRegReadString("COMM", "BaudRate");
    if (!rate.empty()) choice.baud = strToBaudRate(rate);
    return choice;
}

Station::Station(QString folder, StationView& view, std::unique_ptr<ModemPort> port,
                 const StationClock& clock)
    : folder_(std::move(folder)),
      view_(view),
      clock_(clock),
      pduSettings_(pduSettingsFromStore()),
      trafficRecord_(trafficRecordSettingsFromStore(folder_)),
      journal_(view, trafficRecord_, clock),
      pduTraffic_(journal_),
      signal_(view),
      receivedLog_(journal_),
      readRecovery_(receivedLog_, receivedLog_.log()),
      port_(port ? std::move(port) : std::make_unique<SerialPort>()),
      tickTimer_(std::make_unique<Timer>(kTickMs, true)) {
    // The received byte's way: port -> channel -> capture -> (what a failed
    // link cut off) -> log -> file -> forwarding.
    channel_ = std::make_unique<ModemChannel>(*port_, pduTraffic_, readRecovery_, signal_);
    // In PDU mode the capture hands each listed PDU to the PDU inbox, which
    // logs through the same recovery as text mode.
    const auto nowSecs = [this] { return clock_.now().toSecsSinceEpoch(); };
    pduInbox_ = std::make_unique<PduInbox>(readRecovery_, journal_, nowSecs, pduSettings_.partWaitSeconds);
    // Status reports, from whichever way the modem gives them, go to the
    // book of sent messages; they are never logged as received messages.
    const ReportPolicy reportPolicy = reportPolicyFromStore();
    indications_ = std::make_unique<Indications>(reportPolicy != ReportPolicy::Never, journal_);
    reports_ = std::make_unique<DeliveryReports>(reportPolicy, deliveryBookPath().toStdString(), journal_,
                                                 nowSecs, *indications_);
    channel_->capture().setReportSink(reports_.get());
    pduInbox_->setReportSink(reports_.get());
    if (pduSettings_.format == MessageFormat::Pdu) {
        channel_->capture().setPduSink(pduInbox_.get());
        pduInbox_->setPartLedger(&readRecovery_);
        pduTraffic_.setOn(true);
    }
    link_ = std::make_unique<LinkKeeper>(*port_, *channel_, readRecovery_, storedPorts_, journal_, signal_);
    supervisor_ = std::make_unique<Supervisor>(*channel_, channel_->storage(), *tickTimer_, journal_, *link_,
                                               readRecovery_);
    // What the operator asked for during a cycle runs at its end.
    journal_.setAfterCycle([this](AfterCycle request) { runRequest(request); });
    // A message the modem announces is listed as soon as the channel is free.
    channel_->storage().setNewMessageListener([this] { supervisor_->messageAnnounced(); });
    channel_->setExchangeEndListener([this] { supervisor_->exchangeEnded(); });
    // The ledger's records of such a listing are synced with the next cycle's:
    // one sync a message (the log's) instead of two.
    supervisor_->setAnnouncedListingLead([this] {
        receivedLog_.retryPending();
        readRecovery_.nextListingAnnounced();
    });
    supervisor_->setAnnouncedListingGuard(
        [this](const std::function<void()>& listing) { guardedBy(journal_, listing); });
    scriptRunner_ = std::make_unique<ScriptRunner>(*channel_, journal_, *supervisor_, view_);
    supervisor_->setScriptActivity(scriptRunner_.get());
    supervisor_->setMessageFormat(pduSettings_.format);
    scriptRunner_->setMessageFormat(pduSettings_.format);
    scriptRunner_->setSubmitWrapper(submitWrapper());
    forwarder_ = std::make_unique<MessageForwarder>(journal_);
    forwarder_->setCodePointForms(pduSettings_.format == MessageFormat::Pdu);
    receivedLog_.setSavedMessageListener(&readRecovery_);
    savedFanOut_.listeners = {forwarder_.get()};
    readRecovery_.setSavedMessageListener(&savedFanOut_);
    tickTimer_->onTimer = [this] { guardedBy(journal_, [this] { tick(); }); };
}

Station::~Station() {
    channel_->storage().setNewMessageListener(nullptr);
    channel_->setExchangeEndListener(nullptr);
    journal_.setAfterCycle(nullptr);
    receivedLog_.setSavedMessageListener(nullptr);
    readRecovery_.setSavedMessageListener(nullptr);
    tickTimer_->setEnabled(false);
    channel_->endWait();
    port_->close();
}

SerialChoice Station::start(int portCount) {
    receivedLog_.load(logPath());
    if (pduSettings_.format == MessageFormat::Pdu) pduInbox_->load(partsPath());
    if (const QString problem = readRecovery_.openLedger(logPath()); !problem.isEmpty())
        journal_.smsLogProblem(problem);
    // Spooled messages begin at the end of a cycle that found the modem
    // answering, a script never running then, and never while the panel is
    // open; the next ones follow back to back while nothing holds the modem.
    reports_->load();
    spool_ = SpoolService::fromSettings(*channel_, pduTraffic_, pduSettings_.format);
    if (spool_) {
        spool_->sender().setReportAsking([this](bool requested) { return reports_->ask(requested); });
        spool_->sender().keepMode(true);
        spool_->spool().setSentListener(reports_.get());
        reports_->setSentFolder(spool_->spool().sentFolder());
        spoolPacer_ = std::make_unique<SpoolPacer>(SpoolPacer::Hooks{
            .mayGo = [this] { return spoolMayGo(); },
            .betweenCycles =
                [this](const std::function<void()>& work) { return supervisor_->runBetweenCycles(work); },
            .step = [this] { return spool_->step() == SpoolStep::Worked; },
            .tick = [this] { tick(); },
            .tickDueWithin =
                [this](std::int64_t ms) {
                    const int left = tickTimer_->remainingMs();
                    return ms < tickTimer_->interval() && left >= 0 && left < ms;
                },
            .guarded = [this](const std::function<void()>& handler) { guardedBy(journal_, handler); },
        });
    }
    startFleet();
    // The modem set up for status reports and stored ones read, then the
    // spooled messages, then the fleet's outgoing rows.
    supervisor_->setCycleTail([this] {
        lastContactMs_ = clock_.now().toMSecsSinceEpoch();
        if (closed_) return;
        indications_->setUp(*channel_, supervisor_->answeringSpells());
        reports_->runAfterCycle(*channel_, channel_->storage(), supervisor_->listingStorage());
        if (spoolHeld_) return;
        if (spool_) spoolTail();
        if (fleet_ && !closed_) fleet_->runOutbox(SpoolService::kCycleBudget);
    });
    if (const QString why = signalHistory_.load(signalHistoryPath(), clock_.now()); !why.isEmpty())
        journal_.addTrafficLine(toCp1252(why), LogColour::Failure);
    signalLoaded_ = true;
    const SerialChoice choice = storedSerialChoice(portCount);
    if (choice.baud) port_->setBaudRate(baudRateValue(*choice.baud));
    link_->choose(choice.port);
    // At its own pace the station's first cycle runs as soon as it has
    // started, not a whole interval after it was built: whatever the modem
    // holds is read at once, however long the log took to load.
    if (tickTimer_->interval() == kTickMs) tickTimer_->expireSoon();
    return choice;
}

void Station::startFleet() {
    // The fleet's rows go through the same submission as the spool's; a
    // saved message joins the fleet's queue before the forwarding program runs.
    fleetSender_ = std::make_unique<ModemSender>(*channel_, pduTraffic_, pduSettings_.format);
    fleet_ = FleetStation::fromSettings(folder_.toStdString(), *fleetSender_, pduTraffic_,
                                        pduSettings_.format == MessageFormat::Pdu);
    if (!fleet_) return;
    savedFanOut_.listeners.insert(savedFanOut_.listeners.begin(), fleet_.get());
    fleet_->setStateSource([this] { return fleetStateOf(*link_, signal_.shown, lastContactMs_); });
    // What a kill kept from the queue after the log had it is queued first.
    fleet_->followLog(receivedLog_.log(), logPath().toStdString());
    fleet_->start();
}

void Station::choosePort(int index) {
    if (closed_) return;
    link_->choose(index);
}

void Station::chooseBaud(BaudRate baud) {
    if (!port_->setBaudRate(baudRateValue(baud)))
        throw std::runtime_error("No se puede cambiar la velocidad del puerto");
}

void Station::holdSpool(bool held) {
    spoolHeld_ = held;
    spoolModeMayChange();
}

void Station::spoolModeMayChange() {
    if (spool_) spool_->sender().forgetMode();
}

void Station::spoolTail() {
    spoolTailReached_ = true;
    // A new opening may be a modem that was reset, in its power-on mode.
    if (link_->openings() != spoolOpening_) spoolModeMayChange();
    spoolOpening_ = link_->openings();
    spoolMore_ = spoolPacer_->send();
}

void Station::afterSpoolCycle() {
    if (!spool_) return;
    // A cycle that did not reach the spool may have met a modem that did
    // not answer (a reset) or a script.
    if (!spoolTailReached_) spoolModeMayChange();
    spoolPacer_->cycleEnded(spoolMore_);
    spoolTailReached_ = spoolMore_ = false;
}

bool Station::spoolMayGo() const {
    // A script, a typed command or a cycle holding the channel is seen by
    // the supervisor.
    return !closed_ && !spoolHeld_ && channel_->portOpen() && link_->lamp() == Lamp::Lime &&
           link_->canSend() && link_->openings() == spoolOpening_;
}

void Station::requestTypedCommand() {
    if (closed_ || supervisor_->deferIfCycleRunning(AfterCycle::TypedCommand)) return;
    runTypedCommand();
}

void Station::requestScriptFile() {
    if (closed_) return;
    if (scriptRunner_->running()) {
        scriptRunner_->cancel();
        return;
    }
    // A cycle's wait is left alone: the file is asked for when it ends.
    if (supervisor_->deferIfCycleRunning(AfterCycle::ScriptFile)) return;
    runScriptRequest();
}

void Station::requestCommandPanel() {
    if (closed_ || panelOpen_ || supervisor_->deferIfCycleRunning(AfterCycle::CommandPanel)) return;
    runCommandPanel();
}

void Station::runRequest(AfterCycle request) {
    // The cycle has ended: each request runs as if asked now.
    switch (request) {
        case AfterCycle::TypedCommand:
            requestTypedCommand();
            return;
        case AfterCycle::CommandPanel:
            requestCommandPanel();
            return;
        case AfterCycle::ScriptFile:
            requestScriptFile();
            return;
    }
}

void Station::runTypedCommand() {
    view_.showTypedCommandRunning(true);
    const auto done = qScopeGuard([this] { view_.showTypedCommandRunning(false); });
    if (const std::optional<QString> command = view_.takeTypedCommand()) sendTypedCommand(*command);
}

void Station::runScriptRequest() {
    channel_->endWait();  // ends any other wait in progress as a timeout
    const std::optional<QString> path = view_.chooseScriptFile();
    if (!path) return;
    runScriptFile(*path);
    view_.scriptFileEnded();
}

void Station::runCommandPanel() {
    panelOpen_ = true;
    holdSpool(true);
    const auto release = qScopeGuard([this] {
        holdSpool(false);
        panelOpen_ = false;
    });
    view_.showCommandPanel();
}

void Station::sendTypedCommand(const QString& command) {
    if (closed_) return;
    spoolModeMayChange();
    history_.add(command);
    channel_->sendAndWait(toCp1252(command), kLoggedCommand);
}

void Station::runScriptFile(const QString& path) {
    if (closed_) return;
    spoolModeMayChange();
    // Read as it runs, whatever its size. Only a regular file is opened for
    // reading: a FIFO or a device is refused with the reason.
    ScriptFile script;
    QString why;
    switch (script.open(path, why)) {
        case ReadOutcome::Read:
            scriptRunner_->run(script, script.lineCount());
            return;
        case ReadOutcome::Failed:
            journal_.addTrafficLine(toCp1252(notReadLine(path, why)), LogColour::Failure);
            return;
        case ReadOutcome::Missing:
            journal_.addTrafficLine(toCp1252(QStringLiteral("No se puede leer el archivo %1").arg(path)),
                                    LogColour::Failure);
            return;
    }
}

void Station::tick() {
    if (closed_ || supervisor_->deferTick()) return;
    if (spoolPacer_ && spoolPacer_->keepTick()) return;
    receivedLog_.retryPending();
    if (pduSettings_.format == MessageFormat::Pdu) pduInbox_->logOverdue();
    supervisor_->tick();
    afterSpoolCycle();
    sampleSignal();
}

void Station::sampleSignal() {
    if (!signalLoaded_) return;  // never over the file of a history not read
    if (!signalHistory_.sample(clock_.now(), dbmOfSignalCaption(signal_.shown), link_->lamp())) return;
    // Once a minute; a history that cannot be written is only a picture lost.
    signalHistory_.save(signalHistoryPath());
}

void Station::close() {
    if (closed_) return;
    closed_ = true;
    tickTimer_->setEnabled(false);
    scriptRunner_->cancel();
    // The port closes; a message being listed, marked read by the modem, is
    // logged with the lines that came in whole, as is what a failed link held.
    link_->close();
    // Entries a failed save left pending get a last try; the view is told
    // of those that still cannot be written.
    receivedLog_.saveBeforeClose();
    if (signalLoaded_) signalHistory_.save(signalHistoryPath());
    journal_.smsLogNote(closingLine());
    // Messages waiting to be passed on are not, and each is told; a run still
    // going is ended with its process group.
    readRecovery_.setSavedMessageListener(nullptr);
    forwarder_->stopAll();
    forwarder_.reset();
    reports_->programs().stopAll();
    if (fleet_) fleet_->close();
}

QString Station::closingLine() const {
    const std::size_t saved = receivedLog_.savedMessages();
    QString line = QStringLiteral("Quorvin se cierra: %1 en %2 en esta sesión")
                       .arg(saved == 1 ? QStringLiteral("1 SMS recibido guardado")
                                       : QStringLiteral("%1 SMS recibidos guardados").arg(saved),
                            logPath());
    QStringList pending;
    if (const std::size_t unsaved = receivedLog_.unsavedEntries(); unsaved > 0)
        pending << (unsaved == 1 ? QStringLiteral("1 SMS sin guardar")
                                 : QStringLiteral("%1 SMS sin guardar").arg(unsaved));
    if (const std::size_t waiting = pduInbox_->assembler().waitingMessages(); waiting > 0)
        pending
            << (waiting == 1
                    ? QStringLiteral("1 SMS largo espera sus partes en %1").arg(partsPath())
                    : QStringLiteral("%1 SMS largos esperan sus partes en %2").arg(waiting).arg(partsPath()));
    if (spool_) {
        const QString folder = QString::fromStdString(spool_->spool().folder());
        if (const qsizetype queued = spoolWaitingFiles(folder); queued > 0)
            pending << (queued == 1 ? QStringLiteral("1 mensaje por enviar en %1").arg(folder)
                                    : QStringLiteral("%1 mensajes por enviar en %2").arg(queued).arg(folder));
    }
    return line + QStringLiteral("; pendiente: ") +
           (pending.isEmpty() ? QStringLiteral("nada") : pending.join(QStringLiteral(", "))) +
           QLatin1Char('.');
}

QString Station::logPath() const { return folder_ + QStringLiteral("/rxsms.dat"); }

QString Station::partsPath() const { return folder_ + QStringLiteral("/rxsms.parts"); }

bool Station::sendMessage(const QString& number, const QString& text) {
    if (closed_) return false;
    return ChannelDesk(*channel_, pduTraffic_, pduSettings_.format, submitWrapper())
        .sendMessage(number, text);
}

SubmitWrapper Station::submitWrapper() {
    return [this](const std::string& number, const std::string& utf8Text,
                  const std::function<bool(CommandChannel&, bool)>& submit) {
        return submitAskingReport(*channel_, reports_.get(), number, utf8Text, submit);
    };
}

QString Station::deliveryBookPath() const { return folder_ + QStringLiteral("/entregas.dat"); }

QString Station::signalHistoryPath() const { return folder_ + QStringLiteral("/senal.dat"); }

QString Station::presetFile() const { return folder_ + QStringLiteral("/command.txt"); }

}  // namespace quorvin
