#include "fleet/fleet_station.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include "fleet/fleet_schema.h"
#include "fleet/log_tail.h"
#include "platform/text.h"

namespace quorvin {

namespace {

// Rows per insert of the queue: one round trip for a burst, a statement of
// bounded size.
constexpr std::size_t kBatch = 200;

// Held for the whole connection: two running stations with one name would
// each take the other's open tries for their own.
constexpr char kNameLock[] = "SELECT pg_try_advisory_lock(7270332, hashtext($1))";

}  // namespace

std::unique_ptr<FleetStation> FleetStation::fromSettings(const std::string& folder, MessageSender& sender,
                                                         TrafficView& log, bool codePointForms,
                                                         SpoolLimits limits) {
    FleetSettings settings = readFleetSettings();
    if (settings.database.empty()) return nullptr;
    if (!settings.error.empty()) {
        log.addTrafficLine(toCp1252(QString::fromStdString("Flota: " + settings.error)), LogColour::Failure);
        return nullptr;
    }
    return std::make_unique<FleetStation>(std::move(settings), folder, sender, log, codePointForms, limits);
}

FleetStation::FleetStation(FleetSettings settings, const std::string& folder, MessageSender& sender,
                           TrafficView& log, bool codePointForms, SpoolLimits limits, FleetTimings timings)
    : settings_(std::move(settings)),
      log_(log),
      codePointForms_(codePointForms),
      timings_(timings),
      link_(settings_.database, timings.deadline) {
    outbox_ = std::make_unique<FleetOutbox>(link_, settings_.station, sender, *this, limits);
    if (const std::string problem = backlog_.open(folder + "/flota-recibidos.dat"); !problem.empty())
        line("Flota: " + problem + "; los mensajes recibidos no llegarán a la flota", true);
    link_.onConnected = [this] { connected(); };
    link_.onLost = [this](const std::string& why) { lost(why); };
    link_.onNotify = [this](const std::string&) { outbox_->notified(); };
    outbox_->onRunEnded = [this] {
        if (closed_) link_.drop("la estación se cierra");
    };
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, [this] {
        if (!closed_ && !refused_) link_.open();
    });
    QObject::connect(&state_, &QTimer::timeout, [this] { writeState(); });
}

FleetStation::~FleetStation() { close(); }

void FleetStation::start() {
    if (closed_) return;
    link_.open();
    state_.start(timings_.stateEvery);
}

void FleetStation::close() {
    if (closed_) return;
    closed_ = true;
    outbox_->close();
    retry_.stop();
    state_.stop();
    link_.onLost = nullptr;
    // A message being sent gets its outcome written before the connection
    // closes: a text that never went is not left as possibly sent.
    if (outbox_->running()) return;
    link_.drop("la estación se cierra");
}

void FleetStation::line(const std::string& utf8, bool failure) {
    log_.addTrafficLine(toCp1252(QString::fromStdString(utf8)),
                        failure ? LogColour::Failure : LogColour::Message);
}

void FleetStation::outboxLine(const std::string& text, bool failure) { line(text, failure); }

void FleetStation::connected() {
    upgradeFleetSchema(link_, [this](const SchemaOutcome& schema) {
        if (!schema.error.empty()) {
            if (schema.newer) {
                refused_ = true;
                line("Flota: " + schema.error, true);
            }
            link_.drop(schema.error);
            return;
        }
        link_.query(kNameLock, {settings_.station}, [this](const SqlResult& taken) {
            if (!taken.ok) return;
            if (taken.rows.empty() || taken.rows[0][0] != SqlParam{"t"}) {
                // Another run holds the name; tried again like an outage.
                link_.drop("otra estación conectada usa el nombre «" + settings_.station +
                           "»: cada estación de la flota necesita un nombre propio (FLEET\\Station)");
                return;
            }
            link_.query("LISTEN quorvin_outbox", {}, [this](const SqlResult& listening) {
                if (listening.ok) outbox_->connected([this] { nowUp(); });
            });
        });
    });
}

void FleetStation::nowUp() {
    up_ = true;
    if (toldLost_) {
        toldLost_ = false;
        line("Flota: la base de datos responde de nuevo; " + std::to_string(backlog_.waiting().size()) +
                 " mensaje(s) recibido(s) en espera se envían ahora",
             false);
    } else if (!everUp_) {
        line("Flota: estación «" + settings_.station + "» conectada a la base de datos", false);
    }
    everUp_ = true;
    sendBacklog();
    writeState();
}

void FleetStation::lost(const std::string& why) {
    up_ = false;
    inFlight_ = 0;
    if (closed_ || refused_) return;
    if (!toldLost_) {
        toldLost_ = true;
        line("Flota: no se puede llegar a la base de datos (" + why +
                 "); la estación sigue trabajando y los mensajes recibidos esperan en " + backlog_.path() +
                 " hasta que vuelva",
             true);
    }
    retry_.start(timings_.retryEvery);
}

std::string FleetStation::unicode(std::string_view cp1252) const {
    const std::string bytes(cp1252);
    return (codePointForms_ ? fromCp1252Visible(bytes) : fromCp1252(bytes)).toStdString();
}

bool FleetStation::queue(const FleetMessage& m) {
    std::string error;
    if (backlog_.add(m, error)) return true;
    // The message is in the local log; only its copy in the fleet is missing.
    line("Flota: el mensaje de " + m.sender + " no se pudo poner en espera para la flota: " + error, true);
    return false;
}

void FleetStation::followLog(const SmsLog& log, const std::string& path) {
    followed_ = &log;
    const std::string& text = log.text();
    logCursor_ = text.size();
    std::string error;
    // A log that could not be read shows empty: the mark stays for a start
    // that can read it.
    if (text.empty() && QFileInfo(QString::fromStdString(path)).size() > 0) return;
    if (!backlog_.mark()) {
        // A new queue (or one from before marks were kept): the fleet takes
        // the messages saved from now on.
        if (backlog_.waiting().empty()) (void)backlog_.setMark(markAtEnd(text), error);
        return;
    }
    const std::int64_t at = findMark(text, *backlog_.mark());
    if (at < 0 && static_cast<std::int64_t>(text.size()) >= backlog_.mark()->end) {
        // Not emptied ("Borrar SMS" leaves a log shorter than the mark) but
        // replaced by another: its messages are not this queue's to send.
        line("Flota: " + path +
                 " no es el registro que se siguió (se reemplazó): sus mensajes no se envían a la flota; "
                 "se envían los que lleguen desde ahora",
             true);
        if (backlog_.waiting().empty()) (void)backlog_.setMark(markAtEnd(text), error);
        return;
    }
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    std::size_t queued = 0;
    // A mark the log no longer holds: the log was emptied since; what it
    // holds now was saved after the last entry queued.
    forEachEntryAfter(text, std::max<std::int64_t>(at, 0), [&](const LogTailEntry& e) {
        if (queue({e.key, now, unicode(e.sender), unicode(e.stamp), unicode(e.body), e.end})) ++queued;
    });
    if (queued == 0) return;
    line("Flota: " + std::to_string(queued) + " mensaje(s) de " + path +
             (at >= 0 ? " que no llegaron a ponerse en espera (el programa se detuvo antes)"
                      : " (que se vació desde la última ejecución)") +
             " se ponen en espera para la flota",
         false);
}

void FleetStation::messageSaved(const ReceivedMessage& message) {
    if (closed_) return;
    FleetMessage m{{},
                   QDateTime::currentMSecsSinceEpoch(),
                   unicode(message.sender),
                   unicode(message.stamp),
                   unicode(message.body)};
    if (followed_) {
        // Keyed by its entry, as a start after a kill would key it.
        const std::string entry = formatSmsEntry(message.sender, message.stamp, message.body);
        m.logEnd = findEntryEnd(followed_->text(), logCursor_, entry);
        if (m.logEnd >= 0) {
            m.key = logEntryKey(m.logEnd, entry);
            logCursor_ = static_cast<std::size_t>(m.logEnd);
        }
    }
    if (m.key.empty()) m.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (queue(m)) sendBacklog();
}

void FleetStation::sendBacklog() {
    if (!up_ || inFlight_ > 0 || backlog_.waiting().empty()) return;
    const std::size_t count = std::min(kBatch, backlog_.waiting().size());
    std::string sql =
        "INSERT INTO quorvin.received (station, message_key, sender, stamp, body, received_at) VALUES ";
    std::vector<SqlParam> params{settings_.station};
    for (std::size_t i = 0; i < count; ++i) {
        const FleetMessage& m = backlog_.waiting()[i];
        const std::size_t p = params.size();
        sql += (i ? ", " : "") + std::string("($1, $") + std::to_string(p + 1) + "::uuid, $" +
               std::to_string(p + 2) + ", $" + std::to_string(p + 3) + ", $" + std::to_string(p + 4) +
               ", to_timestamp($" + std::to_string(p + 5) + "::bigint / 1000.0))";
        params.insert(params.end(), {m.key, m.sender, m.stamp, m.body, std::to_string(m.receivedMs)});
    }
    sql += " ON CONFLICT (station, message_key) DO NOTHING";
    inFlight_ = count;
    link_.query(std::move(sql), std::move(params), [this](const SqlResult& result) {
        const std::size_t count = inFlight_;
        inFlight_ = 0;
        if (!result.ok) {
            if (link_.connected() && lostConnection(result)) {
                // An outage: said once by the loss of the connection.
                link_.drop(result.error);
            } else if (link_.connected()) {
                // Not the connection: the server refused the rows. Said once;
                // tried again with the next connection.
                line("Flota: la base de datos no aceptó mensajes recibidos: " + result.error, true);
                link_.drop(result.error);
            }
            return;
        }
        backlog_.delivered(count);
        sendBacklog();
    });
}

void FleetStation::writeState() {
    if (!up_ || closed_ || link_.pending() > 0) return;
    const FleetStationState s = stateSource_ ? stateSource_() : FleetStationState{};
    link_.query(
        R"sql(INSERT INTO quorvin.station AS s (name, lamp, link, signal, sim, network, queue, backlog, last_contact, updated_at)
VALUES ($1, $2, $3, $4, $5, $6,
        (SELECT count(*) FROM quorvin.outbox WHERE state = 'pendiente' AND station = $1), $7,
        to_timestamp($8::bigint / 1000.0), now())
ON CONFLICT (name) DO UPDATE SET lamp = excluded.lamp, link = excluded.link, signal = excluded.signal,
  sim = excluded.sim, network = excluded.network, queue = excluded.queue, backlog = excluded.backlog,
  last_contact = coalesce(excluded.last_contact, s.last_contact), updated_at = now())sql",
        {settings_.station, s.lamp, s.link, s.signal, s.sim, s.network,
         std::to_string(backlog_.waiting().size()),
         s.lastContactMs ? SqlParam{std::to_string(*s.lastContactMs)} : SqlParam{}},
        {});
}

}  // namespace quorvin
