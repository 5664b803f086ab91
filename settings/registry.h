// Registry-style settings store: write and read single values under a root
// key, a key path and an optional section (a sub-key), plus wrappers aimed at
// the application's own key, HKEY_CURRENT_USER\SOFTWARE\Applications Program
// Settings\<application title>. The values live in files (settings/reg_file.h).
//
// These functions never throw and show nothing: a failure is false, an empty
// text or 0. Texts are Windows-1252 byte strings. Every call opens the store
// afresh; a failed write leaves the earlier value in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin {

// The root keys of the store; each is one file named after the root.
enum class HKEY { CurrentUser, LocalMachine };
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::CurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::LocalMachine;
std::string_view regRootName(HKEY root);

// Value types, with the registry's numbers.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// The key below the root: keyPath, and a backslash and section when section
// is given. Nothing is trimmed and doubled backslashes stay.
bool regWriteValue(HKEY root, const char* keyPath, const char* section, const char* valueName,
                   const void* data, uint32_t size, uint32_t type) noexcept;

// Reads a value of any type. Each output is optional (null) and is reset
// first (buffer excepted): buffer gets at most capacity raw bytes and
// outLength their count; outType the stored type; outText the bytes up to
// the first zero byte; outNumber the text read as a number (readRegNumber).
bool regReadValue(HKEY root, const char* keyPath, const char* section, const char* valueName, void* buffer,
                  uint32_t capacity, uint32_t* outType, uint32_t* outLength, std::string* outText,
                  double* outNumber) noexcept;

// The value as text; empty on any failure.
std::string regReadString(HKEY root, const char* keyPath, const char* section,
                          const char* valueName) noexcept;
// The first four bytes of the value as a little-endian number (a shorter
// value fills the low bytes); 0 on any failure.
int32_t regReadDword(HKEY root, const char* keyPath, const char* section, const char* valueName) noexcept;

// "SOFTWARE\Applications Program Settings\" and the application title of now.
std::string appSettingsKeyPath();

bool appRegWriteValue(const char* section, const char* valueName, const void* data, uint32_t size,
                      uint32_t type) noexcept;
bool appRegWriteDword(const char* section, const char* valueName, int32_t value) noexcept;
std::string appRegReadString(const char* section, const char* valueName) noexcept;
int32_t appRegReadDword(const char* section, const char* valueName) noexcept;

// A value's text as a number: leading white space, an optional sign, digits
// with an optional fraction and exponent, up to the first other byte, in any
// locale; 0 when the text does not start as a number. A text that reads as 0
// but is, ignoring ASCII case, "true", "verdadero", "ok", "yes" or "si" gives 1.
double readRegNumber(std::string_view text);

}  // namespace quorvin
