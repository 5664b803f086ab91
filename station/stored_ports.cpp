/*
 * Connects the link keeper's port directory to the settings store. remember() notes only whether
 * its write failed, and problem() words that in Spanish when asked; a later write that succeeds
 * clears it.
 */
#include "station/stored_ports.h"

#include "settings/port_names.h"
#include "settings/reg_file.h"
#include "settings/registry.h"

using namespace quorvin;

std::string StoredPorts::devicePath(int index) { return portDevicePath(index); }

void StoredPorts::remember(int index) { unsaved_ = !appRegWriteDword("COMM", "Port", index); }

QString StoredPorts::problem() {
    const std::string_view root = regRootName(HKEY_CURRENT_USER);
    // An unreadable store is told first and hides an unsaved choice.
    if (const auto why = regStoreProblem(root))
        return QStringLiteral(
                   "No se puede leer el archivo de configuración %1 (%2): se usan el puerto y los "
                   "dispositivos por omisión.")
            .arg(regStoreFile(root), *why);
    if (unsaved_)
        return QStringLiteral(
                   "No se puede guardar el puerto elegido en el archivo de configuración %1: el "
                   "próximo arranque usará el anterior.")
            .arg(regStoreFile(root));
    // A null string means there is nothing to tell.
    return {};
}
