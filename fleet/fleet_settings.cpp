/*
 * Reads the database and station settings as UTF-8 and checks them, connection string first,
 * keeping only the first problem found as the error. With no database set it returns early, so the
 * station is not read and neither check runs. The checks only inspect text; no connection is
 * opened.
 */
#include "fleet/fleet_settings.h"

#include <libpq-fe.h>

#include <QSysInfo>
#include <memory>

#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {

std::string connectionStringProblem(const std::string& database) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(database.c_str(), &error);
    // A null result means a parse error or exhausted memory; in the latter case libpq leaves
    // `error` null.
    if (!options) {
        // libpq's reason names the keyword or the character, never the value.
        std::string why = error ? error : "memoria agotada";
        // libpq allocated the text, so it is freed its way, after `why` has copied it.
        PQfreemem(error);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        return "FLEET\\Database no es una cadena de conexión que PostgreSQL pueda leer (" + why + ")";
    }
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> owned(options, PQconninfoFree);
    // The array ends at a null keyword and lists options the string omits too, with a null `val`;
    // an empty password passes.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val && *o->val)
            return "FLEET\\Database lleva una contraseña: no se usa la flota. Las contraseñas no se "
                   "guardan en la configuración; póngala en el archivo de contraseñas de PostgreSQL "
                   "(~/.pgpass) o en su archivo de servicio (~/.pg_service.conf) y quítela de la cadena";
    return {};
}

std::string stationNameProblem(const std::string& name) {
    const QString text = QString::fromUtf8(name);
    if (text.trimmed().isEmpty()) return "el nombre de la estación está vacío";
    // Counted in UTF-16 units, not UTF-8 bytes: "ñ" is one. 64 passes, 65 is refused.
    if (text.size() > kMaxStationName)
        return "el nombre de la estación tiene más de " + std::to_string(kMaxStationName) + " caracteres";
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return "el nombre de la estación lleva caracteres de control";
    return {};
}

FleetSettings readFleetSettings() {
    FleetSettings settings;
    settings.database = fromCp1252(appRegReadString(kFleetSection, "Database")).trimmed().toStdString();
    if (settings.database.empty()) return settings;
    settings.station = fromCp1252(appRegReadString(kFleetSection, "Station")).trimmed().toStdString();
    // The host name goes through the same check below as a configured one.
    if (settings.station.empty()) settings.station = QSysInfo::machineHostName().toStdString();
    settings.error = connectionStringProblem(settings.database);
    if (settings.error.empty()) {
        if (const std::string problem = stationNameProblem(settings.station); !problem.empty())
            settings.error = "FLEET\\Station: " + problem;
    }
    return settings;
}

}  // namespace quorvin
