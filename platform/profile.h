// Reads one value from a Windows profile (INI) file, the way the preset file
// command.txt is read: a "[section]" head, then "key=value" lines beneath it.
// The file is never written.
//
// A file saved by a Windows editor is Windows-1252 and its bytes are taken as
// they are. A file saved by a Linux editor is UTF-8: when the whole file is
// well-formed UTF-8 and holds characters beyond ASCII, its values are read as
// UTF-8 (a leading byte-order mark is skipped) and converted to Windows-1252,
// the modem's text; a character without a Windows-1252 form is reported, so
// that the caller can refuse the value rather than send it garbled.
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

// One value of a profile file, both as the modem gets it and as written.
struct ProfileValue {
    std::string bytes;   // Windows-1252; a character without a Windows-1252 form is '?'
    QString text;        // as written in the file, for display
    QString unmappable;  // the characters of `text` that Windows-1252 lacks, each once
};

// The largest profile file read: command.txt holds eight presets and their
// titles of at most 511 characters each, some 8 KB, so 1 MiB leaves ample
// room for comments and other sections and still reads in a millisecond.
constexpr std::size_t kProfileFileMaxBytes = 1024 * 1024;

// A profile file read once, for looking up any number of its values.
struct ProfileText {
    std::string bytes;  // without a UTF-8 byte-order mark
    bool utf8 = false;  // the file is UTF-8 with characters beyond ASCII
    // Why the file was not read, in Spanish ("... es una tubería (FIFO), no un
    // archivo"); empty when it was read or does not exist. A file that is not
    // a regular file is never opened for reading; one of more than
    // kProfileFileMaxBytes is not read.
    QString refusal;
};
ProfileText readProfileFile(const QString& path);

// The value of `key` in `section` of `file`, or `defaultValue`
// (Windows-1252) when the section or the key is absent; either way cut to its
// first 511 characters.
ProfileValue profileValue(const ProfileText& file, std::string_view section, std::string_view key,
                          std::string_view defaultValue);

// The value of `key` in `section` of the file at `path`, or `defaultValue`
// (Windows-1252) when the file cannot be read or the section or the key is
// absent; either way cut to its first 511 characters. Nothing is reported.
ProfileValue iniReadValue(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const QString& path);
// The Windows-1252 bytes of iniReadValue.
std::string iniReadString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const QString& path);

}  // namespace quorvin
