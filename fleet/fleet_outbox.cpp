#include "fleet/fleet_outbox.h"

#include <variant>

#include "outbox/spool_message.h"

namespace quorvin {

const char* const OutboxSql::kClaim = R"sql(
UPDATE quorvin.outbox SET state = 'enviando', claimed_by = $1, tries = tries + 1, attempt_at = now()
WHERE id = (SELECT id FROM quorvin.outbox
            WHERE state = 'pendiente' AND not_before <= now() AND (station IS NULL OR station = $1)
            ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED)
RETURNING id, number, body, tries)sql";

const char* const OutboxSql::kRecover = R"sql(
UPDATE quorvin.outbox SET state = 'posiblemente enviado', finished_at = now(),
  reason = 'posiblemente enviado: la estación se detuvo durante el envío; compruebe si llegó'
WHERE state = 'enviando' AND claimed_by = $1)sql";

// Rows this station claimed whose claim's answer a cut connection lost: no
// text of theirs reached the modem, so they wait again as they were. $2
// lists the rows the station does know (being sent, outcome not yet
// written back).
const char* const OutboxSql::kRelease = R"sql(
UPDATE quorvin.outbox SET state = 'pendiente', claimed_by = NULL, tries = greatest(tries - 1, 0),
  attempt_at = NULL
WHERE state = 'enviando' AND claimed_by = $1 AND NOT (id = ANY ($2::bigint[])))sql";

// Seconds until the next row this station may send comes due.
const char* const OutboxSql::kNextDue = R"sql(
SELECT greatest(0, extract(epoch FROM min(not_before) - now())) FROM quorvin.outbox
WHERE state = 'pendiente' AND (station IS NULL OR station = $1))sql";

namespace {

constexpr char kWhereMine[] = " WHERE id = $1 AND claimed_by = $2 AND state = 'enviando'";

std::string joined(const std::vector<int>& references) {
    std::string out;
    for (const int r : references) out += (out.empty() ? "" : ",") + std::to_string(r);
    return out;
}

}  // namespace

OutboxUpdate refusalUpdate(const std::string& station, const OutboxRow& row, const std::string& reason) {
    return {std::string("UPDATE quorvin.outbox SET state = 'fallido', finished_at = now(), reason = $3") +
                kWhereMine,
            {row.id, station, reason}};
}

OutboxUpdate outcomeUpdate(const std::string& station, const OutboxRow& row, const SubmitOutcome& outcome,
                           const SpoolLimits& limits) {
    switch (outcome.status) {
        case SubmitOutcome::Status::Sent:
            return {std::string(
                        "UPDATE quorvin.outbox SET state = 'enviado', finished_at = now(), reference = $3, "
                        "parts = $4, reason = NULL") +
                        kWhereMine,
                    {row.id, station, joined(outcome.references), std::to_string(outcome.parts)}};
        case SubmitOutcome::Status::NotSent:
            if (row.tries < limits.tries)
                // Back for any station that can send it, after the pause.
                return {std::string("UPDATE quorvin.outbox SET state = 'pendiente', claimed_by = NULL, "
                                    "not_before = now() + $4 * interval '1 millisecond', reason = $3") +
                            kWhereMine,
                        {row.id, station, outcome.detail, std::to_string(limits.retryPauseMs)}};
            return refusalUpdate(station, row,
                                 "el módem no aceptó el mensaje en " + std::to_string(row.tries) +
                                     " intentos: " + outcome.detail);
        case SubmitOutcome::Status::Uncertain:
            return {
                std::string("UPDATE quorvin.outbox SET state = 'posiblemente enviado', finished_at = now(), "
                            "reference = nullif($3, ''), parts = $4, reason = $5") +
                    kWhereMine,
                {row.id, station, joined(outcome.references), std::to_string(outcome.parts),
                 "posiblemente enviado: " + outcome.detail}};
        case SubmitOutcome::Status::Unsendable:
            return refusalUpdate(station, row, outcome.detail);
    }
    return refusalUpdate(station, row, outcome.detail);
}

FleetOutbox::FleetOutbox(PgLink& link, std::string station, MessageSender& sender, OutboxReport& report,
                         SpoolLimits limits)
    : link_(link), station_(std::move(station)), sender_(sender), report_(report), limits_(limits) {
    later_.setSingleShot(true);
    QObject::connect(&later_, &QTimer::timeout, [this] { due_ = true; });
}

void FleetOutbox::connected(std::function<void()> ready) {
    due_ = true;
    if (recovered_) {
        // Connected again within the run: a claim whose answer was lost is
        // given back, the rows this station is sending or has an outcome
        // for excepted.
        std::string known;
        for (const auto& update : unwritten_) known += (known.empty() ? "" : ",") + *update.params[0];
        if (!sending_.empty()) known += (known.empty() ? "" : ",") + sending_;
        link_.query(OutboxSql::kRelease, {station_, "{" + known + "}"}, [ready](const SqlResult& result) {
            if (result.ok) ready();
        });
        return;
    }
    link_.query(OutboxSql::kRecover, {station_}, [this, ready](const SqlResult& result) {
        if (!result.ok) return;
        recovered_ = true;
        if (result.affected > 0)
            report_.outboxLine("Flota: " + std::to_string(result.affected) +
                                   " mensaje(s) que esta estación enviaba al detenerse quedan como "
                                   "«posiblemente enviado»",
                               true);
        ready();
    });
}

bool FleetOutbox::writeBack(const OutboxUpdate& update) {
    const SqlResult result = link_.queryAndWait(update.sql, update.params);
    if (result.ok) return true;
    // Kept until the connection is back; a kill meanwhile leaves the row
    // 'enviando', which the next start turns into 'posiblemente enviado'.
    unwritten_.push_back(update);
    return false;
}

bool FleetOutbox::flushUnwritten() {
    while (!unwritten_.empty()) {
        const SqlResult result = link_.queryAndWait(unwritten_.front().sql, unwritten_.front().params);
        if (!result.ok) return false;
        unwritten_.erase(unwritten_.begin());
    }
    return true;
}

void FleetOutbox::lookForLater() {
    link_.query(OutboxSql::kNextDue, {station_}, [this](const SqlResult& result) {
        if (!result.ok || result.rows.empty() || !result.rows[0][0]) return;
        const double seconds = std::stod(*result.rows[0][0]);
        // At least a second apart, at most an hour (a notification comes
        // for any row inserted meanwhile).
        const int ms = static_cast<int>(std::clamp(seconds * 1000.0 + 50.0, 1000.0, 3600.0 * 1000.0));
        later_.start(ms);
    });
}

int FleetOutbox::run(std::chrono::milliseconds budget) {
    if (running_ || closed_ || !link_.connected() || !recovered_) return 0;
    if (!unwritten_.empty() && !flushUnwritten()) return 0;
    if (!due_) return 0;
    running_ = true;
    int handled = 0;
    const auto until = std::chrono::steady_clock::now() + budget;
    while (!closed_ && std::chrono::steady_clock::now() < until) {
        const SqlResult claimed = link_.queryAndWait(OutboxSql::kClaim, {station_});
        if (!claimed.ok) break;  // the connection is gone; the station says so once
        if (claimed.rows.empty()) {
            due_ = false;
            lookForLater();
            break;
        }
        const auto& r = claimed.rows[0];
        OutboxRow row{r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), std::stoi(r[3].value_or("1"))};
        ++handled;
        // The same checks as a spooled file: a control character would end
        // the modem's text entry and turn the rest into commands.
        const auto parsed = parseSpoolFile(formatSpoolFile(row.number, row.body));
        if (const auto* bad = std::get_if<MalformedSpoolFile>(&parsed)) {
            report_.outboxLine("Flota: mensaje " + row.id + " fallido: " + bad->reason, true);
            writeBack(refusalUpdate(station_, row, bad->reason));
            continue;
        }
        sending_ = row.id;
        const SubmitOutcome outcome = sender_.send(std::get<SpoolMessage>(parsed), [] { return true; });
        const bool sent = outcome.status == SubmitOutcome::Status::Sent;
        report_.outboxLine("Flota: mensaje " + row.id + " a " + row.number + ": " +
                               (sent ? "enviado (referencia " + joined(outcome.references) + ")"
                                : outcome.status == SubmitOutcome::Status::Uncertain
                                    ? "posiblemente enviado: " + outcome.detail
                                    : "no enviado: " + outcome.detail),
                           !sent);
        const bool written = writeBack(outcomeUpdate(station_, row, outcome, limits_));
        sending_.clear();
        if (!written) break;
    }
    running_ = false;
    if (onRunEnded) onRunEnded();
    return handled;
}

}  // namespace quorvin
