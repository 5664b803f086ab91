// Hands every received message, once it is safely in rxsms.dat, to a program
// the operator names in the settings file (section FORWARD, value "Program"),
// the way SMS gateways pass alarms on to mail, chat or ticket systems.
//
// The program is started directly, never through a shell, with the sender,
// the time stamp and the body as its three arguments and as the environment
// values QUORVIN_SMS_SENDER, QUORVIN_SMS_STAMP and QUORVIN_SMS_BODY, all
// converted from Windows-1252 to UTF-8 (body lines joined by CR LF, as the
// modem sent them). Runs are asynchronous and one at a time, in the order the
// messages were saved. Each run has a process group of its own, ended with
// everything in it when the program ends (what it left in the background
// ends too), when it outlasts its time limit, and when we close (the program
// itself also when we are killed: it gets SIGKILL when we end). A failure or
// a time-out is one red line in the traffic log naming the message (sender
// and time stamp) and the last line the program wrote to its error output
// (which also goes on to ours); nothing a run does holds up the log or the
// supervision cycle.
#pragma once

#include <QProcess>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>

#include "inbox/received_log.h"
#include "modem/receive_path.h"

namespace quorvin {

struct ForwardingSettings {
    QString program;  // empty: messages are not forwarded
    int timeLimitMs = 0;
    QString reportProgram;  // run per status report; empty: none
};

constexpr int kDefaultForwardTimeLimitSeconds = 30;
constexpr int kMaxForwardTimeLimitSeconds = 24 * 3600;

// The settings file's FORWARD section: "Program" (a path; empty or absent
// forwards nothing), "ReportProgram" (likewise, run per status report) and
// "TimeLimit" (seconds as a dword, for both; absent, 0 or negative is 30,
// more than a day is a day: there is always a limit).
ForwardingSettings forwardingSettingsFromStore();

// The last non-empty line of a program's error output, trimmed (and cut to
// 200 characters), for the failure's line; empty when it wrote none.
QString lastErrorLine(const QByteArray& errorOutput);
// What is kept of a program's error output as it comes: its last 4 KB.
QByteArray keepErrorTail(const QByteArray& bytes);

class MessageForwarder final : public SavedMessageListener {
public:
    // `settings` is asked once per saved message, so a change in the settings
    // file takes effect with the next message.
    explicit MessageForwarder(TrafficView& log,
                              std::function<ForwardingSettings()> settings = forwardingSettingsFromStore);
    // A run still going is ended with its process group; messages still
    // waiting are not forwarded.
    ~MessageForwarder() override;
    // The same, now (the program closes), with one red line in the traffic
    // log for each message that was not forwarded, or not to the end.
    void stopAll();
    MessageForwarder(const MessageForwarder&) = delete;
    MessageForwarder& operator=(const MessageForwarder&) = delete;

    void messageSaved(const ReceivedMessage& message) override;

    // One run of a program, in its turn after the runs queued before it.
    struct ProgramRun {
        QString program;
        int timeLimitMs = 0;
        QString what;       // names the run in a failure's line: "Reenvío del SMS de ... [...]"
        QString keptWhere;  // where what was not passed on stays, said when we close first
        QStringList arguments;
        QStringList environmentNames;  // each argument is also given as this value
    };
    void run(ProgramRun run);
    // PDU mode: a message's exact text goes to the program as it came; one
    // without it (logged before a restart) has the log's "<U+XXXX>" forms
    // turned back into the characters they stand for.
    void setCodePointForms(bool on) { codePointForms_ = on; }

    // Whether a program runs now, and how many messages wait for their turn.
    bool running() const { return process_ != nullptr; }
    std::size_t waiting() const { return queue_.size(); }

private:
    using Job = ProgramRun;
    void stop(bool tell);
    void tellNotForwarded(const Job& job, const QString& why);
    void startNext();
    void runEnded(const QString& failure);
    void stopProcessGroup();
    void endProcessGroup();
    void readErrorOutput();

    TrafficView& log_;
    std::function<ForwardingSettings()> settings_;
    std::deque<Job> queue_;
    QProcess* process_ = nullptr;
    Job current_;
    qint64 group_ = 0;  // the run's process group
    QTimer limit_;
    bool timedOut_ = false;
    bool codePointForms_ = false;
    QByteArray errorTail_;  // the end of the current run's error output
};

}  // namespace quorvin
