// A file's bytes mapped into memory, private to this program: read in place
// with no copy (a large table is there at once, its pages shared with the
// system's file cache), and what the program changes there stays its own
// (the file is not written). The file must not be cut shorter than the part
// of it that is still read while it is mapped: map only files the program
// itself never cuts, and replace them by renaming a new file over them.
#pragma once

#include <QString>
#include <cstddef>
#include <utility>

namespace quorvin {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { unmap(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first `bytes` of the open file `fd` (which may be closed
    // afterwards), its pages read at once. False with `error` when the
    // system refuses.
    bool map(int fd, std::size_t bytes, QString* error);
    void unmap();
    void swap(MappedFile& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quorvin
