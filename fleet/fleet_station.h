// A station's part in the fleet: one connection to the database (set up,
// upgraded, and tried again every few seconds while it cannot be reached),
// the received messages queued durably and inserted in order, the outgoing
// rows taken at the end of a supervision cycle, and the station's state
// written every few seconds. Nothing here holds up the station: while the
// database is away the desk works as without a fleet, says once that the
// fleet is unreachable and once that it is back.
#pragma once

#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "fleet/fleet_outbox.h"
#include "fleet/fleet_settings.h"
#include "fleet/pg_link.h"
#include "fleet/received_backlog.h"
#include "inbox/received_log.h"
#include "inbox/sms_log.h"
#include "modem/traffic_view.h"

namespace quorvin {

// What a station shows the fleet, read when its state is written.
struct FleetStationState {
    std::string lamp;                           // "verde", "amarillo", "rojo"
    std::string link;                           // why the lamp shows that colour
    std::string signal;                         // the signal caption
    std::string sim;                            // what the SIM said, empty when not asked yet
    std::string network;                        // what the network registration said
    std::optional<std::int64_t> lastContactMs;  // the modem's last answer, ms since the epoch
};

struct FleetTimings {
    std::chrono::milliseconds stateEvery{5000};
    std::chrono::milliseconds retryEvery{5000};
    std::chrono::milliseconds deadline{5000};
};

class FleetStation final : public SavedMessageListener, public OutboxReport {
public:
    // Null when the settings name no database. A setting that cannot be
    // used is one red line in `log` and no fleet. `folder` keeps the queue
    // of received messages. In PDU mode (`codePointForms`) the log's
    // "<U+XXXX>" forms go to the database as the characters they stand for.
    static std::unique_ptr<FleetStation> fromSettings(const std::string& folder, MessageSender& sender,
                                                      TrafficView& log, bool codePointForms,
                                                      SpoolLimits limits = {});

    FleetStation(FleetSettings settings, const std::string& folder, MessageSender& sender, TrafficView& log,
                 bool codePointForms, SpoolLimits limits = {}, FleetTimings timings = {});
    ~FleetStation() override;

    // Follows `log` (kept at `path`), before start(): the entries after the
    // last one queued (a kill came between the log's sync and the queue's)
    // are queued now, and each saved message is keyed by its entry. Without
    // it, saved messages get random keys.
    void followLog(const SmsLog& log, const std::string& path);
    // Connects; from here on the fleet keeps itself going.
    void start();
    // Ends the work: nothing more is sent or taken; the connection closes.
    void close();

    // The log has a message durably: it joins the queue for the database.
    void messageSaved(const ReceivedMessage& message) override;
    // The end of a cycle that found the modem answering and able to send.
    int runOutbox(std::chrono::milliseconds budget) { return outbox_->run(budget); }
    // How the station is, for the state row.
    void setStateSource(std::function<FleetStationState()> source) { stateSource_ = std::move(source); }

    bool up() const { return up_; }
    const std::string& stationName() const { return settings_.station; }
    std::size_t backlog() const { return backlog_.waiting().size(); }
    PgLink& link() { return link_; }
    FleetOutbox& outbox() { return *outbox_; }

    void outboxLine(const std::string& line, bool failure) override;

private:
    void line(const std::string& utf8, bool failure);
    void connected();
    void nowUp();
    void lost(const std::string& why);
    void sendBacklog();
    void writeState();
    std::string unicode(std::string_view cp1252) const;
    bool queue(const FleetMessage& message);

    FleetSettings settings_;
    TrafficView& log_;
    bool codePointForms_;
    FleetTimings timings_;
    PgLink link_;
    ReceivedBacklog backlog_;
    std::unique_ptr<FleetOutbox> outbox_;
    std::function<FleetStationState()> stateSource_;
    QTimer retry_;
    QTimer state_;
    bool up_ = false;
    bool closed_ = false;
    bool refused_ = false;   // the database is newer than the program, or the name is taken
    bool toldLost_ = false;  // "unreachable" was said and "back" was not yet
    bool everUp_ = false;
    std::size_t inFlight_ = 0;  // backlog lines in an insert not yet answered
    const SmsLog* followed_ = nullptr;
    std::size_t logCursor_ = 0;  // the end of the last entry queued, in the log's text
};

}  // namespace quorvin
