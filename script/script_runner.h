// A command script run as the operator starts it from the window: it holds
// the channel while it runs (the supervision cycle stands aside), shows its
// progress, and can be cancelled at any moment.
#pragma once

#include <QElapsedTimer>
#include <string>
#include <vector>

#include "cycle/supervision.h"
#include "modem/channel.h"
#include "modem/traffic_view.h"
#include "script/script_interpreter.h"

namespace quorvin {

// How the window shows a run.
struct ScriptView {
    virtual ~ScriptView() = default;
    // A run starts (`lineCount` lines) or has ended or been cancelled.
    virtual void showScriptRunning(bool running, int lineCount) = 0;
    // Lines already done.
    virtual void showScriptProgress(int lineIndex) = 0;
};

class ScriptRunner final : public ScriptActivity, private ScriptHost {
public:
    ScriptRunner(CommandChannel& channel, TrafficView& log, Supervisor& supervisor, ScriptView& view)
        : channel_(channel), log_(log), supervisor_(supervisor), view_(view) {}

    bool running() const { return running_; }
    void setMessageFormat(MessageFormat format) { format_ = format; }
    // Messages a script sends go through `wrapper` (see SubmitWrapper).
    void setSubmitWrapper(SubmitWrapper wrapper) { wrapper_ = std::move(wrapper); }
    bool scriptRunning() const override { return running_; }

    // Plays `lines` (`lineCount` of them, for the progress bar); returns when
    // they are done or the run is cancelled. A failure ends the run and is
    // thrown on to the caller. Events are let in between lines that wait for
    // nothing (the port closed, comments), so a cancel is seen.
    void run(ScriptLines& lines, int lineCount);
    void run(const std::vector<std::string>& lines);
    // Ends the run: the wait in progress ends as a timeout and the run stops
    // at its next check.
    void cancel();

private:
    bool runActive() const override { return running_; }
    void showProgress(int lineIndex) override;
    void pollSmsStorage() override { supervisor_.pollSmsStorage(); }
    MessageFormat messageFormat() const override { return format_; }
    SubmitWrapper submitWrapper() const override { return wrapper_; }
    void finish();

    CommandChannel& channel_;
    TrafficView& log_;
    Supervisor& supervisor_;
    ScriptView& view_;
    bool running_ = false;
    MessageFormat format_ = MessageFormat::Text;
    SubmitWrapper wrapper_;
    QElapsedTimer sinceEvents_;
};

}  // namespace quorvin
