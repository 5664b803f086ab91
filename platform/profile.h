// Reads one value from a Windows profile (INI) file, the way the preset file
// command.txt is read: a "[section]" head, then "key=value" lines beneath it.
// The file is never written. Bytes stay bytes (Windows-1252, no conversion).
//
// The reading rules, those of the usual Windows profile files:
// - lines end at CR LF, at a CR alone or at an LF alone;
// - a line whose first non-blank byte is ';' is a comment;
// - a line whose first non-blank byte is '[' starts a section; its name runs
//   to the first ']' (or to the end of the line when there is none), trimmed;
// - other lines are "key=value": the key is the text before the first '=',
//   the value the text after it; lines without '=' are ignored;
// - section and key names compare without regard to ASCII case;
// - blanks and control bytes (0 to 32) around names and values are dropped;
// - a value enclosed in one pair of matching quotes ('...' or "...") loses them;
// - the first matching section is the one searched, and in it the first
//   matching key wins; keys before the first section head belong to no section.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

// A value keeps at most this many bytes, as a 512-byte buffer with its
// terminating zero would hold.
constexpr std::size_t kProfileValueMaxBytes = 511;

// The value of `key` in `section` of a profile file's contents, uncut;
// std::nullopt when the section or the key is absent. A key present with an
// empty value gives the empty text.
std::optional<std::string> profileLookup(std::string_view fileBytes, std::string_view section,
                                         std::string_view key);

// The value of `key` in `section` of the file at `path`, or `defaultValue`
// when the file cannot be read or the section or the key is absent; either
// way cut to its first 511 bytes. Nothing is reported.
std::string IniReadString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const QString& path);

}  // namespace quorvin
