#include "script/script_runner.h"

#include <QCoreApplication>

namespace quorvin {

namespace {

// Lines that wait for nothing let pending events in this often.
constexpr qint64 kEventsEveryMs = 20;

}  // namespace

void ScriptRunner::run(ScriptLines& lines, int lineCount) {
    running_ = true;
    sinceEvents_.start();
    view_.showScriptRunning(true, lineCount);
    // A failure ends the run and goes on to the caller, who shows it.
    try {
        runScriptLines(lines, channel_, log_, *this);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void ScriptRunner::run(const std::vector<std::string>& lines) {
    ListedLines listed(lines);
    run(listed, static_cast<int>(lines.size()));
}

void ScriptRunner::showProgress(int lineIndex) {
    view_.showScriptProgress(lineIndex);
    if (sinceEvents_.elapsed() < kEventsEveryMs) return;
    QCoreApplication::processEvents();
    sinceEvents_.restart();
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
