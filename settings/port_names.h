// The port list "COM1" to "COM20" and the device each name opens on this
// system. An operator (or a test) maps a name to any device in the store,
// section PORTS of the application's key, value "COMn" = device path;
// otherwise a fixed table covers built-in, USB-serial and USB-modem ports.
#pragma once

#include <string>

namespace quorvin {

inline constexpr int kPortCount = 20;

// "COM1" for index 0 up to "COM20" for index 19; empty outside.
std::string portName(int index);

// COM1-COM4 -> /dev/ttyS0-3, COM5-COM12 -> /dev/ttyUSB0-7,
// COM13-COM20 -> /dev/ttyACM0-7; empty outside 0 to 19.
std::string defaultPortDevicePath(int index);

// The mapping in the store when there is one (its blanks and control bytes at
// both ends trimmed; an empty mapping counts as none), else the default.
std::string portDevicePath(int index);

}  // namespace quorvin
