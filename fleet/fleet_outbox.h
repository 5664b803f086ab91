// The fleet's outgoing rows as one station takes and sends them. Other
// systems insert rows into quorvin.outbox; a station takes the oldest row it
// may send (no station named, or its own; its time come) with a claim two
// stations can never both win (FOR UPDATE SKIP LOCKED), and the claim itself
// records the try (state 'enviando', the station, the time) before any text
// reaches the modem. The outcome is written back: 'enviado' with the
// modem's references and parts, 'fallido' with the reason, or back to
// 'pendiente' for a later try (by any station) when the modem refused it.
// A row a kill left 'enviando' is never sent again: at the station's next
// start it becomes 'posiblemente enviado', for the operator to check. A
// claim whose answer a cut connection lost (its text never went) waits
// again once the connection is back.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fleet/pg_link.h"
#include "outbox/spool.h"

namespace quorvin {

struct OutboxRow {
    std::string id;
    std::string number;
    std::string body;  // UTF-8
    int tries = 0;
};

// The SQL of each step, with $1 the station's name.
struct OutboxSql {
    static const char* const kClaim;
    static const char* const kRecover;
    static const char* const kRelease;
    static const char* const kNextDue;
};

// The update that writes `outcome` back for row `id` ($-parameters
// included), given the tries made and allowed.
struct OutboxUpdate {
    std::string sql;
    std::vector<SqlParam> params;
};
OutboxUpdate outcomeUpdate(const std::string& station, const OutboxRow& row, const SubmitOutcome& outcome,
                           const SpoolLimits& limits);
// The update for a row that cannot be a message (a bad number, control
// characters): 'fallido' with `reason`.
OutboxUpdate refusalUpdate(const std::string& station, const OutboxRow& row, const std::string& reason);

// Where the outbox says what it did (Spanish, UTF-8).
struct OutboxReport {
    virtual ~OutboxReport() = default;
    virtual void outboxLine(const std::string& line, bool failure) = 0;
};

class FleetOutbox {
public:
    FleetOutbox(PgLink& link, std::string station, MessageSender& sender, OutboxReport& report,
                SpoolLimits limits = {});

    // The connection is set up: at the first connection of the run, the
    // rows a kill left open become 'posiblemente enviado', then `ready` is
    // called (not when the connection is lost first); the table is looked
    // at by the next run, outcomes written back while the connection was
    // down going first.
    void connected(std::function<void()> ready);
    // A row was inserted or put back: the next cycle looks.
    void notified() { due_ = true; }
    bool due() const { return due_; }

    // Sends rows for at most `budget` (a message that has started is
    // finished); returns the number sent or failed. Runs at the end of a
    // supervision cycle that found the modem answering and able to send.
    int run(std::chrono::milliseconds budget);
    // Nothing more is taken; a message being sent is finished and its
    // outcome written back first.
    void close() { closed_ = true; }
    bool running() const { return running_; }
    // Called when a run ends.
    std::function<void()> onRunEnded;

    // Outcomes not yet written back (the connection was lost).
    std::size_t unwritten() const { return unwritten_.size(); }

private:
    bool writeBack(const OutboxUpdate& update);
    bool flushUnwritten();
    void lookForLater();

    PgLink& link_;
    std::string station_;
    MessageSender& sender_;
    OutboxReport& report_;
    SpoolLimits limits_;
    bool due_ = false;
    bool recovered_ = false;
    bool closed_ = false;
    bool running_ = false;
    std::vector<OutboxUpdate> unwritten_;
    std::string sending_;  // the row whose text is with the modem, until its outcome is kept
    QTimer later_;         // a row whose time has not come yet
};

}  // namespace quorvin
