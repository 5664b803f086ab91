/*
 * Checks the fleet settings and the station's name, opens one database connection, inserts the row
 * and returns its id. The checks come first, so that a bad setting or name is reported without
 * waiting for the server. Each failure fills `error` and returns an empty id.
 */
#include "fleet/fleet_enviar.h"

#include <libpq-fe.h>

#include <memory>

#include "fleet/fleet_settings.h"
#include "fleet/pg_link.h"
#include "settings/registry.h"

namespace quorvin {

std::string insertFleetRow(const FleetRowRequest& request, std::string& error) {
    const FleetSettings settings = readFleetSettings();
    if (settings.database.empty()) {
        error =
            "no hay base de datos de flota configurada: ponga su cadena de conexión en el valor "
            "\"Database\" de la sección FLEET";
        return {};
    }
    if (!settings.error.empty()) {
        error = settings.error;
        return {};
    }
    if (!request.station.empty()) {
        if (const std::string problem = stationNameProblem(request.station); !problem.empty()) {
            error = problem;
            return {};
        }
    }
    // The string's own connect_timeout wins; otherwise ten seconds.
    const char* keywords[] = {"connect_timeout", "dbname", "fallback_application_name", nullptr};
    // connect_timeout stands before dbname so that the connection string, expanded because of the
    // final 1 in the call below, can override it.
    const char* values[] = {"10", settings.database.c_str(), "quorvin-enviar", nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keywords, values, 1), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        error = "no se puede llegar a la base de datos de la flota: " + firstLine(PQerrorMessage(conn.get()));
        return {};
    }
    // A null pointer is sent as SQL NULL, which leaves the row open to any station; an empty
    // string would be stored as a name.
    const char* params[] = {request.number.c_str(), request.text.c_str(),
                            request.station.empty() ? nullptr : request.station.c_str()};
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(conn.get(),
                     "INSERT INTO quorvin.outbox (number, body, station) VALUES ($1, $2, $3) RETURNING id", 3,
                     nullptr, params, nullptr, nullptr, 0),
        PQclear);
    // RETURNING makes a successful insert answer with PGRES_TUPLES_OK, not PGRES_COMMAND_OK.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
        error = "la base de datos de la flota no aceptó el mensaje: " +
                firstLine(PQresultErrorMessage(result.get()));
        return {};
    }
    return PQgetvalue(result.get(), 0, 0);
}

}  // namespace quorvin
