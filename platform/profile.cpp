/*
 * Finds single values in INI text and delivers each both as Windows-1252 bytes and as text for
 * display. readProfileFile loads the file and settles its encoding once; profileLookup then scans
 * the raw bytes from the top on each call, keeping no index, and profileValue decodes, cuts and
 * converts the result. A caller after several values should keep one ProfileText, as iniReadValue
 * reads the file again each time.
 */
#include "platform/profile.h"

#include "platform/growing_file.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Bytes above 127 pass unchanged, so accented letters in section and key names must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Takes the next line off `text`; a line ends at CR LF, CR or LF.
std::string_view takeLine(std::string_view& text) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        std::string_view line = text;
        text = {};
        return line;
    }
    std::string_view line = text.substr(0, end);
    std::size_t next = end + 1;
    // CR LF counts as one line end: for "a\r\nb", next goes from 2 to 3 and "b" is left.
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
    return line;
}

std::string_view unquote(std::string_view value) {
    // The length test comes first: front() and back() need a non-empty view, and a lone quote must
    // stay as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::optional<std::string> profileLookup(std::string_view fileBytes, std::string_view section,
                                         std::string_view key) {
    enum class Place { BeforeSection, OtherSection, WantedSection };
    Place place = Place::BeforeSection;
    const std::string_view wantedSection = trimControl(section);
    const std::string_view wantedKey = trimControl(key);

    std::string_view rest = fileBytes;
    while (!rest.empty()) {
        const std::string_view line = trimControl(takeLine(rest));
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Only the first section of the wanted name is searched.
            if (place == Place::WantedSection) return std::nullopt;
            std::string_view name = line.substr(1);
            // Without a ']' find gives npos, so substr keeps the whole rest of the line.
            name = name.substr(0, name.find(']'));
            place = equalsIgnoringAsciiCase(trimControl(name), wantedSection) ? Place::WantedSection
                                                                              : Place::OtherSection;
            continue;
        }
        if (place != Place::WantedSection) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equalsIgnoringAsciiCase(trimControl(line.substr(0, equals)), wantedKey)) continue;
        // Trimmed before unquoting, so blanks inside the quotes survive.
        return std::string(unquote(trimControl(line.substr(equals + 1))));
    }
    return std::nullopt;
}

ProfileText readProfileFile(const QString& path) {
    ProfileText file;
    FileStamp stamp;
    QString why;
    // A missing file sets no refusal; in both cases bytes stays empty, so later lookups give the
    // default.
    if (readWholeFile(path, file.bytes, stamp, why, kProfileFileMaxBytes) == ReadOutcome::Failed)
        file.refusal = notReadLine(path, why);
    file.utf8 = isUtf8BeyondAscii(file.bytes);
    // Left in place, the mark would stand before a '[' on the first line and hide that section
    // head.
    if (file.utf8 && std::string_view(file.bytes).starts_with(kUtf8ByteOrderMark))
        file.bytes.erase(0, kUtf8ByteOrderMark.size());
    return file;
}

ProfileValue profileValue(const ProfileText& file, std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
    const std::optional<std::string> found = profileLookup(file.bytes, section, key);
    ProfileValue value;
    // The default is Windows-1252 even when the file is UTF-8, so it takes this byte path too.
    if (!found || !file.utf8) {
        value.bytes = found ? *found : std::string(defaultValue);
        if (value.bytes.size() > kProfileValueMaxBytes) value.bytes.resize(kProfileValueMaxBytes);
        value.text = fromCp1252(value.bytes);
        return value;
    }
    value.text = QString::fromUtf8(found->data(), static_cast<qsizetype>(found->size()));
    if (value.text.size() > static_cast<qsizetype>(kProfileValueMaxBytes)) {
        value.text.truncate(kProfileValueMaxBytes);
        // A cut between the two halves of a surrogate pair would leave a lone first half; dropping
        // it leaves 510 units.
        if (value.text.back().isHighSurrogate()) value.text.chop(1);
    }
    // Converted after the cut, so unmappable covers only characters still in text.
    value.bytes = toCp1252Exact(value.text, &value.unmappable).value_or(toCp1252(value.text));
    return value;
}

ProfileValue iniReadValue(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const QString& path) {
    return profileValue(readProfileFile(path), section, key, defaultValue);
}

std::string iniReadString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const QString& path) {
    // Drops unmappable, so callers cannot tell a replaced character from a real '?'.
    return iniReadValue(section, key, defaultValue, path).bytes;
}

}  // namespace quorvin
