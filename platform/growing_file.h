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

// The stamp of an open file; false when fstat fails.
bool stampOf(int fd, FileStamp& stamp);
// The stamp of the file at `path` (following links); false when stat fails.
bool stampAt(const QString& path, FileStamp& stamp);

enum class ReadOutcome {
    Read,     // `bytes` holds the whole file, `stamp` describes it
    Missing,  // nothing at that path
    Failed,   // something is there but it is not a regular file we can read; `error` says why
};

// No limit on the size of a file read whole.
inline constexpr std::size_t kAnySize = static_cast<std::size_t>(-1);

// Reads a whole regular file. Anything else (a folder, a FIFO, a device) is
// refused without being opened for reading, so a FIFO never blocks the caller.
// A file of more than `maxBytes` is refused too, before anything is read, and
// reading stops there should the file grow meanwhile.
ReadOutcome readWholeFile(const QString& path, std::string& bytes, FileStamp& stamp, QString& error,
                          std::size_t maxBytes = kAnySize);

// Why the thing at `path` must not be written as a file of ours (a folder, a
// FIFO, a device, a socket); empty when it is a regular file or nothing is
// there. Links are followed.
QString notRegularAt(const QString& path);

// Opens `path` for appending (O_APPEND: every write lands at the file's end
// as it is then, after whatever another program appended), creating it with
// `mode` when missing. Only a regular file is kept open: the open does not
// block (a FIFO with no reader fails, one with a reader is refused after it)
// and never takes a terminal. -1 with `error` (Spanish) otherwise.
int openForAppend(const QString& path, int mode, QString& error);

// The line that says a file was not read: "No se lee <path>: <why>."
QString notReadLine(const QString& path, const QString& why);

// A regular file opened for reading, for reading it piece by piece. The same
// refusals as readWholeFile: only a regular file is ever opened for reading.
class ReadableFile {
public:
    ReadableFile() = default;
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    // Missing, Read (open) or Failed with `error` saying why, in Spanish.
    ReadOutcome open(const QString& path, QString& error);
    // The size when it was opened.
    std::int64_t size() const { return size_; }
    // Up to `capacity` bytes; 0 at the end of the file; -1 with errno set on
    // an error.
    long read(char* buffer, std::size_t capacity);

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

enum class AppendOutcome {
    Appended,  // the bytes are at the end of the file and on disk; `stamp` describes the file now
    Failed,    // nothing was added (a short write was cut back); `error` says why
    Stale,     // the file is not the one `stamp` describes: nothing was written
};

// Writes `bytes` at the end of the file at `path` if it is still the file
// `stamp` describes, and syncs them (fdatasync) before reporting success.
// The file is opened with O_APPEND, so bytes another program appends at the
// same moment are never overwritten: they land before ours or after them,
// and `stamp` is then left so that the next append is Stale (the caller takes
// the file as it is). A short or failed write is cut back (ftruncate) unless
// someone else's bytes follow it. When cutting back fails, `stamp` is left
// describing the file before the write, so the partial bytes make the next
// append Stale rather than follow them.
AppendOutcome appendDurably(const QString& path, FileStamp& stamp, std::string_view bytes, QString& error);

}  // namespace quorvin
