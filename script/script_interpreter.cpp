#include "script/script_interpreter.h"

#include <QFile>
#include <algorithm>
#include <climits>

#include "modem/sms_submit.h"
#include "platform/text.h"

namespace quorvin {
namespace {

struct ScriptState {
    bool InBlockComment = false;
    bool AtMode = true;
    bool SmsMode = false;
    std::string CurrentNumber;
};

enum class LineOutcome { Next, Stop };

bool contains(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

// What one run works with.
struct Run {
    CommandChannel& channel;
    TrafficView& log;
    ScriptHost& host;
};

// What a delsms= line did, for its line in the traffic log.
struct DeletionTally {
    long long failed = 0;
    long long unanswered = 0;
    QString stop;  // why the deletions ended early
};

void logDeletions(int count, const DeletionTally& t, const Run& run) {
    QString line = QStringLiteral("Script: delsms=%1").arg(count);
    const bool trouble = !t.stop.isEmpty() || t.failed > 0 || t.unanswered > 0;
    if (count <= 0) {
        line += QString::fromUtf8(": ninguna posición que borrar.");
    } else if (!t.stop.isEmpty()) {
        line += QStringLiteral(" se detuvo: ") + t.stop + QLatin1Char('.');
    } else {
        line += trouble ? QString::fromUtf8(
                              " pidió borrar las posiciones 1 a %1 del módem: %2 con error, %3 sin "
                              "respuesta.")
                              .arg(count)
                              .arg(t.failed)
                              .arg(t.unanswered)
                        : QString::fromUtf8(" borró las posiciones 1 a %1 del módem.").arg(count);
    }
    run.log.addTrafficLine(toCp1252(line), trouble ? LogColour::Failure : LogColour::Reply);
}

void deleteStoredMessages(int count, const Run& run) {
    DeletionTally tally;
    for (long long index = 1; index <= count; ++index) {  // no overflow at INT_MAX
        if (!run.host.runActive()) {
            tally.stop = QString::fromUtf8("script cancelado tras borrar %1 de %2 posiciones")
                             .arg(index - 1)
                             .arg(count);
            break;
        }
        // Each deletion goes out whatever the previous one answered. With the
        // port closed every further call would also return at once without
        // letting a single event through, so a huge count would freeze the
        // window: the deletions end there.
        const SendResult result = run.channel.sendAndWait("AT+CMGD=" + std::to_string(index)).result;
        if (result == SendResult::NoPort) {
            tally.stop = QString::fromUtf8("puerto cerrado en la posición %1 de %2").arg(index).arg(count);
            break;
        }
        if (result == SendResult::Error) ++tally.failed;
        if (result == SendResult::Timeout) ++tally.unanswered;
    }
    logDeletions(count, tally, run);
}

void submitScriptMessage(const std::string& number, const std::string& text, const Run& run) {
    run.host.pollSmsStorage();
    // A failed message is not reported; the run goes on with the next line.
    const bool pdu = run.host.messageFormat() == MessageFormat::Pdu;
    submitWrapped(run.host.submitWrapper(), run.channel, number, fromCp1252(text).toStdString(),
                  [&](CommandChannel& channel, bool ask) {
                      if (pdu)
                          return announceAndSubmit(channel, run.log, MessageFormat::Pdu, number,
                                                   fromCp1252(text), ask);
                      return announceAndSubmit(channel, run.log, number, text, ask);
                  });
}

LineOutcome runLine(std::string line, ScriptState& state, const Run& run) {
    if (state.InBlockComment) {
        if (contains(line, "*/")) state.InBlockComment = false;
        return LineOutcome::Next;
    }
    // A "*/" on the line that opens the comment does not close it.
    if (contains(line, "/*")) {
        state.InBlockComment = true;
        return LineOutcome::Next;
    }
    if (const std::size_t cut = line.find("//"); cut != std::string::npos) {
        line = std::string(trimControl(std::string_view(line).substr(0, cut)));
    }

    if (takeTagValue(line, "<at>")) state.AtMode = true;
    if (takeTagValue(line, "</at>")) state.AtMode = false;
    if (takeTagValue(line, "<sms>")) state.SmsMode = true;
    if (takeTagValue(line, "</sms>")) {
        state.SmsMode = false;
        state.CurrentNumber.clear();
    }

    if (state.SmsMode) {
        if (!run.host.runActive()) return LineOutcome::Stop;
        if (takeTagValue(line, "delsms=")) {
            deleteStoredMessages(readDecimal(line), run);
            return LineOutcome::Next;
        }
        if (takeTagValue(line, "to=\"")) {
            // Without a closing quote the number set before stays, and the
            // whole rest is the text.
            if (const std::size_t quote = line.find('"'); quote != std::string::npos) {
                const std::string_view rest = line;
                state.CurrentNumber = std::string(trimControl(rest.substr(0, quote)));
                line = std::string(trimControl(rest.substr(quote + 1)));
            }
        }
        if (!state.CurrentNumber.empty() && !line.empty())
            submitScriptMessage(state.CurrentNumber, line, run);
        return LineOutcome::Next;
    }

    if (state.AtMode) {
        if (!run.host.runActive()) return LineOutcome::Stop;
        // An empty line goes out too: CR LF alone, waited for like any command.
        run.channel.sendAndWait(line, kLoggedCommand);
    }
    return LineOutcome::Next;
}

}  // namespace

std::vector<std::string> splitScriptLines(std::string_view fileBytes) {
    if (const std::size_t nul = fileBytes.find('\0'); nul != std::string_view::npos) {
        fileBytes = fileBytes.substr(0, nul);
    }
    std::vector<std::string> lines;
    while (!fileBytes.empty()) {
        const std::size_t end = std::min(fileBytes.find_first_of("\r\n"), fileBytes.size());
        lines.emplace_back(fileBytes.substr(0, end));
        std::size_t next = end;
        if (next < fileBytes.size() && fileBytes[next] == '\r') ++next;
        if (next < fileBytes.size() && fileBytes[next] == '\n') ++next;
        fileBytes.remove_prefix(next);
    }
    return lines;
}

std::optional<std::vector<std::string>> loadScriptFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return splitScriptLines(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool takeTagValue(std::string& line, std::string_view tag) {
    // The lower-case mapping keeps every byte in its place, so a position in
    // the lower-cased copy is a position in the line.
    const std::size_t at = lowerCp1252(line).find(lowerCp1252(tag));
    if (at == std::string::npos) return false;
    line = std::string(trimControl(std::string_view(line).substr(at + tag.size())));
    return true;
}

void runScriptLines(ScriptLines& lines, CommandChannel& channel, TrafficView& log, ScriptHost& host) {
    const Run run{channel, log, host};
    ScriptState state;
    for (int index = 0;; index = index < INT_MAX ? index + 1 : index) {
        std::optional<std::string> line = lines.next();
        if (!line) return;
        host.showProgress(index);
        // Checked before each line: a cancel takes effect before the next
        // line goes out (showProgress lets a pending cancel in).
        if (!host.runActive()) return;
        if (runLine(std::string(trimControl(*line)), state, run) == LineOutcome::Stop) return;
    }
}

void runScriptLines(const std::vector<std::string>& lines, CommandChannel& channel, TrafficView& log,
                    ScriptHost& host) {
    ListedLines listed(lines);
    runScriptLines(listed, channel, log, host);
}

}  // namespace quorvin
