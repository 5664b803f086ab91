// Caps the size of any file this process writes (RLIMIT_FSIZE) while it
// lives, so a save fails as on a full disk. The test main ignores SIGXFSZ,
// so the write fails with EFBIG instead of killing the process.
#pragma once

#include <sys/resource.h>

namespace quorvin::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void lift() {
        if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
        active_ = false;
    }
    bool active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
};

}  // namespace quorvin::testing
