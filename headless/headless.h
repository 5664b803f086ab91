// Quorvin without a window: the same station under QCoreApplication, its
// traffic log on standard output, closed by SIGTERM or SIGINT as the window
// closes. Nothing here loads Qt Widgets.
#pragma once

namespace quorvin {

// Runs until closed; the exit status (0 after a close, non-zero when the
// start is refused or fails).
int runHeadless(int argc, char** argv);

}  // namespace quorvin
