// quorvin: the program's entry. `quorvin --headless [--dir FOLDER]` runs the
// station here, without a window and without loading Qt Widgets; otherwise
// this process becomes the window program beside it (same process, same
// arguments), so the window's libraries are loaded only when it is wanted.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "headless/headless.h"

namespace {

// The window program, next to this one.
std::string windowProgram() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "quorvin-window";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "quorvin-window";
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes a write fail with EFBIG, which the save reports;
    // its default signal would end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) return quorvin::runHeadless(argc, argv);
    const std::string window = windowProgram();
    ::execv(window.c_str(), argv);
    std::fprintf(stderr, "No se puede iniciar %s: %s\n", window.c_str(), std::strerror(errno));
    return 1;
}
