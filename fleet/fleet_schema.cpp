/*
 * Brings the fleet's database up to the schema this program knows. The first query creates the
 * schema and the version table when absent and reads the version reached; each migration then goes
 * as a query of its own, sent from the callback of the one before. Both kinds of query take the
 * same advisory lock first, and a migration checks the version again under it, so a station that
 * waited does not repeat what another did. `done` is called at the first failure or when nothing
 * is left to apply.
 */
#include "fleet/fleet_schema.h"

#include <memory>

namespace quorvin {

namespace {

// Taken by every schema change, so that stations starting together wait for
// each other instead of creating the same table twice.
constexpr char kLock[] = "SELECT pg_advisory_xact_lock(7270331);\n";

// CREATE SCHEMA runs only when the schema is absent, so a role without the right to create one can
// get past this step once it exists. The version is selected last, 0 for an empty table, and the
// callback reads it from the first cell of the result.
constexpr char kPrepare[] = R"sql(
DO $s$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = 'quorvin') THEN
    CREATE SCHEMA quorvin;
  END IF;
END $s$;
CREATE TABLE IF NOT EXISTS quorvin.schema_version (
  version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now()
);
SELECT coalesce(max(version), 0) FROM quorvin.schema_version;
)sql";

// Received messages: one row per message and station, the key given by the
// station when it kept the message, so that sending it again adds nothing.
// Outgoing messages: left by other systems (number, body, optionally the
// station that must send it and a time before which it must not go), taken
// by one station, with the outcome written back. Stations: the state each
// writes every few seconds.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE quorvin.received (
  id bigserial PRIMARY KEY,
  station text NOT NULL,
  message_key uuid NOT NULL,
  sender text NOT NULL,
  stamp text NOT NULL,
  body text NOT NULL,
  received_at timestamptz NOT NULL,
  stored_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (station, message_key)
);
CREATE TABLE quorvin.outbox (
  id bigserial PRIMARY KEY,
  number text NOT NULL CHECK (number ~ '^\+?[0-9]{1,20}$'),
  body text NOT NULL CHECK (body <> '' AND body !~ '[\x01-\x09\x0b\x0c\x0e-\x1f\x7f]'),
  station text,
  not_before timestamptz NOT NULL DEFAULT now(),
  created_at timestamptz NOT NULL DEFAULT now(),
  state text NOT NULL DEFAULT 'pendiente'
    CHECK (state IN ('pendiente', 'enviando', 'enviado', 'fallido', 'posiblemente enviado')),
  claimed_by text,
  tries integer NOT NULL DEFAULT 0,
  attempt_at timestamptz,
  finished_at timestamptz,
  reference text,
  parts integer,
  reason text
);
CREATE INDEX outbox_waiting ON quorvin.outbox (id) WHERE state = 'pendiente';
CREATE FUNCTION quorvin.outbox_waiting() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
  PERFORM pg_notify('quorvin_outbox', '');
  RETURN NULL;
END $f$;
CREATE TRIGGER outbox_waiting AFTER INSERT OR UPDATE OF state ON quorvin.outbox
  FOR EACH ROW WHEN (NEW.state = 'pendiente') EXECUTE FUNCTION quorvin.outbox_waiting();
CREATE TABLE quorvin.station (
  name text PRIMARY KEY,
  lamp text NOT NULL,
  link text NOT NULL,
  signal text NOT NULL,
  sim text NOT NULL,
  network text NOT NULL,
  queue integer NOT NULL,
  backlog integer NOT NULL,
  last_contact timestamptz,
  updated_at timestamptz NOT NULL DEFAULT now()
);
IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'quorvin_remitente') THEN
  GRANT SELECT, INSERT (number, body, station, not_before) ON quorvin.outbox TO quorvin_remitente;
  GRANT USAGE ON SEQUENCE quorvin.outbox_id_seq TO quorvin_remitente;
END IF;
IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'quorvin_lector') THEN
  GRANT SELECT ON quorvin.received, quorvin.outbox, quorvin.station TO quorvin_lector;
END IF;
)sql";

// The body runs inside a DO block quoted with $m$, so it may use PL/pgSQL such as IF but must not
// contain $m$ itself. For number 1 the block acts only while the highest version is 0, then
// records 1; if another station got there first, it does nothing and still succeeds. A failure
// undoes the body and the version row together.
std::string migrationSql(int number, std::string_view body) {
    const std::string n = std::to_string(number);
    return std::string(kLock) +
           "DO $m$ BEGIN\n  IF (SELECT coalesce(max(version), 0) FROM quorvin.schema_version) = " +
           std::to_string(number - 1) + " THEN\n" + std::string(body) +
           "    INSERT INTO quorvin.schema_version (version) VALUES (" + n + ");\n  END IF;\nEND $m$;\n";
}

// Kept alive by the callbacks that share it; `link` is only a reference, so the PgLink must
// outlive the upgrade.
struct Upgrade {
    PgLink& link;
    std::function<void(const SchemaOutcome&)> done;
    int version = 0;
};

// From version 0 with one migration, next is 1 and is applied; then next is 2, past the latest,
// and `done` gets an empty error.
void applyFrom(const std::shared_ptr<Upgrade>& upgrade) {
    const int next = upgrade->version + 1;
    if (next > latestFleetSchema()) {
        upgrade->done({{}, false, upgrade->version});
        return;
    }
    upgrade->link.query(
        migrationSql(next, fleetMigrations()[static_cast<std::size_t>(next - 1)]), {},
        [upgrade, next](const SqlResult& result) {
            if (!result.ok) {
                upgrade->done({"no se pudo actualizar el esquema de la flota a la versión " +
                                   std::to_string(next) + ": " + result.error,
                               false, upgrade->version});
                return;
            }
            upgrade->version = next;
            applyFrom(upgrade);
        },
        true);
}

}  // namespace

// Entry i brings the schema to version i + 1. New migrations go at the end: a database that has
// recorded a version does not run its entry again, so changing an old one has no effect there.
const std::vector<std::string_view>& fleetMigrations() {
    static const std::vector<std::string_view> migrations = {kMigration1};
    return migrations;
}

std::string newerSchemaText(int found, int known) {
    return "la base de datos de la flota tiene el esquema versión " + std::to_string(found) +
           ", más nuevo que el de este programa (versión " + std::to_string(known) +
           "): actualice Quorvin en esta estación; mientras tanto no se usa la flota";
}

void upgradeFleetSchema(PgLink& link, std::function<void(const SchemaOutcome&)> done) {
    auto upgrade = std::make_shared<Upgrade>(Upgrade{link, std::move(done)});
    link.query(
        std::string(kLock) + kPrepare, {},
        [upgrade](const SqlResult& result) {
            if (!result.ok || result.rows.empty() || !result.rows[0][0]) {
                upgrade->done(
                    {"no se pudo leer la versión del esquema de la flota: " + result.error, false, 0});
                return;
            }
            upgrade->version = std::stoi(*result.rows[0][0]);
            // A newer schema is reported with the flag set, unlike a failed query, and nothing is
            // applied to it.
            if (upgrade->version > latestFleetSchema()) {
                upgrade->done(
                    {newerSchemaText(upgrade->version, latestFleetSchema()), true, upgrade->version});
                return;
            }
            applyFrom(upgrade);
        },
        true);
}

}  // namespace quorvin
