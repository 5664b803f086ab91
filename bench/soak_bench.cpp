// Soak run of the main window on the simulated modem: the real one-second
// supervision timer and the application's event loop, for minutes or hours,
// while messages arrive, storage fills and is purged, the modem falls silent
// and the line hangs up (the operator then picks the port again). At the end
// the received-message log must hold every accepted message exactly once, in
// order of arrival, and resident memory must stay flat apart from the log.
//
//   soak_bench [--seed N] [--minutes M] [--warmup-seconds S] [--progress-seconds S]
//              [--fault-gap-seconds S]
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_form.h"
#include "platform/cpu_time.h"
#include "settings/registry.h"
#include "tools/modemsim/sim_modem.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

using quorvin::cpuSeconds;

namespace {

// Slots in the simulated modem's storage. fill() adds read messages only while fewer than 22 (30 -
// 8) are stored, so fillers alone never take the last eight slots.
constexpr int kCapacity = 30;
// parseLog and loggedSoFar() find entries by this exact text. No generated body can be taken for a
// head or a foot, since its words hold no '='.
constexpr std::string_view kEntryHead = "============= SMS RECIBIDO =============";
constexpr std::string_view kEntryFoot = "========================================";
// Each generated body begins with this and its serial number, which is how verify() ties a logged
// entry back to the message that was sent.
constexpr std::string_view kTag = "Mensaje n\272 ";

struct Options {
    unsigned seed = 1;
    double minutes = 60;
    int warmupSeconds = 120;
    int progressSeconds = 300;
    int faultGapSeconds = 30;  // at least this long between faults, plus twice that on average
};

// Options come as name and value pairs; a name without a value, or an unknown name, returns false
// and main prints the usage.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--seed")
            options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (arg == "--minutes")
            options.minutes = std::strtod(value, nullptr);
        else if (arg == "--warmup-seconds")
            options.warmupSeconds = std::atoi(value);
        else if (arg == "--progress-seconds")
            options.progressSeconds = std::atoi(value);
        else if (arg == "--fault-gap-seconds")
            options.faultGapSeconds = std::atoi(value);
        else
            return false;
    }
    // A value that is not a number reads as 0, so it is turned down here for these two. A progress
    // interval of 0 would also make the reporting timer fire without a pause.
    return options.minutes > 0 && options.progressSeconds > 0;
}

// Finds the field's name and reads the number after it: strtol skips the blanks and stops before
// the unit, so "VmRSS:   51234 kB" gives 51234. Returns -1 when the file cannot be read or lacks
// the field.
long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = status.readAll();
    const int at = text.indexOf(field);
    if (at < 0) return -1;
    return std::strtol(text.constData() + at + std::strlen(field), nullptr, 10);
}
long rssKb() { return statusKb("VmRSS:"); }
// Allocated bytes, blocks that malloc maps on their own included.
long heapInUseKb() {
    const auto info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}
// Resident size once malloc has handed its free pages back.
long trimmedRssKb() {
    malloc_trim(0);
    return rssKb();
}

// The seed sequence mixes all the values, so lists that differ in one number give unrelated
// streams, while the same list gives the same stream again.
std::mt19937 seeded(std::initializer_list<unsigned> values) {
    std::seed_seq seq(values);
    return std::mt19937(seq);
}

// One received message, made again from its serial number whenever needed,
// so the run keeps no copy of the texts it sent.
struct Message {
    std::string sender;
    std::string stamp;
    std::string body;  // lines joined by CR LF, as the log holds them
};

// The result depends on nothing but seed and serial: verify() calls this again to get the text
// that inject() sent. Nothing from outside, such as the time or a shared generator, may enter
// here, or unharmed entries would count as altered.
Message makeMessage(unsigned seed, int serial) {
    // Windows-1252 bytes; octal escapes, so a letter after an accent stays a letter.
    static const char* const kWords[] = {
        "alarma",
        "puerta",
        "abierta",
        "sector",
        "temperatura",
        "nivel",
        "bater\355a",
        "se\361al",
        "c\363digo",
        "acci\363n",
        "\241atenci\363n!",
        "\277qu\351?",
        "ma\361ana",
        "cami\363n",
        "dep\363sito",
        "presi\363n",
        "\200 12,50",
        "v\341lvula",
        "ubicaci\363n",
        "\372ltimo",
        "env\355o",
        "ESTADO",
        "corte",
        "energ\355a",
        "bomba",
        "tanque",
        "ca\361er\355a",
        "norte",
        "sur",
        "fr\355o",
        "calefacci\363n",
        "pa\355s",
        "\321and\372",
        "caf\351",
        "Jos\351",
    };
    constexpr int kWordCount = static_cast<int>(std::size(kWords));
    // The 7 keeps these streams apart from the three generators of Soak, which are seeded with 1,
    // 2 and 3.
    std::mt19937 rng = seeded({seed, 7u, static_cast<unsigned>(serial)});
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    Message m;
    // Adding 0 to 9999 keeps the number at seven digits. Senders can repeat, so a sender does not
    // identify a message.
    m.sender = "+54911" + std::to_string(5550000 + pick(0, 9999));
    // Serial 20000 gives t = 100000 s, one day and 13600 s on, so the stamp is
    // "26/01/02,03:46:40-12". Months are counted as 28 days, which keeps every date valid.
    const int t = serial * 5;  // a made-up clock, five seconds a message
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "26/%02d/%02d,%02d:%02d:%02d-12", 1 + (t / 86400 / 28) % 12,
                  1 + (t / 86400) % 28, (t / 3600) % 24, (t / 60) % 60, t % 60);
    m.stamp = stamp;

    const int lines = pick(1, 4);
    const int budget = pick(20, 400);
    for (int line = 0; line < lines; ++line) {
        std::string text =
            line == 0 ? std::string(kTag) + std::to_string(serial) : kWords[pick(0, kWordCount - 1)];
        // The budget is shared among the lines, with at least 12 characters for each: 20 over 4
        // lines would be 5, so 12 is used. Whole words are added until the target is reached, so a
        // line may end a little over it.
        const int target = std::max(12, budget / lines);
        while (static_cast<int>(text.size()) < target) {
            text += ' ';
            text += kWords[pick(0, kWordCount - 1)];
        }
        // The separator goes between lines and not after the last, the same form in which parseLog
        // puts a body together.
        if (line > 0) m.body += "\r\n";
        m.body += text;
    }
    return m;
}

// An entry as read back from the file. verify() compares its three fields with those of a Message
// made from the same serial.
struct LogEntry {
    std::string sender;
    std::string stamp;
    std::string body;
};

// Entries of rxsms.dat: head, "SMS: FROM=<sender> [<stamp>]", body lines, foot.
std::vector<LogEntry> parseLog(const std::string& text, int* stray) {
    // Lines outside an entry are counted as stray and skipped. An entry that lacks its foot runs
    // on to the next foot or the end of the text, taking in any head between, so verify() sees it
    // as altered and the swallowed ones as missing. The lines are views into `text`; only the
    // finished entries are copies.
    std::vector<LogEntry> entries;
    *stray = 0;
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        // Without a further CR LF the rest of the text is the last line. A text that ends in CR LF
        // gives no empty line after it.
        const std::size_t end = rest.find("\r\n");
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != kEntryHead) {
            ++*stray;
            continue;
        }
        LogEntry e;
        if (i + 1 < lines.size() && lines[i + 1].starts_with("SMS: FROM=")) {
            // 10 is the length of "SMS: FROM=". In "+549115550001 [26/01/01,00:00:05-12]" the " ["
            // is at 13 of 36 characters, so the stamp starts at 15 and is 36 - 13 - 3 = 20 long,
            // without the brackets. Where the bracket is not closed the stamp stays empty, and the
            // comparison in verify() fails.
            std::string_view from = lines[i + 1].substr(10);
            const std::size_t open = from.find(" [");
            e.sender = std::string(from.substr(0, open));
            if (open != std::string_view::npos && from.ends_with(']'))
                e.stamp = std::string(from.substr(open + 2, from.size() - open - 3));
            ++i;
        }
        // Starts after the last header line and leaves i on the foot, which the outer loop then
        // steps over.
        for (++i; i < lines.size() && lines[i] != kEntryFoot; ++i) {
            if (!e.body.empty()) e.body += "\r\n";
            e.body += lines[i];
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Returns the serial, or -1 when the body lacks the tag. atoi stops at the first character that is
// no digit, so a 37 followed by " alarma" gives 37. A tag without a number gives 0, which is never
// a serial because they start at 1.
int tagOf(std::string_view body) {
    if (!body.starts_with(kTag)) return -1;
    return std::atoi(std::string(body.substr(kTag.size(), 12)).c_str());
}

// Counts occurrences that do not overlap. `what` must not be empty: the search moves on by its
// length and would otherwise stay in place for ever.
long countOf(std::string_view text, std::string_view what) {
    long n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Takes the place of the message boxes, so that no box waits for an answer in a run without an
// operator. The counts and the last text go into the summary.
struct CountingDialogs : quorvin::DialogService {
    int messages = 0;
    int errors = 0;
    QString last;
    void showMessage(QWidget*, const QString& text) override {
        ++messages;
        last = text;
    }
    void showError(QWidget*, const QString& text) override {
        ++errors;
        last = text;
    }
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return std::nullopt; }
};

// Memory figures are in kB and logBytes is in bytes. One is taken after warm-up and one at the
// end, and finish() reports the difference.
struct Snapshot {
    double atSeconds = 0;
    long rss = 0;
    long trimmedRss = 0;  // when asked for, taken after the others
    long heap = 0;
    long logBytes = 0;
    int viewLines = 0;
    long memo1Chars = 0;
};

// The run is a set of timer chains on the application's event loop: inject(), fill() and the fault
// steps each schedule their successor, all in one thread, so the members need no locks. Call
// start(), then the event loop, then finish(). stop() ends the chains, and drain() leaves the loop
// once the log has caught up or its time is over.
class Soak : public QObject {
public:
    // Arrivals, fillers and faults draw from generators of their own, so a further draw in one
    // chain does not shift the values of the others.
    Soak(const Options& options, const QString& root)
        : options_(options),
          root_(root),
          linkPath_((root + "/modem").toStdString()),
          messageRng_(seeded({options.seed, 1u})),
          fillerRng_(seeded({options.seed, 2u})),
          faultRng_(seeded({options.seed, 3u})) {}

    bool start();
    int finish();

    // What the file holds compared with what was sent.
    struct Verdict {
        std::size_t logged = 0;
        int missing = 0;
        int duplicated = 0;
        int corrupted = 0;
        int unknown = 0;
        int outOfOrder = 0;
        int stray = 0;
        std::vector<std::string> notes;
        // `logged` is compared too, so a surplus entry fails the run whatever its kind. Stray
        // lines are reported in the summary but do not enter into the result.
        bool exact(std::size_t sent) const {
            return missing == 0 && duplicated == 0 && corrupted == 0 && unknown == 0 && outOfOrder == 0 &&
                   logged == sent;
        }
    };

private:
    // One fault at a time: nextFault() is called again only when the last one is over. HungUp
    // lasts until repick() finds the port connected, not just until the new modem is there.
    enum class Fault { None, Silent, HungUp };
    struct Arrival {
        int serial;
        int index;
        int atMs;
    };
    // `what` points at a string literal, so nothing has to be freed.
    struct Event {
        int atMs;
        const char* what;
    };

    // Milliseconds in an int reach about 24.8 days, which bounds the length of a run.
    int nowMs() const { return static_cast<int>(clock_.elapsed()); }
    // Random gaps with the given mean, as between independent events, raised to minMs where
    // shorter: with a minimum of 300, a draw of 0.1 s gives 300 and one of 7.25 s gives 7250.
    int exponentialMs(std::mt19937& rng, double meanSeconds, int minMs) {
        const double s = std::exponential_distribution<double>(1.0 / meanSeconds)(rng);
        return std::max(minMs, static_cast<int>(s * 1000));
    }
    // `this` is the timer's context object, so a step still pending when the Soak is destroyed is
    // dropped and not run on a dead object.
    void later(int ms, void (Soak::*step)()) {
        QTimer::singleShot(ms, this, [this, step] { (this->*step)(); });
    }

    void newModem();
    void harvest(modemsim::SimModem& sim);
    void harvestIfIdle();
    void inject();
    void fill();
    void nextFault();
    void startFault();
    void endSilence();
    void repick();
    void warmedUp();
    void progress();
    void stop();
    void drain();
    // Counts heads in the log held in memory, which is enough for progress and for drain(). It
    // cannot tell a duplicate from a new message; verify() does that from the file.
    long loggedSoFar() const { return countOf(form_->station().smsLog().text(), kEntryHead); }
    Snapshot snapshot(bool trim) const;
    Verdict verify() const;

    Options options_;
    QString root_;
    std::string linkPath_;
    std::mt19937 messageRng_;
    std::mt19937 fillerRng_;
    std::mt19937 faultRng_;
    QElapsedTimer clock_;
    CountingDialogs dialogs_;
    // Members are destroyed in reverse order, so the window goes before the modem it talks to and
    // before dialogs_.
    std::unique_ptr<modemsim::SimModem> sim_;
    std::unique_ptr<TMainForm> form_;

    bool stopping_ = false;
    int drainStartMs_ = 0;
    Fault fault_ = Fault::None;
    int nextSerial_ = 1;
    std::vector<Arrival> accepted_;
    std::vector<Event> events_;
    long ticks_ = 0;
    long cycles_ = 0;  // "ATE0" link checks the modem received
    long commands_ = 0;
    long purgesStarted_ = 0;
    long purgesCompleted_ = 0;
    long refused_ = 0;
    long fillers_ = 0;
    long silences_ = 0;
    long hangUps_ = 0;
    long repicks_ = 0;
    long repicksFailed_ = 0;
    double cpuAtStart_ = 0;
    Snapshot warm_;
    Snapshot end_;
    bool warmTaken_ = false;
};

void Soak::newModem() {
    // Each new modem needs its capacity set again, as the setting belongs to the object that was
    // replaced.
    sim_ = std::make_unique<modemsim::SimModem>();
    sim_->setCapacity(kCapacity);
}

bool Soak::start() {
    // The order matters: the dialog service comes first so that errors during start-up are
    // counted, and the link and the port settings must be in place before formCreate(), after
    // which the port has to be connected.
    QDir().mkpath(root_ + "/prog");
    quorvin::setDialogService(&dialogs_);
    newModem();
    if (!sim_->linkAt(linkPath_)) return false;
    quorvin::appRegWriteValue("PORTS", "COM1", linkPath_.c_str(), static_cast<uint32_t>(linkPath_.size() + 1),
                              quorvin::REG_SZ);
    quorvin::appRegWriteDword("COMM", "Port", 0);

    form_ = std::make_unique<TMainForm>(nullptr, root_ + "/prog/quorvin");
    quorvin::guarded(form_.get(), [this] { form_->formCreate(); });
    if (!form_->station().port().connected()) return false;
    // Count the supervision ticks without changing what they do.
    auto tick = form_->station().tickTimer().onTimer;
    // The wrapper calls the handler saved above. Reading onTimer inside the lambda instead would
    // call the wrapper itself without end.
    form_->station().tickTimer().onTimer = [this, tick] {
        ++ticks_;
        tick();
    };
    form_->show();

    // The clock and the CPU figure start here, so building the window is not part of the summary's
    // CPU share.
    clock_.start();
    cpuAtStart_ = cpuSeconds();
    later(exponentialMs(messageRng_, 5, 300), &Soak::inject);
    later(exponentialMs(fillerRng_, 15, 1000), &Soak::fill);
    nextFault();
    auto* harvester = new QTimer(this);
    connect(harvester, &QTimer::timeout, this, [this] { harvestIfIdle(); });
    harvester->start(5000);
    auto* reporter = new QTimer(this);
    connect(reporter, &QTimer::timeout, this, [this] { progress(); });
    reporter->start(options_.progressSeconds * 1000);
    const int runMs = static_cast<int>(options_.minutes * 60000);
    // The baseline is taken at half the run at the latest: with --minutes 1 the default 120 s
    // becomes 30 s. It therefore comes before stop(), and a short run still has two snapshots to
    // compare.
    later(std::min(options_.warmupSeconds * 1000, runMs / 2), &Soak::warmedUp);
    later(runMs, &Soak::stop);
    return true;
}

// Counts and forgets what the modem received, so its logs stay small.
void Soak::harvest(modemsim::SimModem& sim) {
    const auto commands = sim.commands();
    sim.clearLog();
    for (const auto& c : commands) {
        ++commands_;
        // A purge is counted at its first and at its last delete command, so the difference
        // between the two counters shows purges that were cut short, by a fault for example.
        if (c == "ATE0")
            ++cycles_;
        else if (c == "AT+CMGD=1")
            ++purgesStarted_;
        else if (c == "AT+CMGD=50")
            ++purgesCompleted_;
    }
}

// Only between exchanges: nothing is then on its way to the modem, so no
// command lands between reading the log and clearing it.
void Soak::harvestIfIdle() {
    if (!form_->station().channel().commandInFlight()) harvest(*sim_);
}

void Soak::inject() {
    if (stopping_) return;
    // A serial is used up even when the storage is full and the message is refused, so accepted
    // serials may have gaps. verify() looks only for those in accepted_. Arrivals go on during
    // silences and hang-ups.
    const int serial = nextSerial_++;
    const Message m = makeMessage(options_.seed, serial);
    const int index = sim_->receiveMessage(m.sender, m.stamp, m.body);
    if (index < 0)
        ++refused_;
    else
        accepted_.push_back({serial, index, nowMs()});
    later(exponentialMs(messageRng_, 5, 300), &Soak::inject);
}

// Read messages take storage without being logged, so purges come sooner.
void Soak::fill() {
    if (stopping_) return;
    const int count = std::uniform_int_distribution<int>(1, 3)(fillerRng_);
    for (int i = 0; i < count && static_cast<int>(sim_->messages().size()) < kCapacity - 8; ++i) {
        const int n = ++fillers_;
        // The body has no tag, so a filler that did reach the log would be counted as foreign by
        // verify().
        sim_->addMessage("REC READ", "+5491100000" + std::to_string(n % 100), "26/01/01,00:00:00-12",
                         "LEIDO " + std::to_string(n));
    }
    later(exponentialMs(fillerRng_, 15, 1000), &Soak::fill);
}

void Soak::nextFault() {
    if (stopping_) return;
    // With the default of 30 s the gap is 30 s plus a random part of 60 s on average, about 90 s
    // from the end of one fault to the start of the next.
    later(options_.faultGapSeconds * 1000 + exponentialMs(faultRng_, 2.0 * options_.faultGapSeconds, 0),
          &Soak::startFault);
}

void Soak::startFault() {
    if (stopping_) return;
    if (std::bernoulli_distribution(0.5)(faultRng_)) {
        fault_ = Fault::Silent;
        ++silences_;
        events_.push_back({nowMs(), "silence"});
        sim_->setSilent(true);
        later(std::uniform_int_distribution<int>(2000, 6000)(faultRng_), &Soak::endSilence);
        return;
    }
    // The line drops: the modem keeps its stored messages (a new modem
    // holding the same messages stands in for it), and the port is picked
    // again a few seconds later.
    fault_ = Fault::HungUp;
    ++hangUps_;
    events_.push_back({nowMs(), "hang-up"});
    // Taken before the modem is destroyed, since the new one is filled from this list.
    const auto stored = sim_->messages();
    sim_->hangUp();
    // The last chance to count what this modem received: its log goes with it.
    harvest(*sim_);
    // The old modem goes first: the new pseudo-terminal may get the same
    // name, and the old one removes a link that points at its name.
    sim_.reset();
    newModem();
    // Messages go back in their old order but without a slot number, so the index kept in
    // accepted_ means the slot at arrival.
    for (const auto& m : stored) sim_->addMessage(m.status, m.sender, m.stamp, m.body);
    // The link keeps its path, so the port setting stored in start() leads to the new modem.
    sim_->linkAt(linkPath_);
    later(std::uniform_int_distribution<int>(2000, 5000)(faultRng_), &Soak::repick);
}

void Soak::endSilence() {
    // stop() may have ended the silence already while the timer set in startFault() was still
    // pending; that late call then does nothing.
    if (fault_ != Fault::Silent) return;
    sim_->setSilent(false);
    fault_ = Fault::None;
    events_.push_back({nowMs(), "silence over"});
    nextFault();
}

// What the combo box's activated handler does.
void Soak::repick() {
    // Guards against the second of two calls, as stop() calls this while a timed one may be
    // pending. A failed attempt is repeated every second, also after stop(), and drain() waits for
    // it.
    if (fault_ != Fault::HungUp) return;
    quorvin::guarded(form_.get(), [this] { form_->comComboBox1Change(); });
    ++repicks_;
    if (!form_->station().port().connected()) {
        ++repicksFailed_;
        later(1000, &Soak::repick);
        return;
    }
    fault_ = Fault::None;
    events_.push_back({nowMs(), "port picked"});
    nextFault();
}

Snapshot Soak::snapshot(bool trim) const {
    Snapshot s;
    s.atSeconds = nowMs() / 1000.0;
    s.rss = rssKb();
    s.heap = heapInUseKb();
    s.logBytes = static_cast<long>(form_->station().smsLog().text().size());
    s.viewLines = form_->Memo2->lineCount();
    s.memo1Chars = form_->Memo1->document()->characterCount();
    // Trimming changes the resident size, so it must follow the plain readings above.
    if (trim) s.trimmedRss = trimmedRssKb();
    return s;
}

void Soak::warmedUp() {
    // The baseline for the growth figures, taken once start-up's one-time allocations are in
    // place.
    warm_ = snapshot(true);
    warmTaken_ = true;
    std::printf(
        "[%7.1f s] warm-up: RSS %ld kB (%ld kB trimmed), heap in use %ld kB, log %ld bytes, Memo2 %d lines, "
        "Memo1 %ld chars\n",
        warm_.atSeconds, warm_.rss, warm_.trimmedRss, warm_.heap, warm_.logBytes, warm_.viewLines,
        warm_.memo1Chars);
    // Output to a file or pipe is buffered in blocks; without the flush, progress of a long run
    // would show up late.
    std::fflush(stdout);
}

void Soak::progress() {
    // Untrimmed, so that the regular reports do not alter the memory behaviour being measured.
    const Snapshot s = snapshot(false);
    std::printf(
        "[%7.1f s] ticks %ld, cycles %ld, injected %zu (refused %ld), logged %ld, purges %ld (%ld to the "
        "end), "
        "silences %ld, hang-ups %ld, RSS %ld kB, heap %ld kB, log %ld bytes, errors shown %d\n",
        s.atSeconds, ticks_, cycles_, accepted_.size(), refused_, loggedSoFar(), purgesStarted_,
        purgesCompleted_, silences_, hangUps_, s.rss, s.heap, s.logBytes, dialogs_.errors);
    std::fflush(stdout);
}

// No more arrivals or faults; the line comes back and what was accepted is
// given time to reach the log.
void Soak::stop() {
    // Set first, because endSilence() and repick() call nextFault(), which would otherwise
    // schedule another fault.
    stopping_ = true;
    if (fault_ == Fault::Silent) endSilence();
    if (fault_ == Fault::HungUp) repick();
    drainStartMs_ = nowMs();
    drain();
}

void Soak::drain() {
    // Looks again every 250 ms until as many entries are logged as were accepted and no fault is
    // left, for 30 s at most. Whatever is still absent then is reported as missing by verify().
    const bool allLogged = loggedSoFar() >= static_cast<long>(accepted_.size());
    if ((!allLogged || fault_ != Fault::None) && nowMs() - drainStartMs_ < 30000) {
        later(250, &Soak::drain);
        return;
    }
    // Taken before finish() runs its check, whose copies of the log would raise the figures.
    end_ = snapshot(true);
    QCoreApplication::quit();
}

Soak::Verdict Soak::verify() const {
    // The file, not the window's copy, is what counts.
    std::string text;
    {
        // The bytes are compared as they are, with no text decoding, since the bodies are
        // Windows-1252. A file that cannot be opened leaves the text empty, and every accepted
        // message counts as missing.
        QFile file(form_->station().logPath());
        if (file.open(QIODevice::ReadOnly)) text = file.readAll().toStdString();
    }
    int stray = 0;
    const auto entries = parseLog(text, &stray);
    std::map<int, int> seen;
    std::map<int, const Arrival*> bySerial;
    for (const auto& a : accepted_) bySerial[a.serial] = &a;
    int lastTag = 0;
    Verdict v;
    v.logged = entries.size();
    v.stray = stray;
    auto& notes = v.notes;
    for (const auto& e : entries) {
        const int tag = tagOf(e.body);
        if (tag < 0 || !bySerial.count(tag)) {
            ++v.unknown;
            // At most 20 notes are kept so that a bad run stays readable; the counters go on.
            if (notes.size() < 20) notes.push_back("entry not injected: " + e.body.substr(0, 60));
            continue;
        }
        ++seen[tag];
        const Message m = makeMessage(options_.seed, tag);
        if (m.sender != e.sender || m.stamp != e.stamp || m.body != e.body) {
            ++v.corrupted;
            if (notes.size() < 20)
                notes.push_back("message " + std::to_string(tag) + " differs from what was sent");
        }
        // Compared with the highest serial so far: in 1, 2, 4, 3, 5 only the 3 counts. A copy
        // directly after its original is a duplicate but not out of order.
        if (tag < lastTag) {
            ++v.outOfOrder;
            if (notes.size() < 20)
                notes.push_back("message " + std::to_string(tag) + " logged after " +
                                std::to_string(lastTag));
        }
        lastTag = std::max(lastTag, tag);
    }
    for (const auto& a : accepted_) {
        // Counts messages, not copies: one logged three times adds 1 to `duplicated`, and its note
        // gives the 3.
        const int n = seen.count(a.serial) ? seen[a.serial] : 0;
        if (n == 1) continue;
        (n == 0 ? v.missing : v.duplicated)++;
        if (notes.size() >= 20) continue;
        // Where it went: the storage slot and the faults around its arrival.
        std::string note = "message " + std::to_string(a.serial) + (n == 0 ? " missing" : " logged ") +
                           (n == 0 ? "" : std::to_string(n) + " times") + ", arrived at " +
                           std::to_string(a.atMs / 1000.0) + " s in slot " + std::to_string(a.index);
        // Adds the faults that began or ended within 10 s before or after the arrival.
        for (const auto& ev : events_)
            if (ev.atMs > a.atMs - 10000 && ev.atMs < a.atMs + 10000)
                note += std::string("; ") + ev.what + " at " + std::to_string(ev.atMs / 1000.0) + " s";
        notes.push_back(note);
    }

    return v;
}

int Soak::finish() {
    const double wallSeconds = clock_.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuAtStart_;
    if (!form_->station().channel().commandInFlight()) harvest(*sim_);
    // Checked first; the copies the check makes are gone before memory is measured again.
    const Verdict v = verify();

    // What the received messages hold: the file has been read, so the log
    // and its view are emptied (as "Borrar SMS" does) and the rest measured.
    quorvin::guarded(form_.get(), [this] { form_->bClrSmsClick(); });
    const long rssWithoutLog = trimmedRssKb();
    const long heapWithoutLog = heapInUseKb();
    // The capacity, not the size: an emptied string may keep its buffer, and this tells how much
    // of the remaining memory that explains.
    const long logBufferKb = static_cast<long>(form_->station().smsLog().text().capacity() / 1024);

    std::printf("\n=== soak summary (seed %u, %.1f min run, %.1f s wall) ===\n", options_.seed,
                options_.minutes, wallSeconds);
    std::printf("supervision ticks:          %ld\n", ticks_);
    std::printf("cycles (ATE0 received):     %ld  (%ld commands in all)\n", cycles_, commands_);
    std::printf("messages injected:          %zu  (%ld more refused with storage full)\n", accepted_.size(),
                refused_);
    std::printf(
        "messages logged:            %zu  (missing %d, duplicated %d, altered %d, foreign %d, "
        "out of order %d, stray lines %d)\n",
        v.logged, v.missing, v.duplicated, v.corrupted, v.unknown, v.outOfOrder, v.stray);
    std::printf("read messages added:        %ld\n", fillers_);
    std::printf("purges:                     %ld started (AT+CMGD=1), %ld ran to AT+CMGD=50\n",
                purgesStarted_, purgesCompleted_);
    std::printf("silences:                   %ld\n", silences_);
    std::printf("hang-ups:                   %ld  (port picked %ld times, %ld of them too early)\n", hangUps_,
                repicks_, repicksFailed_);
    std::printf("error boxes:                %d%s%s\n", dialogs_.errors + dialogs_.messages,
                dialogs_.last.isEmpty() ? "" : ", last: ", dialogs_.last.toLocal8Bit().constData());
    std::printf("CPU:                        %.1f s (%.2f%% of the wall time)\n", cpu,
                100 * cpu / wallSeconds);
    if (warmTaken_) {
        // The log is expected to grow, so its share is taken off: if RSS grows by 900 kB while the
        // log goes from 51200 to 256000 bytes (200 kB), 700 kB are left to explain.
        const long rssGrowth = end_.rss - warm_.rss;
        const long logGrowthKb = (end_.logBytes - warm_.logBytes) / 1024;
        const long trimmedGrowth = end_.trimmedRss - warm_.trimmedRss;
        std::printf("RSS:                        %ld kB after warm-up (%.0f s), %ld kB at the end: %+ld kB\n",
                    warm_.rss, warm_.atSeconds, end_.rss, rssGrowth);
        std::printf("RSS, heap trimmed:          %ld kB after warm-up, %ld kB at the end: %+ld kB\n",
                    warm_.trimmedRss, end_.trimmedRss, trimmedGrowth);
        std::printf("log text:                   %ld -> %ld bytes (%+ld kB)\n", warm_.logBytes, end_.logBytes,
                    logGrowthKb);
        std::printf("RSS growth less log text:   %+ld kB (%+ld kB trimmed)\n", rssGrowth - logGrowthKb,
                    trimmedGrowth - logGrowthKb);
        std::printf("view (Memo2):               %d -> %d lines\n", warm_.viewLines, end_.viewLines);
        std::printf("traffic log (Memo1):        %ld -> %ld chars\n", warm_.memo1Chars, end_.memo1Chars);
        std::printf("heap in use:                %ld kB after warm-up, %ld kB at the end: %+ld kB\n",
                    warm_.heap, end_.heap, end_.heap - warm_.heap);
        std::printf(
            "log and view emptied:       RSS %ld kB trimmed (%+ld kB on warm-up), heap %ld kB (%+ld kB on "
            "warm-up); the emptied log keeps a %ld kB buffer\n",
            rssWithoutLog, rssWithoutLog - warm_.trimmedRss, heapWithoutLog, heapWithoutLog - warm_.heap,
            logBufferKb);
    }
    for (const auto& n : v.notes) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);

    const bool exact = v.exact(accepted_.size());
    // The window closes while the modem and the dialog service still exist. The service is unset
    // last, before dialogs_ goes with this object.
    form_.reset();
    sim_.reset();
    quorvin::setDialogService(nullptr);
    // Only the comparison of the log decides the exit code; the memory figures are printed for the
    // reader to judge.
    return exact ? 0 : 1;
}

}  // namespace

// Exit codes: 0 when the log matches what was sent, 1 when it does not, 2 when the run could not
// start.
int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--seed N] [--minutes M] [--warmup-seconds S] [--progress-seconds S]\n"
                     "       [--fault-gap-seconds S]\n",
                     argv[0]);
        return 2;
    }
    // Must be set before the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    QDir().mkpath(dir.path() + "/config");
    QDir().mkpath(dir.path() + "/runtime");
    // A runtime directory has to be accessible to its owner alone; Qt complains about wider
    // permissions.
    QFile::setPermissions(dir.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvin");
    registerBundledFonts();
    QApplication::setFont(uiFont());

    std::printf("soak: seed %u, %.1f minutes, warm-up %d s, progress every %d s\n", options.seed,
                options.minutes, options.warmupSeconds, options.progressSeconds);
    std::fflush(stdout);
    // Declared after the directory and the application, so it is destroyed first: widgets must not
    // outlive the QApplication, and the modem link lies inside the directory.
    Soak soak(options, dir.path());
    if (!soak.start()) {
        std::fprintf(stderr, "the window did not open the simulated modem\n");
        return 2;
    }
    QApplication::exec();
    return soak.finish();
}
