#include "outbox/spool.h"

#include <sys/stat.h>
#include <time.h>

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <variant>

namespace quorvin {
namespace {

constexpr std::string_view kLinePrefix = "Cola de envío: ";
constexpr std::string_view kSendingName = "sending";
constexpr std::string_view kSentName = "sent";
constexpr std::string_view kFailedName = "failed";
constexpr std::string_view kOriginalSuffix = ".original";

// A file name in a traffic line; control characters (a line end in a name
// could fake a line of its own) become '?'.
std::string shown(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}
std::string quoted(std::string_view name) { return "«" + shown(name) + "»"; }

bool isOwnFolder(const SpoolEntry& entry) {
    return entry.directory &&
           (entry.name == kSendingName || entry.name == kSentName || entry.name == kFailedName);
}

std::string failureHeaders(std::string_view reason, std::string_view outcome = kFailedHeader) {
    return spoolHeaderLine(outcome, spoolTimeStamp()) + spoolHeaderLine(kReasonHeader, reason);
}

std::string joinReferences(const std::vector<int>& references) {
    std::string text;
    for (const int reference : references) {
        if (!text.empty()) text.push_back(' ');
        text += std::to_string(reference);
    }
    return text;
}

bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A name in `folder` free for a report and for the original beside it: the
// name itself, else "<name>-2", "-3", ...
std::string freeName(const std::string& folder, const std::string& name) {
    std::string candidate = name;
    for (int n = 2; exists(spoolPath(folder, candidate)) ||
                    exists(spoolPath(folder, candidate + std::string(kOriginalSuffix)));
         ++n)
        candidate = name + "-" + std::to_string(n);
    return candidate;
}

// A file from sent/ or failed/ put back, or a writer copying the format: its
// first lines would be taken for this spool's own progress.
std::string ownHeadersReason(std::string_view bytes) {
    return "empieza con el encabezado «" + std::string(bytes.substr(0, bytes.find(':'))) +
           ":», que solo escribe Quorvin (¿un archivo de sent/ o failed/ dejado otra vez?); quite los "
           "encabezados de Quorvin de arriba para enviarlo";
}

}  // namespace

std::string spoolTimeStamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

Spool::Spool(std::string folder, SpoolLimits limits, MessageSender& sender, SpoolReport& report)
    : folder_(std::move(folder)), limits_(limits), sender_(sender), report_(report) {}

std::string Spool::sendingFolder() const { return spoolPath(folder_, kSendingName); }
std::string Spool::sentFolder() const { return spoolPath(folder_, kSentName); }
std::string Spool::failedFolder() const { return spoolPath(folder_, kFailedName); }

void Spool::problem(const std::string& line) {
    if (line == problem_) return;
    problem_ = line;
    report_.spoolLine(std::string(kLinePrefix) + line, true);
}

bool Spool::foldersReady() {
    struct stat st {};
    const bool found = ::stat(folder_.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        const std::string why = found ? "no es una carpeta" : std::strerror(errno);
        problem("la carpeta " + folder_ + " no está disponible (" + why +
                "); se vuelve a probar cada segundo.");
        return false;
    }
    for (const std::string& sub : {sendingFolder(), sentFolder(), failedFolder()}) {
        std::string error;
        if (!ensureFolder(sub, error)) {
            problem("no se puede usar la carpeta " + sub + " (" + error +
                    "); se vuelve a probar cada segundo.");
            return false;
        }
    }
    if (!problem_.empty()) {
        problem_.clear();
        report_.spoolLine(std::string(kLinePrefix) + "la carpeta " + folder_ + " está disponible de nuevo.",
                          false);
    }
    return true;
}

SpoolStep Spool::step(std::int64_t nowMs) {
    if (!foldersReady()) return SpoolStep::Idle;
    if (!tidied_) {
        // Only this spool writes there; a dropper's dot-files are in the folder itself.
        removeTemporaries(sendingFolder());
        removeTemporaries(failedFolder());
        tidied_ = true;
    }
    // A claimed file first: one left by an earlier run, or one waiting for its next try.
    std::vector<SpoolEntry> claimed;
    std::string error;
    if (!listSpoolEntries(sendingFolder(), claimed, error)) {
        problem("no se puede leer la carpeta " + sendingFolder() + " (" + error + ").");
        return SpoolStep::Idle;
    }
    if (!claimed.empty()) return work(claimed.front().name, nowMs);
    return claimOldest(nowMs);
}

void Spool::refuseOnce(const SpoolEntry& entry, const std::string& reason) {
    if (!refused_.insert({entry.name, entry.inode}).second) return;
    report_.spoolLine(
        std::string(kLinePrefix) + quoted(entry.name) + " se deja en la carpeta: " + reason + ".", true);
}

bool Spool::settled(const SpoolEntry& entry, std::int64_t nowMs) {
    // A write sets both times alike; a rename, a chmod or a set time after
    // the last write moves the change time away from it: the writer said it
    // is done. (A set time may be ahead of the change time, which the file
    // system stamps from a coarser clock.) A rename in the same clock tick as
    // the last write is not seen that way and waits the settle time.
    if (entry.changedNs != entry.modifiedNs) return true;
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t wallNs = static_cast<std::int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec;
    // Unchanged for the settle time before we ever looked (a file left while Quorvin was stopped).
    if (wallNs - std::max(entry.modifiedNs, entry.changedNs) >= limits_.settleMs * 1000000) return true;
    // Otherwise unchanged for the settle time as we watch it (the file's own
    // clock may be another machine's).
    const Seen now{entry.inode, entry.size, entry.modifiedNs, entry.changedNs, nowMs};
    auto [it, added] = seen_.try_emplace(entry.name, now);
    Seen& was = it->second;
    if (!added && (was.inode != now.inode || was.size != now.size || was.modifiedNs != now.modifiedNs ||
                   was.changedNs != now.changedNs))
        was = now;
    return nowMs - was.sinceMs >= limits_.settleMs;
}

Spool::Look Spool::lookBeforeClaim(const SpoolEntry& entry) {
    Writers writers = Writers::Unknown;
    std::string head, error;
    // The spool's own lines are at most a few hundred bytes.
    if (!lookAtDropped(spoolPath(folder_, entry.name), entry.inode, 4096, writers, head, error))
        return Look::Take;  // taking it says why it cannot be read, or what it became
    if (writers == Writers::Writing) return Look::Wait;
    if (readSpoolProgress(head).headerBytes == 0) return Look::Take;
    failUnread(folder_, entry.name, ownHeadersReason(head));
    return Look::Refused;
}

SpoolStep Spool::claimOldest(std::int64_t nowMs) {
    std::vector<SpoolEntry> entries;
    std::string error;
    if (!listSpoolEntries(folder_, entries, error)) {
        problem("no se puede leer la carpeta " + folder_ + " (" + error +
                "); se vuelve a probar cada segundo.");
        return SpoolStep::Idle;
    }
    // Forget files gone since the last look.
    std::set<std::string_view> names;
    for (const SpoolEntry& entry : entries) names.insert(entry.name);
    std::erase_if(seen_, [&names](const auto& item) { return !names.count(item.first); });
    for (const SpoolEntry& entry : entries) {
        if (isOwnFolder(entry) || refused_.count({entry.name, entry.inode})) continue;
        if (entry.directory) {
            refuseOnce(entry, "es una carpeta, no un mensaje");
            continue;
        }
        if (entry.regular) {
            if (!settled(entry, nowMs)) continue;
            switch (lookBeforeClaim(entry)) {
                case Look::Wait:
                    continue;
                case Look::Refused:
                    // Still here when it could not be moved (told): not again in this run.
                    return exists(spoolPath(folder_, entry.name)) ? SpoolStep::Idle : SpoolStep::Worked;
                case Look::Take:
                    break;
            }
        }
        seen_.erase(entry.name);
        // The rename moves what has the name, a link or a device alike; nothing is opened yet.
        const int failure =
            renameNoReplace(spoolPath(folder_, entry.name), spoolPath(sendingFolder(), entry.name));
        if (failure == ENOENT) continue;  // taken away since the listing
        if (failure != 0) {
            refuseOnce(entry, std::string("no se puede pasar a sending/ (") + std::strerror(failure) + ")");
            continue;
        }
        // The claim must be on disk before any try is: otherwise a crash could
        // bring the file back into the folder beside its marked copy.
        syncFolder(folder_);
        return work(entry.name, nowMs, true);
    }
    return SpoolStep::Idle;
}

SpoolStep Spool::work(const std::string& name, std::int64_t nowMs, bool justClaimed) {
    std::string bytes, error;
    switch (readClaimedFile(spoolPath(sendingFolder(), name), limits_.maxFileBytes, bytes, error)) {
        case ClaimedRead::Read:
            break;
        case ClaimedRead::Symlink:
            failUnread(name, "es un enlace simbólico, que no se sigue");
            return SpoolStep::Worked;
        case ClaimedRead::NotRegular:
            failUnread(name, "no es un archivo común (es una carpeta, un FIFO, un socket o un dispositivo)");
            return SpoolStep::Worked;
        case ClaimedRead::OtherOwner:
            failUnread(name,
                       "pertenece a otro usuario; solo se envían archivos del usuario de Quorvin o de root");
            return SpoolStep::Worked;
        case ClaimedRead::TooLarge:
            failUnread(name, "supera el tamaño máximo de " + std::to_string(limits_.maxFileBytes) + " bytes");
            return SpoolStep::Worked;
        case ClaimedRead::Failed:
            failUnread(name, "no se puede leer (" + error + ")");
            return SpoolStep::Worked;
    }

    const SpoolProgress progress = readSpoolProgress(bytes);
    // Rewritten between the look and the claim: still not this spool's progress.
    if (justClaimed && progress.headerBytes > 0) {
        failUnread(name, ownHeadersReason(bytes));
        return SpoolStep::Worked;
    }
    if (progress.outcomeSent) {
        finishMove(name, *progress.outcomeSent, {});
        return SpoolStep::Worked;
    }
    if (progress.attemptsStarted > progress.attemptsFailed) {
        recordUncertain(
            name, bytes,
            "el envío había empezado cuando Quorvin se detuvo, y no se sabe si el módem lo aceptó");
        return SpoolStep::Worked;
    }
    const auto parsed = parseSpoolFile(std::string_view(bytes).substr(progress.headerBytes));
    if (const auto* malformed = std::get_if<MalformedSpoolFile>(&parsed)) {
        recordFailure(name, bytes, malformed->reason);
        return SpoolStep::Worked;
    }
    if (progress.attemptsFailed >= limits_.tries) {
        recordFailure(name, bytes,
                      "el módem no aceptó el mensaje en " + std::to_string(progress.attemptsFailed) +
                          " intentos: " + progress.lastFailure);
        return SpoolStep::Worked;
    }
    if (name == retryName_ && nowMs < retryAtMs_) return SpoolStep::Waiting;
    return sendClaimed(name, bytes, std::get<SpoolMessage>(parsed), progress.attemptsStarted + 1, nowMs);
}

SpoolStep Spool::sendClaimed(const std::string& name, const std::string& bytes, const SpoolMessage& message,
                             int attempt, std::int64_t nowMs) {
    const std::string marked =
        spoolHeaderLine(kAttemptHeader, std::to_string(attempt) + " " + spoolTimeStamp()) + bytes;
    std::string error;
    bool recorded = false;
    const auto recordTry = [&] {
        // No text goes to the modem without its try on disk.
        if (!replaceFileDurably(sendingFolder(), name, marked, error)) {
            problem("no se puede escribir en " + sendingFolder() + " (" + error + "); " + quoted(name) +
                    " espera.");
            return false;
        }
        recorded = true;
        return true;
    };
    const SubmitOutcome outcome = sender_.send(message, recordTry);
    retryName_.clear();
    // What the claimed file holds now.
    const std::string& claimed = recorded ? marked : bytes;
    switch (outcome.status) {
        case SubmitOutcome::Status::Sent: {
            const std::string references = joinReferences(outcome.references);
            recordOutcome(name, claimed,
                          spoolHeaderLine(kSentHeader, spoolTimeStamp()) +
                              spoolHeaderLine(kReferenceHeader, references) +
                              spoolHeaderLine(kPartsHeader, std::to_string(outcome.parts)),
                          true,
                          "enviado a " + message.number +
                              (references.empty() ? std::string() : ", referencia " + references));
            if (sentListener_) sentListener_->spoolMessageSent(name, message, outcome);
            return SpoolStep::Worked;
        }
        case SubmitOutcome::Status::Unsendable:
            recordFailure(name, claimed, outcome.detail);
            return SpoolStep::Worked;
        case SubmitOutcome::Status::Uncertain:
            recordUncertain(name, claimed, outcome.detail);
            return SpoolStep::Worked;
        case SubmitOutcome::Status::NotSent:
            break;
    }
    // A try whose text never went is recorded with its end in one write.
    const std::string ended =
        spoolHeaderLine(kAttemptFailedHeader, std::to_string(attempt) + " " + outcome.detail) + marked;
    if (!replaceFileDurably(sendingFolder(), name, ended, error)) {
        // The next step finds a try without its end and, to be safe, takes it as possibly sent.
        problem("no se puede escribir en " + sendingFolder() + " (" + error + ").");
        return SpoolStep::Worked;
    }
    if (attempt >= limits_.tries) {
        recordFailure(
            name, ended,
            "el módem no aceptó el mensaje en " + std::to_string(attempt) + " intentos: " + outcome.detail);
        return SpoolStep::Worked;
    }
    retryName_ = name;
    retryAtMs_ = nowMs + limits_.retryPauseMs;
    report_.spoolLine(std::string(kLinePrefix) + quoted(name) + ": el módem no aceptó el mensaje (intento " +
                          std::to_string(attempt) + " de " + std::to_string(limits_.tries) + ": " +
                          outcome.detail + "); se vuelve a probar en " +
                          std::to_string(limits_.retryPauseMs / 1000) + " s.",
                      true);
    return SpoolStep::Worked;
}

void Spool::recordFailure(const std::string& name, const std::string& bytes, const std::string& reason) {
    recordOutcome(name, bytes, failureHeaders(reason), false, "no se envió: " + reason);
}

void Spool::recordUncertain(const std::string& name, const std::string& bytes, const std::string& why) {
    const std::string reason = "posiblemente enviado: " + why + "; no se vuelve a enviar, compruebe si llegó";
    recordOutcome(name, bytes, failureHeaders(reason, kUncertainHeader), false, reason);
}

void Spool::recordOutcome(const std::string& name, const std::string& bytes, const std::string& headers,
                          bool sent, const std::string& summary) {
    std::string error;
    if (!replaceFileDurably(sendingFolder(), name, headers + bytes, error)) {
        problem("no se puede escribir en " + sendingFolder() + " (" + error + "); " + quoted(name) +
                " espera.");
        return;
    }
    finishMove(name, sent, summary);
}

void Spool::finishMove(const std::string& name, bool sent, const std::string& summary) {
    const std::string from = spoolPath(sendingFolder(), name);
    const std::string dest = sent ? sentFolder() : failedFolder();
    std::string target = name;
    for (int n = 2;; ++n) {
        const std::string to = spoolPath(dest, target);
        const int failure = renameNoReplace(from, to);
        if (failure == 0) break;
        if (failure == EEXIST && sameContent(from, to)) {
            // Moved before a kill that came before the claimed copy's removal was on disk.
            ::unlink(from.c_str());
            break;
        }
        if (failure != EEXIST) {
            problem("no se puede pasar " + quoted(name) + " a " + dest + " (" + std::strerror(failure) +
                    ").");
            return;
        }
        target = name + "-" + std::to_string(n);
    }
    syncFolder(dest);
    syncFolder(sendingFolder());
    const std::string where = std::string(sent ? kSentName : kFailedName) + "/" + shown(target);
    if (summary.empty()) {
        report_.spoolLine(std::string(kLinePrefix) + quoted(name) + " pasó a " + where + ".", !sent);
    } else {
        report_.spoolLine(std::string(kLinePrefix) + quoted(name) + " " + summary + " (" + where + ").",
                          !sent);
    }
}

void Spool::failUnread(const std::string& from, const std::string& name, const std::string& reason) {
    // The report is on disk before the original leaves sending/: a kill in
    // between makes the next step report it again, never lose it.
    const std::string target = freeName(failedFolder(), name);
    std::string error;
    if (!createFileDurably(failedFolder(), target, failureHeaders(reason), error)) {
        problem("no se puede escribir en " + failedFolder() + " (" + error + ").");
        return;
    }
    const std::string original = target + std::string(kOriginalSuffix);
    if (const int failure = renameNoReplace(spoolPath(from, name), spoolPath(failedFolder(), original));
        failure != 0) {
        // Without the original beside it the report would be repeated at every step.
        ::unlink(spoolPath(failedFolder(), target).c_str());
        problem("no se puede pasar " + quoted(name) + " a " + failedFolder() + " (" + std::strerror(failure) +
                ").");
        return;
    }
    syncFolder(failedFolder());
    syncFolder(from);
    report_.spoolLine(std::string(kLinePrefix) + quoted(name) + " no se envió: " + reason + " (failed/" +
                          shown(target) + ", el archivo tal cual en failed/" + shown(original) + ").",
                      true);
}

}  // namespace quorvin
