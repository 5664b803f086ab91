// The command script language and its run loop. A script is a text file of
// AT commands, text messages and storage deletions with comments in between:
//
//   /* ... */         block comment, whole lines from the one holding "/*" to
//                     the next later one holding "*/"
//   //                line comment: the line is cut before it
//   <at>  </at>       later lines outside message blocks are / are not AT commands
//   <sms> </sms>      a message block; its end forgets the current number
//   delsms=N          (in a block) delete storage entries 1 to N
//   to="number" text  (in a block) set the current number and send text to it
//   text              (in a block) send text to the current number
//
// Tags and directives are found anywhere in a line, in either case. The run
// talks to the modem through a command channel, announces messages in the
// traffic log and asks the rest of ScriptHost, which the script runner
// implements and tests fake.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modem/channel.h"
#include "modem/sms_submit.h"
#include "modem/traffic_view.h"

namespace quorvin {

struct ScriptHost {
    virtual ~ScriptHost() = default;
    // False once the run has been cancelled or the window is closing; the run
    // stops at its next check.
    virtual bool runActive() const = 0;
    // Lines already done, shown while the line at `lineIndex` is worked on.
    virtual void showProgress(int lineIndex) = 0;
    // The supervision cycle's storage poll, run before each message.
    virtual void pollSmsStorage() = 0;
    // How messages go: text mode sends the script's bytes as they are; PDU
    // mode sends its characters (GSM 7-bit or UCS2, in parts when long).
    virtual MessageFormat messageFormat() const { return MessageFormat::Text; }
    // What each message is sent through: the station's wrapper asks for a
    // status report when its setting says so; none sends without asking.
    virtual SubmitWrapper submitWrapper() const { return {}; }
};

// The lines of a script, one at a time, as a run takes them.
struct ScriptLines {
    virtual ~ScriptLines() = default;
    // The next line; std::nullopt after the last.
    virtual std::optional<std::string> next() = 0;
};

// Lines held in a list.
class ListedLines final : public ScriptLines {
public:
    explicit ListedLines(const std::vector<std::string>& lines) : lines_(lines) {}
    std::optional<std::string> next() override {
        if (at_ == lines_.size()) return std::nullopt;
        return lines_[at_++];
    }

private:
    const std::vector<std::string>& lines_;
    std::size_t at_ = 0;
};

// Splits a script file into lines. Lines end at CR LF, at a CR alone or at an
// LF alone; the last line needs no end; a NUL byte ends the text.
std::vector<std::string> splitScriptLines(std::string_view fileBytes);

// Reads and splits a script file; std::nullopt when it cannot be read.
std::optional<std::vector<std::string>> loadScriptFile(const QString& path);

// Looks for `tag` in `line`, ignoring Windows-1252 case. On a hit the line
// becomes the trimmed text after the first occurrence (its case kept) and the
// result is true; otherwise the line is left as it was.
bool takeTagValue(std::string& line, std::string_view tag);

// Plays the lines through the channel, one after the other, from a fresh
// state (AT mode on, outside message blocks and comments, no number). Returns
// when the lines are done or at a check that finds the run no longer active.
// Whatever the channel or host throws passes through; the caller ends the run
// then.
void runScriptLines(const std::vector<std::string>& lines, CommandChannel& channel, TrafficView& log,
                    ScriptHost& host);
void runScriptLines(ScriptLines& lines, CommandChannel& channel, TrafficView& log, ScriptHost& host);

}  // namespace quorvin
