#include "outbox/spool_settings.h"

#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {

SpoolSettings readSpoolSettings() {
    SpoolSettings settings;
    settings.folder = fromCp1252(appRegReadString(kSpoolSection, "Folder")).trimmed().toStdString();
    // Quorvin and the programs that drop files may start in other folders:
    // a relative path would name a different folder for each.
    if (!settings.folder.empty() && settings.folder.front() != '/') {
        settings.error = "la carpeta de envío «" + settings.folder + "» no es una ruta absoluta";
        settings.folder.clear();
    }
    while (settings.folder.size() > 1 && settings.folder.back() == '/') settings.folder.pop_back();
    if (const int tries = appRegReadDword(kSpoolSection, "Tries"); tries > 0) settings.limits.tries = tries;
    if (const int pause = appRegReadDword(kSpoolSection, "RetryPause"); pause > 0)
        settings.limits.retryPauseMs = static_cast<std::int64_t>(pause) * 1000;
    // More than the concatenation header counts is never possible.
    if (const int parts = appRegReadDword(kSpoolSection, "MaxParts");
        parts > 0 && parts < settings.limits.maxParts)
        settings.limits.maxParts = parts;
    return settings;
}

}  // namespace quorvin
