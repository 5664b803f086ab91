// File operations of the outgoing spool, on plain POSIX calls: listing the
// complete files of a folder oldest first, reading a claimed file without
// following links or opening anything but a regular file, and writing,
// replacing and moving files so that each step is on disk before the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The durable-file kit the spool shares with every other file of ours:
// syncFolder, renameNoReplace.
#include "platform/atomic_file.h"

namespace quorvin {

struct SpoolEntry {
    std::string name;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs =
        0;  // the inode's change time: a rename or chmod after the last write moves it on
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    bool directory = false;
    bool regular = false;
};

// Whether a name marks a file its writer has not finished: a dot-name, or a
// name ending in "~", ".tmp" or ".part" (letter case ignored).
bool isUnfinishedName(std::string_view name);

// The entries of `folder` whose names do not mark them unfinished, oldest
// first: by modification time, then by name. Entries are looked at with
// lstat: links are not followed. False with `error` (the system's reason)
// when the folder cannot be read.
bool listSpoolEntries(const std::string& folder, std::vector<SpoolEntry>& entries, std::string& error);

// folder + '/' + name.
std::string spoolPath(std::string_view folder, std::string_view name);

// Removes the temporary dot-files ("." + name + ".XXXXXX") that a kill in
// the middle of a write left in `folder`, one of the spool's own.
void removeTemporaries(const std::string& folder);

// Creates `folder` when missing (its parent must exist); false with `error`
// when it cannot be made or something else has its name.
bool ensureFolder(const std::string& folder, std::string& error);

// Replaces `folder`/`name` with `bytes`: a temporary dot-file in the same
// folder is written whole, synced, renamed over the name, and the folder
// synced. On failure the old file is untouched and `error` says why.
bool replaceFileDurably(const std::string& folder, const std::string& name, std::string_view bytes,
                        std::string& error);

// Creates `folder`/`name` holding `bytes`, never replacing a file: the bytes
// go to a dot-file named after it (so a spool reading the folder skips it),
// are synced, and the file takes the name only when it is free; then the
// folder is synced. `exists` is set when the name was taken.
bool createFileDurably(const std::string& folder, const std::string& name, std::string_view bytes,
                       std::string& error, bool* exists = nullptr);

// Whether some program holds a file open for writing.
enum class Writers {
    None,     // nobody: a read lease could be had
    Writing,  // someone does: the file is not finished
    Unknown,  // the system cannot tell (a file of another user, a file system without leases)
};

// Looks at a regular file dropped in the spool without taking it: opens it
// read-only, without blocking and without following a link, checks that it
// is still the entry `inode`, asks the kernel for a read lease (refused while
// any program has the file open for writing; released at once) and reads
// its first `headBytes` bytes into `head`. False with `error` when it cannot
// be opened or is no longer that file.
bool lookAtDropped(const std::string& path, std::uint64_t inode, std::size_t headBytes, Writers& writers,
                   std::string& head, std::string& error);

enum class ClaimedRead {
    Read,        // `bytes` holds the whole file
    Symlink,     // a symbolic link: never followed
    NotRegular,  // a folder, FIFO, socket or device: never opened
    OtherOwner,  // owned by a user other than us or root: not read
    TooLarge,    // larger than the limit: not read
    Failed,      // could not be read; `error` says why
};

// Reads a regular file that belongs to us (or root) and holds at most
// `maxBytes` bytes.
ClaimedRead readClaimedFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                            std::string& error);

}  // namespace quorvin
