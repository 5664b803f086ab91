#include "station/stored_ports.h"

#include "platform/reg_backend.h"
#include "settings/port_names.h"
#include "settings/registry.h"

using namespace quorvin;

std::string StoredPorts::devicePath(int index) { return portDevicePath(index); }

void StoredPorts::remember(int index) { AppRegWriteDword("COMM", "Port", index); }

QString StoredPorts::problem() {
    const std::string_view root = regRootName(HKEY_CURRENT_USER);
    if (!regStoreUnreadable(root)) return {};
    return QStringLiteral(
               "No se puede leer el archivo de configuración %1: se usan el puerto y los dispositivos "
               "por omisión.")
        .arg(regStoreFile(root));
}
