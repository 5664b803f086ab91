#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/system_error.h"

namespace quorvin {

bool MappedFile::map(int fd, std::size_t bytes, QString* error) {
    unmap();
    if (bytes == 0) return true;
    // Populated at once, one call rather than a fault for each page, and
    // read-only while it is: populating a writable private mapping would copy
    // every page. Writable afterwards; a page is copied when first written.
    void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED || ::mprotect(at, bytes, PROT_READ | PROT_WRITE) != 0) {
        if (error) *error = systemErrorText(errno);
        if (at != MAP_FAILED) ::munmap(at, bytes);
        return false;
    }
    data_ = static_cast<char*>(at);
    size_ = bytes;
    return true;
}

void MappedFile::unmap() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quorvin
