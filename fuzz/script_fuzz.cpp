// Plays arbitrary script files through the interpreter against a host that
// answers at once.
//
// Input layout:
//   byte 0        how many answer bytes follow (0 to 63)
//   next bytes    answers, used in turn for each exchange: bits 0-1 the result
//                 code (SendResult::Ok, SendResult::NoPort, SendResult::Timeout, SendResult::Error), bit 2
//                 the "> " prompt; without answers every exchange is SendResult::Ok
//                 and AT+CMGS= brings the prompt
//   the rest      the script file's bytes
//
// The host cancels the run after a few thousand checks, so that a huge
// "delsms=" count ends too. Checks: a cancelled run sends nothing more,
// deletions count up from 1, a command line carries no line end, and a
// message body goes out only after its number command got SendResult::Ok and the
// prompt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "modem/sms_submit.h"
#include "script/script_interpreter.h"

using namespace quorvin;

namespace {

using quorvin::fuzz::check;
using quorvin::fuzz::fail;

constexpr int kActiveChecks = 4000;

class FuzzHost final : public ScriptHost, public CommandChannel, public TrafficView {
public:
    FuzzHost(std::string_view answers, size_t lineCount) : answers_(answers), lineCount_(lineCount) {}

    Answer sendAndWait(const std::string& command, const SendOptions& options) override {
        const bool logReplies = options.logReplies;
        const bool appendCrLf = options.appendCrLf;
        const int timeoutMs = options.timeoutMs;
        check(!stopped_, "exchange after the run was cancelled", command);
        check(command.find('\0') == std::string::npos, "NUL sent", command);
        SendResult result = SendResult::Ok;
        prompt_ = command.starts_with("AT+CMGS=");
        if (!answers_.empty()) {
            const auto a = static_cast<unsigned char>(answers_[next_++ % answers_.size()]);
            result = static_cast<SendResult>(a & 3);
            prompt_ = (a & 4) != 0;
        }
        if (appendCrLf) {
            check(timeoutMs == kCommandTimeoutMs, "command timeout", command);
            check(command.find_first_of("\r\n") == std::string::npos, "line end inside a command", command);
        }
        switch (stage_) {
            case Stage::Idle:
                check(appendCrLf, "body without an accepted number command", command);
                if (!logReplies) {
                    // Outside a message only deletions go out unlogged.
                    check(command == "AT+CMGD=" + std::to_string(nextDeletion_), "deletions out of order",
                          command);
                    ++nextDeletion_;
                }
                break;
            case Stage::NumberAnnounced:
                fail("exchange between the two announcing lines", command);
            case Stage::TextAnnounced:
                check(command == "AT+CMGF=1" && !logReplies && appendCrLf, "text mode first", command);
                stage_ = Stage::TextMode;
                break;
            case Stage::TextMode:
                check(command == "AT+CMGS=\"" + number_ + "\"" && logReplies && appendCrLf, "number command",
                      command);
                stage_ = result == SendResult::Ok && prompt_ ? Stage::Opened : Stage::Idle;
                break;
            case Stage::Opened:
                check(!appendCrLf && logReplies && timeoutMs == kMessageBodyTimeoutMs,
                      "body exchange settings", command);
                check(command == text_ + kCtrlZ, "body is not the announced text and Ctrl-Z", command);
                stage_ = Stage::Idle;
                break;
        }
        return Answer::of(result, prompt_ ? "> " : "");
    }

    bool portOpen() const override { return true; }
    bool commandInFlight() const override { return false; }
    void endWait() override {}
    void cancelTextEntry() override { check(stage_ == Stage::Idle, "escape in the middle of a submission"); }
    void showOutcome(std::string_view) override {}

    bool runActive() const override {
        if (++checks_ > kActiveChecks) stopped_ = true;
        return !stopped_;
    }

    void showProgress(int lineIndex) override {
        // Progress is shown before the check that ends a cancelled run.
        check(lineIndex == expectedLine_ && static_cast<size_t>(lineIndex) < lineCount_,
              "progress out of order");
        check(stage_ == Stage::Idle, "line started inside a message submission");
        ++expectedLine_;
        nextDeletion_ = 1;
    }

    void pollSmsStorage() override { check(!stopped_, "storage poll after the run was cancelled"); }

    void addTrafficLine(std::string_view shown, LogColour colour) override {
        const std::string line(shown);
        // How a delsms= went is the run's one line of another colour.
        if (line.starts_with("Script: delsms=")) return;
        check(colour == LogColour::Message, "the run logs only message lines itself", line);
        check(!stopped_, "message announced after the run was cancelled", line);
        if (line.starts_with("SMS: TO=")) {
            check(stage_ == Stage::Idle, "message announced inside another", line);
            number_ = line.substr(8);
            check(!number_.empty(), "message without a number");
            check(number_.find('"') == std::string::npos, "quote in a number", number_);
            stage_ = Stage::NumberAnnounced;
        } else if (line.starts_with("MSG: ")) {
            check(stage_ == Stage::NumberAnnounced, "text announced without a number", line);
            text_ = line.substr(5);
            check(!text_.empty(), "message without text");
            stage_ = Stage::TextAnnounced;
        } else {
            fail("unknown message line", line);
        }
    }

private:
    std::string_view answers_;
    size_t lineCount_;
    size_t next_ = 0;
    bool prompt_ = false;
    mutable int checks_ = 0;
    mutable bool stopped_ = false;
    int expectedLine_ = 0;
    int nextDeletion_ = 1;
    // Where a message submission stands: announced (number, then text),
    // text mode asked for, number command accepted with the prompt.
    enum class Stage { Idle, NumberAnnounced, TextAnnounced, TextMode, Opened };
    Stage stage_ = Stage::Idle;
    std::string number_;
    std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t answerCount = std::min<size_t>(data[0] % 64, size - 1);
    const std::string_view answers(reinterpret_cast<const char*>(data) + 1, answerCount);
    const std::string_view file(reinterpret_cast<const char*>(data) + 1 + answerCount,
                                size - 1 - answerCount);

    const std::vector<std::string> lines = splitScriptLines(file);
    for (const auto& line : lines)
        check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
              "line end kept in a line", line);
    FuzzHost host(answers, lines.size());
    runScriptLines(lines, host, host, host);
    return 0;
}
