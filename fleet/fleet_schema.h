// The fleet's tables, in the schema "quorvin", created and upgraded by the
// stations themselves: numbered migrations, each applied in a transaction of
// its own under an advisory lock (so two stations starting together apply
// each once), and recorded in quorvin.schema_version. A database whose schema
// is newer than this program knows is refused: the program is older than
// the fleet.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/pg_link.h"

namespace quorvin {

// The migrations, the first being number 1.
const std::vector<std::string_view>& fleetMigrations();
inline int latestFleetSchema() { return static_cast<int>(fleetMigrations().size()); }

// The refusal when the database's schema is newer than `known` (Spanish).
std::string newerSchemaText(int found, int known);

// Brings the schema up to date on a connected link, then calls `done` with
// an empty text, or with why it could not (Spanish, UTF-8); `newer` is set
// when the database is newer than the program (trying again will not help).
struct SchemaOutcome {
    std::string error;
    bool newer = false;
    int version = 0;
};
void upgradeFleetSchema(PgLink& link, std::function<void(const SchemaOutcome&)> done);

}  // namespace quorvin
