/*
 * Turns a root, key path, section and value name into calls on the file-backed store, and converts
 * between raw bytes and text, numbers or 32-bit integers. Reads meet in regReadValue, which
 * fetches the bytes once and derives each requested output from them; regReadString and
 * regReadDword ask it for a single form. The appReg functions supply the application's own key
 * path under HKEY_CURRENT_USER. Nothing is kept between calls except the C locale used for
 * parsing.
 */
#include "settings/registry.h"

#include <locale.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <cstring>
#include <memory>
#include <new>

#include "platform/text.h"
#include "settings/reg_file.h"

namespace quorvin {
namespace {

// The key below the root: keyPath, then a backslash and section when given.
std::string formKeyPath(const char* keyPath, const char* section) {
    // A null section adds nothing, but an empty one still adds the backslash: "A" with "" gives
    // "A\", a different path from "A".
    std::string path = keyPath ? keyPath : "";
    if (section) {
        path += '\\';
        path += section;
    }
    return path;
}

// Fixed ranges instead of the <cctype> functions, whose answers can depend on the locale and which
// must not be given a negative char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtod in the "C" locale, so that a German or Spanish locale does not turn
// "2.5" into 2.
double strtodC(const std::string& literal) {
    // Created once and kept for the life of the process. If that one attempt fails, the null
    // result is kept too and every later conversion gives 0.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return 0;
    return strtod_l(literal.c_str(), nullptr, cLocale);
}

}  // namespace

std::string_view regRootName(HKEY root) {
    switch (root) {
        case HKEY::CurrentUser:
            return "HKEY_CURRENT_USER";
        case HKEY::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
    }
    return {};
}

// Measures the literal by hand and leaves only the conversion to strtodC: " -2.5e3x" has start 1,
// the literal is "-2.5e3" and the result is -2500.
double readRegNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." and "-" are
    // not.
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i) ++digits;
    double number = 0;
    if (digits > 0) {
        // Only a complete exponent counts: "1e" and "1e+" read as 1.
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            size_t j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
            if (j < text.size() && isDigit(text[j])) {
                for (i = j; i < text.size() && isDigit(text[i]); ++i) {
                }
            }
        }
        // The literal is plain decimal, so strtod cannot wander into hex, inf or nan.
        number = strtodC(std::string(text.substr(start, i - start)));
    }
    if (number == 0) {
        // The whole text has to match a word, so "yes" gives 1 but "yes " gives 0.
        for (std::string_view word : {"true", "verdadero", "ok", "yes", "si"})
            if (equalsIgnoreAsciiCase(text, word)) return 1;
    }
    return number;
}

bool regWriteValue(HKEY root, const char* keyPath, const char* section, const char* valueName,
                   const void* data, uint32_t size, uint32_t type) noexcept {
    try {
        if (!data && size != 0) return false;
        const std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
        return writeRegValue(regRootName(root), formKeyPath(keyPath, section), valueName ? valueName : "",
                             RegValueData{type, bytes});
    } catch (...) {
        return false;
    }
}

bool regReadValue(HKEY root, const char* keyPath, const char* section, const char* valueName, void* buffer,
                  uint32_t capacity, uint32_t* outType, uint32_t* outLength, std::string* outText,
                  double* outNumber) noexcept {
    try {
        if (outText) outText->clear();
        if (outNumber) *outNumber = 0;
        if (outLength) *outLength = 0;
        if (outType) *outType = 0;
        const auto value =
            readRegValue(regRootName(root), formKeyPath(keyPath, section), valueName ? valueName : "");
        // The limit keeps size + 2 within 32 bits.
        if (!value || value->bytes.size() > UINT32_MAX - 2) return false;
        // The value in a block of its size plus 2 bytes, zero-terminated, so
        // that a value of any type can be read as text.
        const auto size = static_cast<uint32_t>(value->bytes.size());
        std::unique_ptr<char[]> block(new (std::nothrow) char[size_t{size} + 2]);
        if (!block) return false;
        if (size) std::memcpy(block.get(), value->bytes.data(), size);
        block[size] = '\0';
        block[size + 1] = '\0';
        if (outType) *outType = value->type;
        if (buffer) {
            // outLength tells what was copied, not what is stored: an 8-byte value read with
            // capacity 4 reports 4. Without a buffer it stays 0.
            const uint32_t copied = size < capacity ? size : capacity;
            if (copied) std::memcpy(buffer, block.get(), copied);
            if (outLength) *outLength = copied;
        }
        // Stops at the first zero byte, at the latest the one added above; a REG_DWORD of 65
        // therefore reads as "A".
        const std::string_view text(block.get());
        if (outText) outText->assign(text);
        if (outNumber) *outNumber = readRegNumber(text);
        return true;
    } catch (...) {
        return false;
    }
}

std::string regReadString(HKEY root, const char* keyPath, const char* section,
                          const char* valueName) noexcept {
    std::string text;
    regReadValue(root, keyPath, section, valueName, nullptr, 0, nullptr, nullptr, &text, nullptr);
    return text;
}

int32_t regReadDword(HKEY root, const char* keyPath, const char* section, const char* valueName) noexcept {
    // Must start as zeros, because regReadValue leaves the buffer alone on failure and fills only
    // part of it for a short value: the two bytes 01 02 give 513.
    unsigned char bytes[4] = {0, 0, 0, 0};
    regReadValue(root, keyPath, section, valueName, bytes, sizeof bytes, nullptr, nullptr, nullptr, nullptr);
    const uint32_t n =
        bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    return static_cast<int32_t>(n);
}

std::string appSettingsKeyPath() {
    return "SOFTWARE\\Applications Program Settings\\" + toCp1252(QCoreApplication::applicationName());
}

bool appRegWriteValue(const char* section, const char* valueName, const void* data, uint32_t size,
                      uint32_t type) noexcept {
    try {
        // The temporary path lives until the call returns, so c_str() stays valid. The try is for
        // building that path, as an exception leaving a noexcept function would end the program.
        return regWriteValue(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), section, valueName, data, size,
                             type);
    } catch (...) {
        return false;
    }
}

bool appRegWriteDword(const char* section, const char* valueName, int32_t value) noexcept {
    // The registry's REG_DWORD is little-endian whatever the machine.
    const auto n = static_cast<uint32_t>(value);
    const unsigned char local[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    return appRegWriteValue(section, valueName, local, sizeof local, REG_DWORD);
}

std::string appRegReadString(const char* section, const char* valueName) noexcept {
    try {
        return regReadString(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), section, valueName);
    } catch (...) {
        return {};
    }
}

// A stored 0 and a missing value look the same here; regReadValue tells them apart.
int32_t appRegReadDword(const char* section, const char* valueName) noexcept {
    try {
        return regReadDword(HKEY_CURRENT_USER, appSettingsKeyPath().c_str(), section, valueName);
    } catch (...) {
        return 0;
    }
}

}  // namespace quorvin
