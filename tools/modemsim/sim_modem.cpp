/*
 * Puts a ModemEngine behind a pseudo-terminal, served by one thread. run polls the master side and
 * a wake pipe: bytes read are fed to the engine, its outputs wait in queue_ for their due time,
 * and writeToTerminal sends them. Callers change the engine or the queue under mutex_, then write
 * to the pipe if the thread must look again. hangUp ends the thread and closes the terminal but
 * keeps the engine and the pipe, so plugIn can open a new terminal and start another thread.
 */
#include "tools/modemsim/sim_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>

namespace modemsim {

namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Resets the descriptor to -1, so a second call on the same variable does nothing.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

SimModem::SimModem() {
    int wakePipe[2];
    // Non-blocking at both ends: wake must not stall on a full pipe, and the drain loop in run
    // ends when the pipe is empty.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("pipe2");
    wakeRead_ = wakePipe[0];
    wakeWrite_ = wakePipe[1];
    try {
        openTerminal();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the pipe has to be
        // closed here.
        closeQuietly(wakeRead_);
        closeQuietly(wakeWrite_);
        throw;
    }
    // Started last, because run uses the terminal and the pipe from its first round.
    thread_ = std::thread(&SimModem::run, this);
}

void SimModem::openTerminal() {
    // Raw from the first byte: a cooked line discipline would echo on its own
    // and turn CR into LF before either side read anything.
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) throwErrno("openpty");
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::tcsetattr(master_, TCSANOW, &raw);
    std::array<char, PATH_MAX> name{};
    if (::ttyname_r(slave_, name.data(), name.size()) != 0) {
        const int saved = errno;
        closeQuietly(master_);
        closeQuietly(slave_);
        errno = saved;
        throwErrno("ttyname_r");
    }
    devicePath_ = name.data();
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Exclusive mode belongs to one terminal, so each new one has to be given it again.
    if (exclusive_) ::ioctl(slave_, TIOCEXCL);
}

SimModem::~SimModem() {
    // The thread polls wakeRead_, so it must be joined before the pipe is closed. After an earlier
    // hangUp this returns at once.
    hangUp();
    closeQuietly(wakeRead_);
    closeQuietly(wakeWrite_);
}

bool SimModem::linkAt(const std::string& symlinkPath) {
    std::lock_guard lock(mutex_);
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is replaced too. Anything
    // other than a symbolic link is left in place and the call fails.
    if (::lstat(symlinkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return false;
        ::unlink(symlinkPath.c_str());
    }
    if (::symlink(devicePath_.c_str(), symlinkPath.c_str()) != 0) return false;
    // The previous link goes only once the new one exists, so a failed symlink leaves a link at
    // another path usable.
    if (!link_.empty() && link_ != symlinkPath) ::unlink(link_.c_str());
    link_ = symlinkPath;
    return true;
}

void SimModem::setEcho(bool on) {
    std::lock_guard lock(mutex_);
    engine_.setEcho(on);
}

bool SimModem::echo() const {
    std::lock_guard lock(mutex_);
    return engine_.echo();
}

bool SimModem::inTextEntry() const {
    std::lock_guard lock(mutex_);
    return engine_.inTextEntry();
}

void SimModem::setTextMode(bool on) {
    std::lock_guard lock(mutex_);
    engine_.setTextMode(on);
}

void SimModem::setSignal(int rssi) {
    std::lock_guard lock(mutex_);
    engine_.setSignal(rssi);
}

void SimModem::setSim(ModemEngine::Sim sim) {
    std::lock_guard lock(mutex_);
    engine_.setSim(sim);
}

void SimModem::setRegistration(int stat) {
    std::lock_guard lock(mutex_);
    engine_.setRegistration(stat);
}

void SimModem::setCapacity(int entries) {
    std::lock_guard lock(mutex_);
    engine_.setCapacity(entries);
}

void SimModem::setAnnouncing(bool on) {
    std::lock_guard lock(mutex_);
    engine_.setAnnouncesNewMessages(on);
}

int SimModem::addMessage(const std::string& status, const std::string& sender, const std::string& stamp,
                         const std::string& body) {
    std::lock_guard lock(mutex_);
    return engine_.addMessage(status, sender, stamp, body);
}

int SimModem::addDelivery(const std::string& status, const DeliverSpec& spec) {
    std::lock_guard lock(mutex_);
    return engine_.addDelivery(status, spec);
}

int SimModem::receiveMessage(const std::string& sender, const std::string& stamp, const std::string& body) {
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        index = engine_.addMessage("REC UNREAD", sender, stamp, body);
        if (index < 0) return index;
        // Queued under the same lock as the store, so no other caller gets between a message and
        // its announcement.
        announce(index);
    }
    wake();
    return index;
}

void SimModem::setNextReference(int reference) {
    std::lock_guard lock(mutex_);
    unicodeReference_ = reference;
}

// Splits by UTF-16 units: 70 stay whole, 71 become parts of 67 and 4. All parts are stored under
// one lock, so they are not interleaved with other arrivals.
int SimModem::receiveUnicodeMessage(const std::string& sender, const std::string& stamp,
                                    const QString& text) {
    constexpr qsizetype kWhole = 70;
    constexpr qsizetype kPart = 67;
    std::vector<QString> parts;
    if (text.size() <= kWhole) {
        parts.push_back(text);
    } else {
        for (qsizetype at = 0; at < text.size();) {
            // If unit 67 is the first half of a surrogate pair, this part takes 66 units and the
            // pair opens the next one.
            qsizetype size = std::min(kPart, text.size() - at);
            // A surrogate pair stays in one part.
            if (at + size < text.size() && text[at + size - 1].isHighSurrogate()) --size;
            parts.push_back(text.mid(at, size));
            at += size;
        }
    }
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        // Reduced on use, so 255 is followed by 0. A text that fits one part uses up a number as
        // well, although it carries none.
        const int reference = unicodeReference_++ % 256;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            DeliverSpec spec{sender, stamp, parts[i], true, std::nullopt};
            if (parts.size() > 1)
                spec.part =
                    DeliverPart{reference, static_cast<int>(parts.size()), static_cast<int>(i) + 1, false};
            index = engine_.addDelivery("REC UNREAD", spec);
            // Parts stored before storage ran out stay and have been announced, which is why wake
            // still follows the loop.
            if (index < 0) break;
            announce(index);
        }
    }
    wake();
    return index;
}

int SimModem::receiveConcatenatedMessage(const std::string& sender, const std::string& stamp,
                                         const QString& text) {
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        // Counts apart from unicodeReference_ and starts at 128 rather than 0, so the first long
        // texts of the two kinds carry different references.
        const int reference = concatReference_++ % 256;
        for (const DeliverSpec& spec : concatenatedSpecs(sender, stamp, text, reference)) {
            index = engine_.addDelivery("REC UNREAD", spec);
            if (index < 0) break;
            announce(index);
        }
    }
    wake();
    return index;
}

void SimModem::setSubmissionListener(std::function<void(const Submission&)> listener) {
    std::lock_guard lock(mutex_);
    // An empty function turns the calls off; readFromTerminal tests for that before it copies
    // anything.
    submissionListener_ = std::move(listener);
}

std::vector<StoredMessage> SimModem::messages() const {
    std::lock_guard lock(mutex_);
    return engine_.messages();
}

std::vector<Submission> SimModem::submitted() const {
    std::lock_guard lock(mutex_);
    return engine_.submitted();
}

void SimModem::setSilent(bool on) {
    std::lock_guard lock(mutex_);
    engine_.setSilent(on);
}

// Applies to replies queued from now on. Those already in queue_ keep their due time, so the
// thread need not be woken.
void SimModem::setDelayMs(int ms) {
    std::lock_guard lock(mutex_);
    delayMs_ = ms;
}

void SimModem::overrideReply(std::string_view command, Reply reply, Match match) {
    std::lock_guard lock(mutex_);
    engine_.overrideReply(command, std::move(reply), match);
}

void SimModem::clearOverrides() {
    std::lock_guard lock(mutex_);
    engine_.clearOverrides();
}

void SimModem::setQuirks(const Quirks& quirks) {
    std::lock_guard lock(mutex_);
    engine_.setQuirks(quirks);
}

void SimModem::setReportPlan(std::optional<ReportPlan> plan) {
    std::lock_guard lock(mutex_);
    engine_.setReportPlan(plan);
}

void SimModem::setUnknownReply(Reply reply) {
    std::lock_guard lock(mutex_);
    engine_.setUnknownReply(std::move(reply));
}

void SimModem::setSplitBytes(bool on, int gapMs) {
    {
        std::lock_guard lock(mutex_);
        splitBytes_ = on;
        gapMs_ = gapMs;
    }
    // poll may be sleeping until the next single byte is due; with splitting turned off the rest
    // of the piece is due at once.
    wake();
}

void SimModem::injectLine(const std::string& line) { injectRaw(framedLine(line)); }

void SimModem::injectRaw(const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        enqueueNow(bytes);
    }
    wake();
}

void SimModem::plugIn() {
    std::lock_guard lock(mutex_);
    // Past this check the old thread has been joined by hangUp. Assigning to thread_ while it was
    // still joinable would end the program.
    if (!dead_) return;
    // If this throws, dead_ is still true and plugIn can be called again.
    openTerminal();
    // Output meant for the old terminal, including a half-written piece, must not appear on the
    // new one.
    queue_.clear();
    current_ = {};
    // As after a power cycle: echo on and PDU mode.
    engine_.setEcho(true);
    engine_.setTextMode(false);
    stop_ = false;
    dead_ = false;
    if (!link_.empty()) {
        struct stat st {};
        // The link is remade if the path is free or holds a symbolic link; a file of another kind
        // put there meanwhile is kept.
        if (::lstat(link_.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            ::unlink(link_.c_str());
            [[maybe_unused]] const int linked = ::symlink(devicePath_.c_str(), link_.c_str());
        }
    }
    // The new thread waits for mutex_ in its first round, so it sees the state only after plugIn
    // has returned.
    thread_ = std::thread(&SimModem::run, this);
}

bool SimModem::pluggedIn() const {
    std::lock_guard lock(mutex_);
    return !dead_;
}

void SimModem::setExclusive(bool on) {
    std::lock_guard lock(mutex_);
    exclusive_ = on;
    // While unplugged there is no terminal to change; the flag is kept and openTerminal applies
    // it.
    if (slave_ >= 0) ::ioctl(slave_, on ? TIOCEXCL : TIOCNXCL);
}

void SimModem::hangUp() {
    {
        std::lock_guard lock(mutex_);
        if (dead_) return;
        stop_ = true;
    }
    wake();
    // Joined without mutex_, which run takes in each round; holding it here would deadlock. If run
    // has already returned by itself, the join completes at once.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    // The link goes with the device, as udev removes the by-id link of an
    // unplugged modem. Only while the descriptors are open is the
    // pseudo-terminal number ours: once closed, a new modem may get it, and
    // its link would name the same path.
    if (!link_.empty()) {
        // Leave the path alone if someone else has put something there meanwhile.
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(link_.c_str(), target.data(), target.size() - 1);
        // readlink adds no terminating zero, so the length delimits the target. link_ itself is
        // kept for plugIn.
        if (length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == devicePath_) {
            ::unlink(link_.c_str());
        }
    }
    closeQuietly(master_);
    closeQuietly(slave_);
    dead_ = true;
    // Lets waitUntilFlushed return now instead of running into its timeout.
    changed_.notify_all();
}

std::vector<std::string> SimModem::commands() const {
    std::lock_guard lock(mutex_);
    return engine_.commands();
}

std::string SimModem::receivedBytes() const {
    std::lock_guard lock(mutex_);
    return engine_.receivedBytes();
}

bool SimModem::hasCommand(std::string_view command) const {
    std::lock_guard lock(mutex_);
    const auto& received = engine_.commands();
    return std::find(received.begin(), received.end(), command) != received.end();
}

bool SimModem::waitForCommand(std::string_view command, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so a command received earlier succeeds at
    // once. Waiting releases mutex_, which readFromTerminal needs to feed the engine.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto& received = engine_.commands();
        return std::find(received.begin(), received.end(), command) != received.end();
    });
}

bool SimModem::waitUntilFlushed(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // Replies still held back by a delay count as unwritten. An unplugged modem ends the wait with
    // true, as nothing takes from the queue then.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return dead_ || (queue_.empty() && current_.bytes.empty()); });
}

void SimModem::clearLog() {
    std::lock_guard lock(mutex_);
    engine_.clearLog();
}

void SimModem::enqueue(std::vector<Output> outputs) {
    const Clock::time_point now = Clock::now();
    for (Output& output : outputs) {
        // With delayMs_ 100 and a hold of 50, a reply is due after 150 ms, and output that is not
        // a reply after 50.
        const int holdMs = (output.reply ? delayMs_ : 0) + output.holdMs;
        const Clock::time_point due = now + std::chrono::milliseconds(holdMs);
        // The sequence number keeps pieces with the same due time apart and in the order they were
        // queued; a piece due earlier overtakes the others.
        queue_.emplace(std::make_pair(due, sequence_++), std::move(output.bytes));
    }
}

void SimModem::announce(int index) {
    // Goes through enqueueNow, so delayMs_ does not hold it back. Index 3 gives +CMTI: "SM",3.
    if (engine_.announcesNewMessages()) enqueueNow(framedLine("+CMTI: \"SM\"," + std::to_string(index)));
}

void SimModem::enqueueNow(std::string bytes) {
    // An empty current_.bytes means that no piece is in progress, so an empty piece has no place
    // in the queue.
    if (bytes.empty()) return;
    queue_.emplace(std::make_pair(Clock::now(), sequence_++), std::move(bytes));
}

// Call it after changing what run looks at, since poll may be sleeping without a timeout.
void SimModem::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

bool SimModem::outputDue(Clock::time_point now) const {
    // A piece already begun goes before the queue, even if something there is due, so two pieces
    // never mix.
    if (!current_.bytes.empty()) return !splitBytes_ || now >= nextByteAt_;
    return !queue_.empty() && queue_.begin()->first.first <= now;
}

int SimModem::pollTimeoutMs() const {
    const Clock::time_point now = Clock::now();
    if (outputDue(now)) return -1;  // POLLOUT wakes us
    Clock::time_point next;
    if (!current_.bytes.empty()) {
        next = nextByteAt_;
    } else if (!queue_.empty()) {
        next = queue_.begin()->first.first;
    } else {
        return -1;
    }
    // Rounded up, since poll counts whole milliseconds: 2.3 ms left gives 3. Rounding down would
    // wake the loop early and make it spin through the last fraction.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
}

void SimModem::run() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // Asked for only when something is due. The terminal is nearly always writable, so
            // poll would otherwise return at once in every round.
            if (outputDue(Clock::now())) fds[0].events |= POLLOUT;
            timeoutMs = pollTimeoutMs();
        }
        // Polls without mutex_, so callers can work while the thread sleeps.
        if (::poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // Several wake-ups may have piled up; one round serves them all, and bytes left behind
            // would make the next poll return at once.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) readFromTerminal();
        // Called in each round, since it checks the due times itself; output the read has just
        // queued without delay leaves in this round.
        writeToTerminal();
        // The modem holds the terminal side open, so a hang-up here means the
        // descriptor itself is gone; there is nothing left to serve.
        if (fds[0].revents & POLLNVAL) return;
        // While input is still pending the loop goes on, so the last bytes are read before the
        // thread ends.
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) return;
    }
}

void SimModem::readFromTerminal() {
    char buffer[4096];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0) return;
    std::vector<Submission> taken;
    std::function<void(const Submission&)> listener;
    {
        std::lock_guard lock(mutex_);
        // The engine only reports its whole list, so submissions taken by this feed are those
        // beyond the old size.
        const std::size_t before = engine_.submitted().size();
        std::vector<Output> out;
        engine_.feed(std::string_view(buffer, static_cast<std::size_t>(count)), out);
        enqueue(std::move(out));
        changed_.notify_all();
        const auto& submitted = engine_.submitted();
        if (submissionListener_ && submitted.size() > before) {
            // Copied, as is the listener, because both are used after the lock is released; a
            // listener may then call the modem's locking methods.
            taken.assign(submitted.begin() + static_cast<std::ptrdiff_t>(before), submitted.end());
            listener = submissionListener_;
        }
    }
    for (const Submission& submission : taken) listener(submission);
}

void SimModem::writeToTerminal() {
    std::lock_guard lock(mutex_);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!outputDue(now)) return;
        if (current_.bytes.empty()) {
            auto first = queue_.begin();
            // Moved out of the queue before writing, so a partial write can resume at
            // current_.written when the terminal has room.
            current_ = {std::move(first->second), 0};
            queue_.erase(first);
        }
        const std::size_t remaining = current_.bytes.size() - current_.written;
        const std::size_t size = splitBytes_ ? 1 : remaining;
        const ssize_t written = ::write(master_, current_.bytes.data() + current_.written, size);
        if (written <= 0) return;  // the terminal's buffer is full: wait for POLLOUT
        current_.written += static_cast<std::size_t>(written);
        if (current_.written == current_.bytes.size()) {
            current_ = {};
            changed_.notify_all();
        }
        if (splitBytes_) nextByteAt_ = now + std::chrono::milliseconds(gapMs_);
    }
}

}  // namespace modemsim
