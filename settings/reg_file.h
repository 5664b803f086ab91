// The file behind the registry-style settings store. Each root key lives in
// its own file, <root>.reg (e.g. HKEY_CURRENT_USER.reg), in
// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvin/, written in the text format of a
// Windows registry export so that an operator can read and edit it:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\SOFTWARE\Applications Program Settings\Quorvin\COMM]
//   "Port"=dword:00000004
//   "BaudRate"="115200"
//   "Raw"=hex:01,02,03
//   "Path"=hex(2):25,00
//   @="the key's default value"
//
// A value keeps its type and its bytes exactly. "text" is a REG_SZ whose bytes
// are the text plus one terminating zero byte; \\ and \" are the only escapes.
// A REG_SZ that cannot be written that way (no terminator, a zero byte inside,
// a line break) and every other type except a 4-byte REG_DWORD is written as
// hex(<type in hex>):, or hex: for REG_BINARY. Long hex lists are wrapped with
// a trailing backslash as the registry editor does; the reader accepts that,
// CR LF line ends, a UTF-8 byte-order mark and blanks around '='.
// Key and value names compare without regard to ASCII letter case. Where a
// hand-edited file names a value twice, the last readable one counts.
//
// Damaged files: a line the reader cannot understand (garbage, a comment, a
// value with bad hex, an unknown type, a header without its closing ']') is
// skipped when reading and kept verbatim (less any CR at its end), in its
// place, when the file is rewritten; nothing is reported. A header that cannot be read hides the lines
// below it up to the next good header: they are kept but not read, so that no
// value is taken for one of the key above. Writing a value replaces every
// line that names it in its key, damaged ones included.
//
// The file is read and parsed again only when it has changed (another inode,
// size or modification time than when it was last read or written), so that
// every call sees the file as it is now at the cost of one stat(). Only a
// regular file is opened: anything else in its place (a FIFO, a device, a
// folder) counts as a file that cannot be read. Every write replaces the
// whole file atomically. A file that exists but cannot be read is never
// overwritten.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

struct RegValueData {
    uint32_t type = 0;
    std::string bytes;
    bool operator==(const RegValueData&) const = default;
};

// One value line of a key, or a line kept verbatim because it could not be
// read (then `value` is empty and `rawLines` holds the line, or the lines of
// a wrapped value, as they were).
struct RegEntry {
    std::optional<std::string> name;  // "" is the key's default value (@)
    std::optional<RegValueData> value;
    std::vector<std::string> rawLines;
};

struct RegKeyBlock {
    std::string header;    // between the brackets, e.g. HKEY_CURRENT_USER\SOFTWARE
    bool readable = true;  // false: `header` is the damaged header line verbatim
    std::vector<RegEntry> entries;
};

struct RegFileModel {
    std::vector<RegEntry> preamble;  // unreadable lines before the first header
    std::vector<RegKeyBlock> keys;
};

// Pure text conversion; never throws except std::bad_alloc.
RegFileModel parseRegFile(std::string_view bytes);
std::string formatRegFile(const RegFileModel& model);

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The header of a key: the root name, and a backslash and the path when the
// path is not empty.
std::string regKeyHeader(std::string_view rootName, std::string_view keyPath);

// The value as the file holds it; null when the key or the value is missing.
const RegValueData* findRegValue(const RegFileModel& model, std::string_view rootName,
                                 std::string_view keyPath, std::string_view valueName);

// Stores the value, creating the key and any missing key above it. False when
// a name cannot be written in the format (it holds a line break or a zero byte).
bool setRegValue(RegFileModel& model, std::string_view rootName, std::string_view keyPath,
                 std::string_view valueName, RegValueData value);

// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvin, read from the environment now.
QString regStoreFolder();
QString regStoreFile(std::string_view rootName);

// File-level access. A missing file, key or value gives std::nullopt, as does
// a file that cannot be read.
std::optional<RegValueData> readRegValue(std::string_view rootName, std::string_view keyPath,
                                         std::string_view valueName);
// Why the root's file exists but cannot be read (every read then finds
// nothing, and no write replaces it); nullopt when it can be read or is missing.
std::optional<QString> regStoreProblem(std::string_view rootName);
// Reads the file, sets the value and replaces the file atomically after
// creating the folder. False, with the file untouched, when any step fails.
bool writeRegValue(std::string_view rootName, std::string_view keyPath, std::string_view valueName,
                   const RegValueData& value);

}  // namespace quorvin
