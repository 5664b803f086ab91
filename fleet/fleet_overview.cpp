/*
 * Sends three queries without waiting between them and collects their rows in one shared overview,
 * which the last callback hands to the caller. The callbacks may run after the function has
 * returned, so they hold the overview and the error through shared pointers. Calling `done` only
 * from the third query relies on the answers coming in the order the queries were sent.
 */
#include "fleet/fleet_overview.h"

#include <memory>

namespace quorvin {

namespace {

const char kStations[] = R"sql(
SELECT name, lamp, link, signal, sim, network, queue, backlog,
       coalesce(to_char(last_contact, 'YYYY-MM-DD HH24:MI:SS'), ''),
       extract(epoch FROM now() - updated_at)::integer,
       now() - updated_at > $1::integer * interval '1 second'
FROM quorvin.station ORDER BY name)sql";

const char kMessages[] = R"sql(
SELECT station, sender, stamp, body, to_char(received_at, 'YYYY-MM-DD HH24:MI:SS')
FROM quorvin.received ORDER BY id DESC LIMIT $1::integer)sql";

const char kOutbox[] = "SELECT state, count(*) FROM quorvin.outbox GROUP BY state ORDER BY state";

std::string text(const SqlParam& value) { return value.value_or(""); }
int number(const SqlParam& value) { return value ? std::atoi(value->c_str()) : 0; }

}  // namespace

void readFleetOverview(PgLink& link, int messages,
                       std::function<void(const FleetOverview&, const std::string& error)> done) {
    auto overview = std::make_shared<FleetOverview>();
    auto failed = std::make_shared<std::string>();
    // Keeps the first error; a later failure does not replace it.
    const auto note = [failed](const SqlResult& result) {
        if (!result.ok && failed->empty()) *failed = result.error;
        return result.ok;
    };
    link.query(kStations, {std::to_string(kLostAfterSeconds)}, [overview, note](const SqlResult& result) {
        if (!note(result)) return;
        // The values fill the struct by position, so the SELECT's column order and the field order
        // must change together.
        for (const auto& r : result.rows)
            overview->stations.push_back({text(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4]),
                                          text(r[5]), number(r[6]), number(r[7]), text(r[8]), number(r[9]),
                                          text(r[10]) == "t"});
    });
    link.query(kMessages, {std::to_string(messages)}, [overview, note](const SqlResult& result) {
        if (!note(result)) return;
        for (const auto& r : result.rows)
            overview->messages.push_back({text(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4])});
    });
    link.query(kOutbox, {}, [overview, failed, note, done](const SqlResult& result) {
        if (note(result))
            for (const auto& r : result.rows) overview->outbox.emplace_back(text(r[0]), number(r[1]));
        done(*overview, *failed);
    });
}

}  // namespace quorvin
