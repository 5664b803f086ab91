// Replaces a file's whole content so that a crash, a kill or a full disk at
// any moment leaves either the old complete file or the new complete one.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "platform/growing_file.h"

namespace quorvin {

// Writes `bytes` to a temporary file next to `path`, checks that every byte
// was stored, renames it over `path` and syncs the folder. On failure the old
// file is untouched and `error` (when given) says why; a `path` that is not a
// regular file (a FIFO, a device, a folder) is a failure. On success `written`
// (when given) describes the new file.
bool writeFileAtomically(const QString& path, std::string_view bytes, QString* error = nullptr,
                         FileStamp* written = nullptr);

// Creates `path` holding `bytes` atomically, never replacing a file: the
// bytes go to a temporary file next to it, are synced, and the temporary file
// takes the name only if no file has it. False when `path` exists (`exists`
// set) or on failure (`error` says why); nothing is left behind either way.
bool writeNewFileAtomically(const QString& path, std::string_view bytes, bool* exists = nullptr,
                            QString* error = nullptr);

// Makes a folder's entries (names added, removed, renamed) durable. False,
// with errno set, when the folder cannot be opened or synced.
bool syncFolder(const std::string& folder);

// Renames without ever replacing a file: 0, or the errno (EEXIST when `to`
// exists). File systems without RENAME_NOREPLACE get the same from a hard
// link, which never replaces a file either. Neither folder is synced.
int renameNoReplace(const std::string& from, const std::string& to);

}  // namespace quorvin
