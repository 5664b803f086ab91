// A file that only grows, such as the received-message log: read whole at
// start, then extended at its end, durably and at the cost of the new bytes
// only. A stamp identifies the file as we last read or wrote it, so that a
// file replaced, cut, grown or touched by someone else is noticed before we
// write after it.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin {

// The file as we last saw it: which file (device and inode), how long, and
// when it was last modified.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Writes all of `bytes` at `offset` (pwrite, again after a short write);
// false with errno set when a write fails or stores nothing.
bool writeAt(int fd, std::string_view bytes, std::int64_t offset);

// The stamp of the regular file at `path`; false when there is none.
bool stampAt(const QString& path, FileStamp& stamp);

// The stamp of an open file; false when fstat fails.
bool stampOf(int fd, FileStamp& stamp);

enum class ReadOutcome {
    Read,     // `bytes` holds the whole file, `stamp` describes it
    Missing,  // nothing at that path
    Failed,   // something is there but it is not a regular file we can read; `error` says why
};

// Reads a whole regular file. Anything else (a folder, a FIFO, a device) is
// refused without being opened for reading, so a FIFO never blocks the caller.
ReadOutcome readWholeFile(const QString& path, std::string& bytes, FileStamp& stamp, QString& error);

enum class AppendOutcome {
    Appended,  // the bytes are at the end of the file and on disk; `stamp` describes the file now
    Failed,    // nothing was added (a short write was cut back); `error` says why
    Stale,     // the file is not the one `stamp` describes: nothing was written
};

// Writes `bytes` at the end of the file at `path` if it is still the file
// `stamp` describes, and syncs them (fdatasync) before reporting success. A
// short or failed write is cut back (ftruncate) to the previous length. When
// cutting back fails, `stamp` is left describing the file before the write, so
// the partial bytes make the next append Stale rather than follow them.
AppendOutcome appendDurably(const QString& path, FileStamp& stamp, std::string_view bytes, QString& error);

}  // namespace quorvin
