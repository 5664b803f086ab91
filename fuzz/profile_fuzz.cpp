// Reads arbitrary profile files with the preset file's own names and with
// names taken from the input.
//
// Input layout:
//   byte 0        length of the section name that follows (0 to 15)
//   byte 1        length of the key name that follows (0 to 15)
//   next bytes    section name, then key name
//   the rest      the file's bytes; also the default value handed to
//                 iniReadString with a path that does not exist
//
// Checks: a found value is a piece of one line of the file; the result does
// not change with the names' letter case or blanks around them, with line
// ends written another way, or with a comment line in front; the default
// value comes back cut to 511 bytes.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/profile.h"

using namespace quorvin;

namespace {

using quorvin::fuzz::check;
using quorvin::fuzz::fail;
using quorvin::fuzz::swapAsciiCase;

// Every line end written as CR LF: the same file to the reader.
std::string withCrLf(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

void checkLookup(std::string_view file, std::string_view section, std::string_view key) {
    const std::optional<std::string> found = profileLookup(file, section, key);
    if (found) {
        check(found->find_first_of("\r\n") == std::string::npos, "line end in a value", *found);
        check(file.find(*found) != std::string_view::npos, "value not taken from the file", *found);
    }
    check(profileLookup(file, swapAsciiCase(section), swapAsciiCase(key)) == found,
          "letter case of the names");
    check(profileLookup(file, " " + std::string(section) + "\t", "\t" + std::string(key) + " ") == found,
          "blanks around the names");
    check(profileLookup(withCrLf(file), section, key) == found, "line ends written as CR LF");
    check(profileLookup("; lead-in\r\n" + std::string(file), section, key) == found, "comment line in front");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t at = 2;
    const size_t sectionLen = std::min<size_t>(data[0] % 16, size - at);
    const std::string_view section(bytes + at, sectionLen);
    at += sectionLen;
    const size_t keyLen = std::min<size_t>(data[1] % 16, size - at);
    const std::string_view key(bytes + at, keyLen);
    at += keyLen;
    const std::string_view file(bytes + at, size - at);

    checkLookup(file, "COMANDOS", "CMD1");
    checkLookup(file, section, key);

    // A file that is not there: the default comes back, cut to 511 bytes. (An
    // empty path would do too, but Qt warns about it on every call.)
    const std::string value =
        iniReadString(section, key, file, QStringLiteral("/nonexistent/quorvin-fuzz/command.txt"));
    check(value == file.substr(0, kProfileValueMaxBytes), "default value not cut to 511 bytes", value);
    return 0;
}
