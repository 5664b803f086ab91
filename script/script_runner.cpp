#include "script/script_runner.h"

namespace quorvin {

void ScriptRunner::run(const std::vector<std::string>& lines) {
    running_ = true;
    view_.showScriptRunning(true, static_cast<int>(lines.size()));
    // A failure ends the run and goes on to the caller, who shows it.
    try {
        runScriptLines(lines, channel_, log_, *this);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void ScriptRunner::cancel() {
    channel_.endWait();
    finish();
}

void ScriptRunner::finish() {
    running_ = false;
    view_.showScriptRunning(false, 0);
}

}  // namespace quorvin
