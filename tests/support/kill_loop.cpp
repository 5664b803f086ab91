#include "tests/support/kill_loop.h"

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "settings/registry.h"

namespace quorvin::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kHead = "============= SMS RECIBIDO =============\r\nSMS: FROM=";
const std::string kFoot = "========================================\r\n";
const std::string kListUnread = "AT+CMGL=\"REC UNREAD\"";
const std::string kListUnreadPdu = "AT+CMGL=0";
const std::string kStorageQuery = "AT+CPMS?";
constexpr int kBigBodyLines = 48;
constexpr std::size_t kBigLineBytes = 1000;  // under the 1024 bytes a line keeps

struct Message {
    std::string sender;
    std::string stamp;
    std::string body;
    std::string entry;  // as rxsms.dat must hold it
};

std::string readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

long long fileSize(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// What the program's next start adds to end a torn last line: nothing when
// the file ends in CR LF, the LF when it ends in the CR.
std::string_view lineEndFix(std::string_view file) {
    if (file.empty() || file.ends_with("\r\n")) return {};
    return file.ends_with('\r') ? std::string_view("\n") : std::string_view("\r\n");
}

// Polls `done` until it holds or `deadline` passes. While `hot` holds, polls
// without pausing, so that a moment that lasts microseconds is not missed.
bool waitUntil(const std::function<bool()>& done, Clock::time_point deadline,
               const std::function<bool()>& hot = {}) {
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        if (hot && hot())
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::size_t countOf(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

class KillLoop {
public:
    KillLoop(modemsim::SimModem& modem, const KillLoopSetup& setup)
        : modem_(modem),
          setup_(setup),
          moments_(setup.seed),
          amounts_(setup.seed + 1),
          logPath_(setup.programDir + "/rxsms.dat") {}

    KillLoopReport run() {
        if (setup_.pdu) quorvin::appRegWriteValue("MODEM", "Format", "PDU", 4, quorvin::REG_SZ);
        if (setup_.byteGapMs > 0) modem_.setSplitBytes(true, setup_.byteGapMs);
        if (setup_.purges) {
            // Purged once it fills: a message gone from the modem must be whole in the file.
            modem_.setCapacity(40);
        } else {
            // Room for every message, and a storage report that never asks
            // for a purge: whatever the modem has listed stays there, marked read.
            modem_.setCapacity(1 << 20);
            modem_.overrideReply(
                kStorageQuery,
                modemsim::Reply::raw("\r\n+CPMS: \"SM\",0,255,\"SM\",0,255,\"SM\",0,255\r\n\r\nOK\r\n"));
        }
        for (int number = 1; number <= setup_.kills; ++number)
            if (!round(number)) return report_;
        finish();
        return report_;
    }

private:
    void problem(std::string text) { report_.problems.push_back(std::move(text)); }
    const std::string& listUnread() const { return setup_.pdu ? kListUnreadPdu : kListUnread; }
    Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(setup_.waitMs); }

    void inject(int count) {
        for (int i = 0; i < count; ++i) {
            const std::size_t id = messages_.size();
            Message m;
            char sender[24];
            std::snprintf(sender, sizeof sender, "+34600%06zu", id);
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "26/12/15,%02zu:%02zu:%02zu-12", id / 3600 % 24, id / 60 % 60,
                          id % 60);
            m.sender = sender;
            m.stamp = stamp;
            const std::string tag = "M" + std::to_string(id);
            if (!setup_.pdu && setup_.bigBodyEvery > 0 &&
                id % static_cast<std::size_t>(setup_.bigBodyEvery) == 0) {
                for (int line = 0; line < kBigBodyLines; ++line) {
                    std::string text = tag + "L" + std::to_string(line) + ":";
                    while (text.size() < kBigLineBytes) text += static_cast<char>('a' + text.size() % 26);
                    m.body += (line ? "\r\n" : "") + text;
                }
            } else {
                m.body = tag +
                         " ESTADO\r\nSe\xF1"
                         "al \xE1rea \x80";
            }
            m.entry = kHead + m.sender + " [" + m.stamp + "]\r\n" + m.body + "\r\n" + kFoot;
            bySender_[m.sender] = id;
            messages_.push_back(std::move(m));
            whole_.push_back(false);
            held_.push_back(id);
            ++report_.injected;
        }
        deliverHeld();
    }

    // The network hands messages over in order; while the modem's storage is
    // full it keeps them and tries again later, as a service centre does.
    // Returns whether any was handed over.
    bool deliverHeld() {
        bool any = false;
        while (!held_.empty()) {
            const std::size_t id = held_.front();
            const Message& m = messages_[id];
            if (modem_.receiveMessage(m.sender, m.stamp, m.body) < 0) {
                if (everHeld_.insert(id).second) ++report_.heldWhileFull;
                return any;
            }
            held_.pop_front();
            ++handedOver_;
            any = true;
        }
        return any;
    }

    bool start() {
        child_.setProgram(setup_.program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVIN_PROGRAM_DIR"), setup_.programDir);
        child_.setProcessEnvironment(env);
        if (setup_.outputFile.isEmpty()) {
            child_.setStandardOutputFile(QProcess::nullDevice());
            child_.setStandardErrorFile(QProcess::nullDevice());
        } else {
            child_.setStandardOutputFile(setup_.outputFile, QIODevice::Append);
            child_.setStandardErrorFile(setup_.outputFile, QIODevice::Append);
        }
        child_.start();
        if (child_.waitForStarted(setup_.waitMs)) return true;
        problem("the program did not start: " + child_.errorString().toStdString());
        return false;
    }

    void kill(const std::string& when) {
        if (child_.state() != QProcess::Running)
            problem(when + ": the program had ended by itself, code " + std::to_string(child_.exitCode()));
        child_.kill();  // SIGKILL
        child_.waitForFinished(setup_.waitMs);
    }

    // One kill: the program started, fed messages at every listing, and
    // killed when the condition drawn for this round holds.
    bool round(int number) {
        const std::string when = "kill " + std::to_string(number);
        modem_.clearLog();
        inject(1 + static_cast<int>(amounts_() % 3));
        const QByteArray path = QFile::encodeName(logPath_);
        const long long sizeAtStart = fileSize(path);
        if (!start()) return false;

        std::size_t listings = 0;
        const std::size_t handedAtStart = handedOver_;
        const auto feed = [&] {
            const std::size_t n = countOf(modem_.commands(), listUnread());
            if (n > listings) inject(static_cast<int>(amounts_() % 4));
            listings = n;
        };
        std::function<bool()> reached;
        std::function<bool()> hot;
        std::string condition;
        switch (moments_() % 3) {
            case 0: {
                const std::size_t commands = 1 + moments_() % 12;
                condition = "the modem has seen " + std::to_string(commands) + " commands";
                reached = [&, commands] {
                    feed();
                    return modem_.commands().size() >= commands;
                };
                break;
            }
            case 1: {
                const long long grown = 1 + static_cast<long long>(moments_() % 6000);
                condition = "the file has grown by " + std::to_string(grown) + " bytes";
                reached = [&, grown] {
                    feed();
                    return fileSize(path) >= sizeAtStart + grown;
                };
                break;
            }
            default:
                // As close as polling gets to the first write: once the modem
                // has been asked for a listing, watch the file's size without
                // pausing.
                condition = "the file has begun to grow";
                reached = [&] {
                    // Fed until a message gets into the modem: one held
                    // back by a full storage cannot make the file grow.
                    if (listings == 0 || handedOver_ == handedAtStart) feed();
                    return fileSize(path) != sizeAtStart;
                };
                hot = [&] { return listings > 0; };
                break;
        }
        const bool met = waitUntil(reached, deadline(), hot);
        kill(when);
        ++report_.kills;
        if (!met) {
            const auto commands = modem_.commands();
            problem(when + ": not reached in time: " + condition + " (the modem saw " +
                    std::to_string(commands.size()) + " commands, " +
                    std::to_string(countOf(commands, listUnread())) + " listings; the file held " +
                    std::to_string(sizeAtStart) + " bytes at the start, " + std::to_string(fileSize(path)) +
                    " now)");
            std::string tail = "the modem's last commands:";
            for (std::size_t i = commands.size() > 40 ? commands.size() - 40 : 0; i < commands.size(); ++i)
                tail += " [" + commands[i] + "]";
            problem(tail);
            std::string stored = "the modem holds " + std::to_string(modem_.messages().size()) + " messages:";
            for (const auto& m : modem_.messages())
                stored += " " + std::to_string(m.index) + (m.status == "REC UNREAD" ? "u" : "r") + "(" +
                          m.body.substr(0, m.body.find_first_of(" L")) + ")";
            stored +=
                "; deletions this round: " +
                std::to_string(std::count_if(commands.begin(), commands.end(),
                                             [](const std::string& c) { return c.starts_with("AT+CMGD"); }));
            problem(stored);
            return false;
        }
        checkFile(when);
        noteInFlight();
        return true;
    }

    // A last start without new messages, until the program has listed and
    // saved everything the modem holds (two whole cycles), then the tally.
    void finish() {
        modem_.clearLog();
        if (!start()) return;
        // What the network still holds goes in as the purges make room; then
        // two whole cycles after the last of it.
        std::size_t listings = 0;
        std::size_t storageQueries = 0;
        const bool cycled = waitUntil(
            [&] {
                const auto commands = modem_.commands();
                if (!held_.empty() && deliverHeld()) {
                    listings = countOf(commands, listUnread());
                    storageQueries = countOf(commands, kStorageQuery);
                }
                return held_.empty() && countOf(commands, listUnread()) >= listings + 2 &&
                       countOf(commands, kStorageQuery) >= storageQueries + 2;
            },
            std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_.waitMs * 3));
        kill("the last start");
        if (!cycled) problem("the last start: two supervision cycles did not run in time");
        checkFile("the last start");

        std::map<std::string, std::string> status;
        for (const auto& s : modem_.messages()) status[s.sender] = s.status;
        for (std::size_t id = 0; id < messages_.size(); ++id) {
            const std::string tag = "M" + std::to_string(id);
            if (std::find(held_.begin(), held_.end(), id) != held_.end()) {
                problem(tag + " never got into the modem: its storage stayed full");
                continue;
            }
            const auto found = status.find(messages_[id].sender);
            if (found == status.end()) {
                if (!setup_.purges) {
                    problem(tag + " is gone from the modem");
                    continue;
                }
                // Purged: only ever once it is whole in the file.
                ++report_.purged;
                ++report_.listed;
                if (whole_[id])
                    ++report_.whole;
                else
                    problem(tag + " was deleted from the modem but is not whole in the file");
                continue;
            }
            if (found->second != "REC READ") {
                problem(tag + " was never listed");
                continue;
            }
            ++report_.listed;
            if (whole_[id])
                ++report_.whole;
            else if (inFlight_.contains(id))
                ++report_.lostInFlight;
            else
                problem(tag + " was listed but is not whole in the file, though no kill caught it in flight");
        }
    }

    // The file now against the file at the previous kill: it must start with
    // it (its torn last line ended, when one was written after it), and every
    // byte after that must be whole entries, save at most one torn entry at
    // the very end.
    void checkFile(const std::string& when) {
        const std::string now = readAll(logPath_);
        if (now == file_) return;
        std::string base = file_;
        const std::string_view fix = lineEndFix(file_);
        if (!fix.empty()) {
            base += fix;
            ++report_.endedTornLine;
        }
        if (!now.starts_with(base)) {
            problem(when + ": the file no longer starts with what it held at the previous kill" +
                    (fix.empty() ? std::string() : std::string(", its torn last line ended")));
            file_ = now;
            return;
        }
        for (std::size_t at = base.size(); at < now.size();) {
            const std::string_view rest = std::string_view(now).substr(at);
            const long id = messageAt(rest);
            if (id >= 0 && rest.starts_with(messages_[static_cast<std::size_t>(id)].entry)) {
                if (whole_[static_cast<std::size_t>(id)])
                    problem(when + ": M" + std::to_string(id) + " is in the file twice");
                whole_[static_cast<std::size_t>(id)] = true;
                at += messages_[static_cast<std::size_t>(id)].entry.size();
                continue;
            }
            if (isTornEntry(rest, id))
                ++report_.torn;
            else
                problem(when + ": at byte " + std::to_string(at) +
                        " the file holds neither a whole entry nor "
                        "the start of one at its end");
            break;
        }
        file_ = now;
    }

    // The message whose entry starts `text`, by its sender line; -1 when the
    // line is not there whole.
    long messageAt(std::string_view text) const {
        if (!text.starts_with(kHead)) return -1;
        const std::size_t end = text.find(" [", kHead.size());
        if (end == std::string_view::npos) return -1;
        const auto found = bySender_.find(std::string(text.substr(kHead.size(), end - kHead.size())));
        return found == bySender_.end() ? -1 : static_cast<long>(found->second);
    }

    // Whether `tail`, the last bytes of the file, is the start of an entry
    // cut short: of message `id`'s entry, or of any when its sender line is
    // not there whole.
    bool isTornEntry(std::string_view tail, long id) const {
        if (id >= 0) return messages_[static_cast<std::size_t>(id)].entry.starts_with(tail);
        for (const Message& m : messages_)
            if (std::string_view(m.entry).starts_with(tail)) return true;
        return false;
    }

    // Messages the modem has listed (and so marked read) that the file does
    // not hold whole after this kill: they were on their way to it.
    void noteInFlight() {
        for (const auto& s : modem_.messages()) {
            const auto found = bySender_.find(s.sender);
            if (found != bySender_.end() && s.status == "REC READ" && !whole_[found->second])
                inFlight_.insert(found->second);
        }
    }

    modemsim::SimModem& modem_;
    const KillLoopSetup& setup_;
    // Two generators: the moments of the kills stay the same whatever the
    // number of listings (and so of draws for messages) before each.
    std::mt19937 moments_;
    std::mt19937 amounts_;
    QString logPath_;
    QProcess child_;
    std::vector<Message> messages_;
    std::map<std::string, std::size_t> bySender_;
    std::deque<std::size_t> held_;  // by the network, in order, while the storage is full
    std::set<std::size_t> everHeld_;
    std::size_t handedOver_ = 0;
    std::vector<bool> whole_;         // by message: whole in the file
    std::set<std::size_t> inFlight_;  // listed but not in the file at some kill
    std::string file_;                // the file at the previous kill
    KillLoopReport report_;
};

}  // namespace

KillLoopReport runKillLoop(modemsim::SimModem& modem, const KillLoopSetup& setup) {
    return KillLoop(modem, setup).run();
}

std::string describe(const KillLoopReport& r) {
    char text[320];
    std::snprintf(
        text, sizeof text,
        "%d kills, %d messages injected, %d listed by the modem: %d whole in the file, %d entries "
        "torn, %d lost in flight at a kill, %d purged from the modem, %d held by the network while the "
        "storage was full; %d starts ended a torn last line",
        r.kills, r.injected, r.listed, r.whole, r.torn, r.lostInFlight, r.purged, r.heldWhileFull,
        r.endedTornLine);
    return text;
}

}  // namespace quorvin::testing
