#include "settings/reg_file.h"

#include <time.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/growing_file.h"

namespace quorvin {
namespace {

constexpr uint32_t kTypeString = 1;  // REG_SZ
constexpr uint32_t kTypeBinary = 3;  // REG_BINARY
constexpr uint32_t kTypeDword = 4;   // REG_DWORD
// The registry editor wraps hex lists so that no line passes 80 columns.
constexpr size_t kHexWrapColumn = 76;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// All of `digits`, 1 to `maxDigits` hex digits.
std::optional<uint32_t> readHexNumber(std::string_view digits, size_t maxDigits) {
    if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return value;
}

// "text" with \\ and \" as the only escapes; `rest` moves past the closing quote.
std::optional<std::string> readQuoted(std::string_view& rest) {
    if (rest.empty() || rest.front() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != '"')) return std::nullopt;
            ++i;
        }
        out.push_back(rest[i]);
    }
    return std::nullopt;
}

// aa,bb,cc  (blanks around the commas, and one comma at the end, are accepted)
std::optional<std::string> readHexList(std::string_view list) {
    std::string out;
    list = trimBlanks(list);
    if (list.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const bool last = comma == std::string_view::npos;
        const std::string_view token =
            trimBlanks(list.substr(start, last ? std::string_view::npos : comma - start));
        if (token.empty()) {
            if (last && start > 0) return out;  // trailing comma
            return std::nullopt;
        }
        const auto byte = readHexNumber(token, 2);
        if (!byte) return std::nullopt;
        out.push_back(static_cast<char>(*byte));
        if (last) return out;
        start = comma + 1;
    }
}

// What follows '=' on a value line.
std::optional<RegValueData> readValueData(std::string_view data) {
    data = trimBlanks(data);
    if (!data.empty() && data.front() == '"') {
        auto text = readQuoted(data);
        if (!text || !trimBlanks(data).empty()) return std::nullopt;
        text->push_back('\0');
        return RegValueData{kTypeString, std::move(*text)};
    }
    if (startsWithIgnoreCase(data, "dword:")) {
        const auto number = readHexNumber(data.substr(6), 8);
        if (!number) return std::nullopt;
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((*number >> (8 * i)) & 0xFF);
        return RegValueData{kTypeDword, std::move(bytes)};
    }
    if (startsWithIgnoreCase(data, "hex:")) {
        auto bytes = readHexList(data.substr(4));
        if (!bytes) return std::nullopt;
        return RegValueData{kTypeBinary, std::move(*bytes)};
    }
    if (startsWithIgnoreCase(data, "hex(")) {
        const size_t close = data.find(')');
        if (close == std::string_view::npos || close + 1 >= data.size() || data[close + 1] != ':')
            return std::nullopt;
        const auto type = readHexNumber(data.substr(4, close - 4), 8);
        auto bytes = readHexList(data.substr(close + 2));
        if (!type || !bytes) return std::nullopt;
        return RegValueData{*type, std::move(*bytes)};
    }
    return std::nullopt;
}

// "Name"=  or  @=   ; `rest` moves past the '='.
std::optional<std::string> readValueName(std::string_view& rest) {
    std::optional<std::string> name;
    if (!rest.empty() && rest.front() == '@') {
        rest.remove_prefix(1);
        name.emplace();
    } else {
        name = readQuoted(rest);
        if (!name) return std::nullopt;
    }
    rest = trimBlanks(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    return name;
}

std::vector<std::string_view> splitLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // CR LF ends a line too; a stray CR before it means nothing either.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::string escapedQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A REG_SZ is written as "text" only when reading that back gives the same bytes.
bool isPlainText(const RegValueData& value) {
    const std::string& b = value.bytes;
    if (value.type != kTypeString || b.empty() || b.back() != '\0') return false;
    return b.find_first_of(std::string_view("\0\r\n", 3)) == b.size() - 1;
}

std::string formatValueLine(const std::string& name, const RegValueData& value) {
    std::string line = name.empty() ? "@" : escapedQuoted(name);
    line += '=';
    char number[16];
    if (value.type == kTypeDword && value.bytes.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.bytes[i]);
        std::snprintf(number, sizeof number, "dword:%08x", static_cast<unsigned>(n));
        return line + number;
    }
    if (isPlainText(value))
        return line + escapedQuoted(std::string_view(value.bytes).substr(0, value.bytes.size() - 1));
    if (value.type == kTypeBinary) {
        line += "hex:";
    } else {
        std::snprintf(number, sizeof number, "hex(%x):", static_cast<unsigned>(value.type));
        line += number;
    }
    size_t column = line.size();
    for (size_t i = 0; i < value.bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "%02x", static_cast<unsigned char>(value.bytes[i]));
        line += number;
        column += 2;
        if (i + 1 == value.bytes.size()) break;
        line += ',';
        if (++column >= kHexWrapColumn) {
            line += "\\\n  ";
            column = 2;
        }
    }
    return line;
}

void appendRaw(std::string& out, const RegEntry& entry) {
    for (const auto& raw : entry.rawLines) {
        out += raw;
        out += '\n';
    }
}

bool writableName(std::string_view text) {
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

bool usableRootName(std::string_view rootName) {
    return !rootName.empty() && writableName(rootName) && rootName.find('/') == std::string_view::npos &&
           rootName.find('\\') == std::string_view::npos && rootName != "." && rootName != "..";
}

// The store file as it was last read or written, kept while the file stays
// the same one (device, inode, size and modification time), so that reading
// many values costs one stat() each and the file is read and parsed once per
// change, however large it has grown.
struct StoreCache {
    std::mutex lock;
    QString path;
    FileStamp stamp;
    std::shared_ptr<const RegFileModel> model;
};

StoreCache& storeCache() {
    static StoreCache cache;
    return cache;
}

// A file changed less than this long before it was read may change again
// with the same modification time (the kernel stamps files from a clock that
// advances a tick of a few milliseconds at a time), so it is not kept.
constexpr std::int64_t kRacyNs = 20'000'000;

std::int64_t wallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void remember(const QString& path, const FileStamp& stamp, std::shared_ptr<const RegFileModel> model) {
    StoreCache& cache = storeCache();
    const std::lock_guard<std::mutex> held(cache.lock);
    if (wallClockNs() - stamp.modifiedNs < kRacyNs) {
        cache.model.reset();
        return;
    }
    cache.path = path;
    cache.stamp = stamp;
    cache.model = std::move(model);
}

// The parsed file; an empty model when there is none; null when it exists but
// cannot be read. Only a regular file is ever opened (a FIFO in its place
// would block the program for good).
// Null when the file exists but cannot be read; `why` then says why.
std::shared_ptr<const RegFileModel> readStoreModel(const QString& path, QString* why = nullptr) {
    FileStamp now;
    if (stampAt(path, now)) {
        StoreCache& cache = storeCache();
        const std::lock_guard<std::mutex> held(cache.lock);
        if (cache.model && cache.path == path && cache.stamp == now) return cache.model;
    }
    std::string bytes;
    FileStamp read;
    QString error;
    switch (readWholeFile(path, bytes, read, error)) {
        case ReadOutcome::Missing:
            return std::make_shared<const RegFileModel>();
        case ReadOutcome::Failed:
            if (why) *why = error;
            return nullptr;
        case ReadOutcome::Read:
            break;
    }
    auto model = std::make_shared<const RegFileModel>(parseRegFile(bytes));
    remember(path, read, model);
    return model;
}

}  // namespace

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

RegFileModel parseRegFile(std::string_view bytes) {
    RegFileModel model;
    const std::vector<std::string_view> lines = splitLines(bytes);
    size_t i = 0;
    if (!lines.empty()) {
        std::string_view first = lines[0];
        if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);
        if (trimBlanks(first) == "REGEDIT4") i = 1;
    }
    while (i < lines.size()) {
        const std::string_view raw = lines[i];
        const std::string_view line = trimBlanks(raw);
        ++i;
        if (line.empty()) continue;
        if (line.front() == '[') {
            RegKeyBlock block;
            if (line.size() >= 2 && line.back() == ']') {
                block.header = std::string(line.substr(1, line.size() - 2));
            } else {
                block.header = std::string(raw);
                block.readable = false;
            }
            model.keys.push_back(std::move(block));
            continue;
        }
        RegEntry entry;
        entry.rawLines.emplace_back(raw);
        if (model.keys.empty()) {
            model.preamble.push_back(std::move(entry));
            continue;
        }
        RegKeyBlock& block = model.keys.back();
        std::string_view rest = line;
        if (block.readable && line.front() != ';') {
            entry.name = readValueName(rest);
            if (entry.name) {
                std::string data(trimBlanks(rest));
                // A wrapped hex list: "Name"=hex:01,02,\  then lines of hex digits.
                if (startsWithIgnoreCase(data, "hex")) {
                    while (!data.empty() && data.back() == '\\' && i < lines.size()) {
                        const std::string_view next = trimBlanks(lines[i]);
                        if (next.empty() || hexDigit(next.front()) < 0) break;
                        data.pop_back();
                        data += next;
                        entry.rawLines.emplace_back(lines[i]);
                        ++i;
                    }
                }
                entry.value = readValueData(data);
            }
        }
        block.entries.push_back(std::move(entry));
    }
    return model;
}

std::string formatRegFile(const RegFileModel& model) {
    std::string out = "REGEDIT4\n";
    for (const auto& entry : model.preamble) appendRaw(out, entry);
    for (const auto& block : model.keys) {
        out += '\n';
        out += block.readable ? "[" + block.header + "]" : block.header;
        out += '\n';
        for (size_t e = 0; e < block.entries.size(); ++e) {
            const RegEntry& entry = block.entries[e];
            if (entry.name && entry.value) {
                out += formatValueLine(*entry.name, *entry.value);
                out += '\n';
                continue;
            }
            appendRaw(out, entry);
            // A kept line ending in a backslash was read apart from the line
            // after it (a blank line came between, as in  "a"=hex:01,\  then a
            // blank line, then  02). Written right before that line, it would
            // now take it for the rest of a wrapped hex list and read a value
            // that was never there; a blank line keeps them apart.
            if (e + 1 < block.entries.size() && !entry.rawLines.empty() &&
                trimBlanks(entry.rawLines.back()).ends_with('\\'))
                out += '\n';
        }
    }
    out += '\n';
    return out;
}

std::string regKeyHeader(std::string_view rootName, std::string_view keyPath) {
    std::string header(rootName);
    if (!keyPath.empty()) {
        header += '\\';
        header += keyPath;
    }
    return header;
}

const RegValueData* findRegValue(const RegFileModel& model, std::string_view rootName,
                                 std::string_view keyPath, std::string_view valueName) {
    const std::string header = regKeyHeader(rootName, keyPath);
    const RegValueData* found = nullptr;
    for (const auto& block : model.keys) {
        if (!block.readable || !equalsIgnoreAsciiCase(block.header, header)) continue;
        for (const auto& entry : block.entries)
            if (entry.name && entry.value && equalsIgnoreAsciiCase(*entry.name, valueName))
                found = &*entry.value;
    }
    return found;
}

bool setRegValue(RegFileModel& model, std::string_view rootName, std::string_view keyPath,
                 std::string_view valueName, RegValueData value) {
    if (!writableName(rootName) || !writableName(keyPath) || !writableName(valueName)) return false;
    const std::string header = regKeyHeader(rootName, keyPath);
    const auto hasKey = [&](const std::string& h) {
        for (const auto& block : model.keys)
            if (block.readable && equalsIgnoreAsciiCase(block.header, h)) return true;
        return false;
    };
    if (!hasKey(header)) {
        // Creating a key creates the keys above it, as the registry does.
        for (size_t pos = keyPath.find('\\'); pos != std::string_view::npos;
             pos = keyPath.find('\\', pos + 1)) {
            const std::string_view above = keyPath.substr(0, pos);
            if (above.empty() || above.back() == '\\') continue;
            const std::string aboveHeader = regKeyHeader(rootName, above);
            if (!hasKey(aboveHeader)) model.keys.push_back(RegKeyBlock{aboveHeader, true, {}});
        }
        model.keys.push_back(RegKeyBlock{header, true, {}});
    }
    RegEntry fresh{std::string(valueName), std::move(value), {}};
    bool placed = false;
    RegKeyBlock* lastMatch = nullptr;
    for (auto& block : model.keys) {
        if (!block.readable || !equalsIgnoreAsciiCase(block.header, header)) continue;
        lastMatch = &block;
        auto& entries = block.entries;
        for (auto it = entries.begin(); it != entries.end();) {
            if (!it->name || !equalsIgnoreAsciiCase(*it->name, valueName)) {
                ++it;
            } else if (!placed) {
                *it = std::move(fresh);
                placed = true;
                ++it;
            } else {
                it = entries.erase(it);
            }
        }
    }
    if (!placed) lastMatch->entries.push_back(std::move(fresh));
    return true;
}

QString regStoreFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quorvin");
}

QString regStoreFile(std::string_view rootName) {
    return regStoreFolder() + '/' +
           QString::fromLatin1(rootName.data(), static_cast<qsizetype>(rootName.size())) +
           QStringLiteral(".reg");
}

std::optional<RegValueData> readRegValue(std::string_view rootName, std::string_view keyPath,
                                         std::string_view valueName) {
    if (!usableRootName(rootName)) return std::nullopt;
    const auto model = readStoreModel(regStoreFile(rootName));
    if (!model) return std::nullopt;
    const RegValueData* value = findRegValue(*model, rootName, keyPath, valueName);
    if (!value) return std::nullopt;
    return *value;
}

std::optional<QString> regStoreProblem(std::string_view rootName) {
    if (!usableRootName(rootName)) return std::nullopt;
    QString why;
    if (readStoreModel(regStoreFile(rootName), &why)) return std::nullopt;
    return why;
}

bool writeRegValue(std::string_view rootName, std::string_view keyPath, std::string_view valueName,
                   const RegValueData& value) {
    if (!usableRootName(rootName)) return false;
    const QString folder = regStoreFolder();
    if (!QDir().mkpath(folder)) return false;
    const QString path = regStoreFile(rootName);
    const auto stored = readStoreModel(path);
    if (!stored) return false;  // never replace a file we could not read
    auto model = std::make_shared<RegFileModel>(*stored);
    if (!setRegValue(*model, rootName, keyPath, valueName, value)) return false;
    FileStamp written;
    if (!writeFileAtomically(path, formatRegFile(*model), nullptr, &written)) return false;
    // What was written is what the next read would find; a stamp that could
    // not be taken matches no file, and the next read reads the file.
    remember(path, written, std::move(model));
    return true;
}

}  // namespace quorvin
