// Reads arbitrary settings files, rewrites them and writes one value into them.
//
// Input layout:
//   byte 0        length of the value name (0 to 15)
//   byte 1        length of the key path (0 to 31)
//   byte 2        length of the value's bytes (0 to 63)
//   bytes 3-6     the value's type, little-endian
//   next bytes    value name, key path, value bytes
//   the rest      the file
//
// Checks: a rewritten file reads as the original did and a second rewrite
// changes nothing; a written value reads back with its type and bytes, under
// any letter case of its names, and every other value stays as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "settings/reg_file.h"

using namespace quorvin;

namespace {

using quorvin::fuzz::check;
using quorvin::fuzz::fail;
using quorvin::fuzz::swapAsciiCase;

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

// What a reader gets from a model: lines kept verbatim, headers, and the
// values with their names; how a readable value was spelled does not count.
bool sameReading(const RegEntry& a, const RegEntry& b) {
    if (a.name.has_value() != b.name.has_value() || a.value.has_value() != b.value.has_value()) return false;
    if (a.value) return *a.name == *b.name && *a.value == *b.value;
    return a.rawLines == b.rawLines;
}

bool sameReading(const RegFileModel& a, const RegFileModel& b) {
    if (a.preamble.size() != b.preamble.size() || a.keys.size() != b.keys.size()) return false;
    for (size_t i = 0; i < a.preamble.size(); ++i)
        if (a.preamble[i].rawLines != b.preamble[i].rawLines) return false;
    for (size_t k = 0; k < a.keys.size(); ++k) {
        const RegKeyBlock& x = a.keys[k];
        const RegKeyBlock& y = b.keys[k];
        if (x.header != y.header || x.readable != y.readable || x.entries.size() != y.entries.size())
            return false;
        for (size_t e = 0; e < x.entries.size(); ++e)
            if (!sameReading(x.entries[e], y.entries[e])) return false;
    }
    return true;
}

bool writable(std::string_view name) {
    return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t at = 7;
    const auto take = [&](size_t wanted) {
        const size_t n = std::min(wanted, size - at);
        const std::string_view piece(bytes + at, n);
        at += n;
        return piece;
    };
    const size_t nameLen = data[0] % 16;
    const size_t pathLen = data[1] % 32;
    const size_t valueLen = data[2] % 64;
    const uint32_t type = static_cast<uint32_t>(data[3]) | static_cast<uint32_t>(data[4]) << 8 |
                          static_cast<uint32_t>(data[5]) << 16 | static_cast<uint32_t>(data[6]) << 24;
    const std::string_view name = take(nameLen);
    const std::string_view path = take(pathLen);
    const RegValueData value{type, std::string(take(valueLen))};
    const std::string_view file(bytes + at, size - at);

    // Rewriting keeps what is read, and is stable.
    const RegFileModel model = parseRegFile(file);
    const std::string once = formatRegFile(model);
    const RegFileModel reread = parseRegFile(once);
    check(sameReading(model, reread), "rewritten file reads differently", once);
    check(formatRegFile(reread) == once, "second rewrite changes the file", once);

    // A written value reads back exactly; the others stay.
    RegFileModel written = model;
    const bool stored = setRegValue(written, kRoot, path, name, value);
    check(stored == (writable(path) && writable(name)), "refusal does not match the names", name);
    if (!stored) return 0;
    const std::string text = formatRegFile(written);
    const RegFileModel back = parseRegFile(text);
    check(formatRegFile(back) == text, "rewrite after a write changes the file", text);
    const RegValueData* got = findRegValue(back, kRoot, path, name);
    check(got && *got == value, "written value does not read back", text);
    got = findRegValue(back, swapAsciiCase(kRoot), swapAsciiCase(path), swapAsciiCase(name));
    check(got && *got == value, "written value not found under other letter case", text);

    const std::string header = regKeyHeader(kRoot, path);
    for (const RegKeyBlock& block : model.keys) {
        if (!block.readable) continue;
        for (const RegEntry& entry : block.entries) {
            if (!entry.name || !entry.value) continue;
            if (equalsIgnoreAsciiCase(block.header, header) && equalsIgnoreAsciiCase(*entry.name, name))
                continue;
            const RegValueData* before = findRegValue(model, block.header, "", *entry.name);
            const RegValueData* after = findRegValue(back, block.header, "", *entry.name);
            check(before && after && *before == *after, "another value changed by the write", *entry.name);
        }
    }
    return 0;
}
