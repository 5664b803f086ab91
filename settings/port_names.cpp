/*
 * Turns a port index into a COM name, uses that name to look up a device path in the settings, and
 * falls back to a fixed table.
 */
#include "settings/port_names.h"

#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {

std::string portName(int index) {
    if (index < 0 || index >= kPortCount) return {};
    return "COM" + std::to_string(index + 1);
}

std::string defaultPortDevicePath(int index) {
    if (index < 0 || index >= kPortCount) return {};
    if (index < 4) return "/dev/ttyS" + std::to_string(index);
    // Index 11 (COM12) gives 11 - 4 = 7, so /dev/ttyUSB7.
    if (index < 12) return "/dev/ttyUSB" + std::to_string(index - 4);
    return "/dev/ttyACM" + std::to_string(index - 12);
}

std::string portDevicePath(int index) {
    const std::string name = portName(index);
    // An index out of range ends here, before the store is asked for a value with an empty name.
    if (name.empty()) return {};
    const std::string mapped = appRegReadString("PORTS", name.c_str());
    const std::string_view device = trimControl(mapped);
    if (!device.empty()) return std::string(device);
    return defaultPortDevicePath(index);
}

}  // namespace quorvin
