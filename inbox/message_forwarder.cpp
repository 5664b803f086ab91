#include "inbox/message_forwarder.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>

#include "platform/system_error.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace quorvin {
namespace {

constexpr const char* kForwardSection = "FORWARD";

// The error output kept: enough for its last line.
constexpr qsizetype kErrorTailBytes = 4096;
constexpr qsizetype kErrorLineChars = 200;

}  // namespace

QByteArray keepErrorTail(const QByteArray& bytes) { return bytes.right(kErrorTailBytes); }

QString lastErrorLine(const QByteArray& errorOutput) {
    const QList<QByteArray> lines = errorOutput.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QString line = QString::fromLocal8Bit(*it).trimmed();
        if (line.isEmpty()) continue;
        if (line.size() <= kErrorLineChars) return line;
        return line.left(kErrorLineChars - 1) + QChar(0x2026);
    }
    return {};
}

ForwardingSettings forwardingSettingsFromStore() {
    ForwardingSettings settings;
    // A path is bytes in the file system's own encoding, not Windows-1252.
    settings.program =
        QFile::decodeName(QByteArray::fromStdString(appRegReadString(kForwardSection, "Program")));
    settings.reportProgram =
        QFile::decodeName(QByteArray::fromStdString(appRegReadString(kForwardSection, "ReportProgram")));
    // 0 (or absent, or negative) is the default limit: a run is never left
    // without one, since a hung program would hold back every later message.
    int seconds = appRegReadDword(kForwardSection, "TimeLimit");
    if (seconds <= 0) seconds = kDefaultForwardTimeLimitSeconds;
    settings.timeLimitMs = std::min(seconds, kMaxForwardTimeLimitSeconds) * 1000;
    return settings;
}

MessageForwarder::MessageForwarder(TrafficView& log, std::function<ForwardingSettings()> settings)
    : log_(log), settings_(std::move(settings)) {
    limit_.setSingleShot(true);
    limit_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit_, &QTimer::timeout, [this] {
        if (!process_) return;
        timedOut_ = true;
        stopProcessGroup();
    });
}

MessageForwarder::~MessageForwarder() { stop(false); }

void MessageForwarder::stopAll() { stop(true); }

void MessageForwarder::stop(bool tell) {
    if (tell) {
        // The messages are in rxsms.dat; what did not reach the program is said, one line each.
        if (process_)
            tellNotForwarded(current_,
                             QStringLiteral("el programa se detuvo al cerrar Quorvin, antes de terminar"));
        for (const Job& job : queue_)
            tellNotForwarded(job,
                             QStringLiteral("no se hizo porque Quorvin se cerró; %1").arg(job.keptWhere));
    }
    queue_.clear();
    limit_.stop();
    if (!process_) return;
    process_->disconnect();
    stopProcessGroup();
    delete process_;  // reaps the ended program
    process_ = nullptr;
    group_ = 0;
}

void MessageForwarder::messageSaved(const ReceivedMessage& message) {
    const ForwardingSettings settings = settings_();
    if (settings.program.isEmpty()) return;
    // The exact text when the message came decoded; otherwise the log's bytes.
    const auto unicode = [this](const std::string& exact, const std::string& bytes) {
        if (!exact.empty()) return QString::fromStdString(exact);
        return codePointForms_ ? fromCp1252Visible(bytes) : fromCp1252(bytes);
    };
    const QString sender = unicode(message.exactSender, message.sender);
    const QString stamp = unicode({}, message.stamp);
    run({settings.program, settings.timeLimitMs,
         QStringLiteral("Reenvío del SMS de %1 [%2]").arg(sender, stamp),
         QStringLiteral("el SMS está en rxsms.dat"),
         QStringList{sender, stamp, unicode(message.exactBody, message.body)},
         QStringList{QStringLiteral("QUORVIN_SMS_SENDER"), QStringLiteral("QUORVIN_SMS_STAMP"),
                     QStringLiteral("QUORVIN_SMS_BODY")}});
}

void MessageForwarder::run(ProgramRun run) {
    queue_.push_back(std::move(run));
    if (!process_) startNext();
}

void MessageForwarder::startNext() {
    if (process_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    timedOut_ = false;

    process_ = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (int i = 0; i < current_.arguments.size() && i < current_.environmentNames.size(); ++i)
        environment.insert(current_.environmentNames[i], current_.arguments[i]);
    process_->setProcessEnvironment(environment);
    process_->setStandardInputFile(QProcess::nullDevice());
    // Its output goes to ours; its error output too, and the last line of it
    // names what went wrong when the run fails.
    process_->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    errorTail_.clear();
    QObject::connect(process_, &QProcess::readyReadStandardError, process_, [this] { readErrorOutput(); });
    // Its own process group, so that a time-out ends whatever it started too;
    // and the program ends with us even when we are killed without our close.
    const pid_t parent = ::getpid();
    process_->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // we died before the line above
    });

    QObject::connect(process_, &QProcess::errorOccurred, process_, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;  // the others end in finished()
        runEnded(QStringLiteral("no se pudo ejecutar %1: %2")
                     .arg(current_.program, spanishSystemText(process_->errorString())));
    });
    QObject::connect(process_, &QProcess::finished, process_, [this](int code, QProcess::ExitStatus status) {
        // What it left running in the background (a child per message would
        // pile up and outlive us) ends with it.
        endProcessGroup();
        if (timedOut_)
            runEnded(QStringLiteral("%1 no terminó en %2 s y se detuvo")
                         .arg(current_.program)
                         .arg(current_.timeLimitMs / 1000.0));
        else if (status == QProcess::CrashExit)
            runEnded(QStringLiteral("%1 terminó por una señal").arg(current_.program));
        else if (code != 0)
            runEnded(QStringLiteral("%1 terminó con el código %2").arg(current_.program).arg(code));
        else
            runEnded(QString());
    });
    limit_.start(current_.timeLimitMs);
    group_ = 0;
    process_->start(current_.program, current_.arguments);
    group_ = process_ ? process_->processId() : 0;
}

void MessageForwarder::tellNotForwarded(const Job& job, const QString& why) {
    log_.addTrafficLine(toCp1252(QStringLiteral("%1: %2").arg(job.what, why)), LogColour::Failure);
}

void MessageForwarder::readErrorOutput() {
    const QByteArray bytes = process_->readAllStandardError();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    errorTail_ = keepErrorTail(errorTail_ + bytes);
}

void MessageForwarder::runEnded(const QString& failure) {
    limit_.stop();
    readErrorOutput();
    if (!failure.isEmpty()) {
        QString line = QStringLiteral("%1: %2").arg(current_.what, failure);
        const QString said = lastErrorLine(errorTail_);
        if (!said.isEmpty()) line += QStringLiteral("; su última línea de error: «%1»").arg(said);
        log_.addTrafficLine(toCp1252(line), LogColour::Failure);
    }
    process_->disconnect();
    process_->deleteLater();
    process_ = nullptr;
    // Queued: a program that cannot start fails inside start(), and the
    // next run must not begin inside the previous one's signal.
    QTimer::singleShot(0, &limit_, [this] { startNext(); });
}

void MessageForwarder::stopProcessGroup() {
    endProcessGroup();
    process_->kill();
}

void MessageForwarder::endProcessGroup() {
    // The group's number is the program's process number, kept from its start:
    // once the program has been reaped processId() is 0, but the group lives
    // on while anything it started does.
    if (group_ > 0) ::kill(static_cast<pid_t>(-group_), SIGKILL);
}

}  // namespace quorvin
