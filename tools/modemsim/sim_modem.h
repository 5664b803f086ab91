// A simulated GSM modem on a pseudo-terminal. The modem runs on its own thread,
// so it answers while the caller's thread is blocked (in a Qt event loop, for
// example). Open devicePath() like a serial port; the modem keeps a descriptor
// of that side open itself, so the port can be closed and opened again without
// the modem seeing a hang-up. It can be unplugged (hangUp) and plugged in
// again (plugIn), coming back on a new terminal behind the same link, as a
// USB modem comes back under its by-id name. Every public method is
// thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/modemsim/modem_engine.h"

namespace modemsim {

class SimModem {
public:
    // Opens the pseudo-terminal (both sides raw at once) and starts the modem.
    // Throws std::system_error when no pseudo-terminal can be had.
    SimModem();
    ~SimModem();
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    // The terminal side, e.g. /dev/pts/7.
    std::string devicePath() const { return devicePath_; }
    // Makes `symlinkPath` point at devicePath() (replacing an older link there);
    // the link is removed when the modem hangs up or is destroyed.
    bool linkAt(const std::string& symlinkPath);

    // State. Echo starts on, text mode on, signal 23, storage of 30 entries.
    void setEcho(bool on);
    bool echo() const;
    void setTextMode(bool on);
    void setSignal(int rssi);
    void setSim(ModemEngine::Sim sim);
    void setRegistration(int stat);
    void setCapacity(int entries);
    // Whether arrivals are announced with "+CMTI:", as AT+CNMI's <mt> 1 or 0
    // sets it (on at start).
    void setAnnouncing(bool on);
    // Stores a message ("REC UNREAD", "REC READ", ...) at the lowest free index
    // and returns that index; -1 when storage is full. Nothing is announced.
    int addMessage(const std::string& status, const std::string& sender, const std::string& stamp,
                   const std::string& body);
    // Stores a delivery as the network hands it over (UCS2, a name as
    // sender, a part of a long message); see ModemEngine::addDelivery.
    int addDelivery(const std::string& status, const DeliverSpec& spec);
    // A message arrives: stored unread and announced with +CMTI: "SM",<index>
    // (unless AT+CNMI set <mt> to 0).
    // Returns the index, or -1 (and no announcement) when storage is full.
    int receiveMessage(const std::string& sender, const std::string& stamp, const std::string& body);
    // A message in UCS2 arrives: stored unread as the network hands it over,
    // in parts of at most 67 characters when it does not fit one (70), each
    // part announced. Returns the last part's index, or -1 when storage
    // filled up (the parts stored before stay, as on a real modem).
    int receiveUnicodeMessage(const std::string& sender, const std::string& stamp, const QString& text);
    // A text of any length arrives as a phone sends it: one message when it
    // fits (160 characters of the 7-bit alphabet, 70 otherwise), else
    // concatenated parts (153 or 67 each), each stored and announced, in
    // 7-bit when every character is in that alphabet and UCS2 otherwise.
    // Returns the last part's index, or -1 when storage filled up.
    int receiveConcatenatedMessage(const std::string& sender, const std::string& stamp, const QString& text);
    std::vector<StoredMessage> messages() const;
    // The concatenation reference the next long message of
    // receiveUnicodeMessage gets (as a device that reuses one does).
    void setNextReference(int reference);
    // Messages handed over with AT+CMGS, in order.
    std::vector<Submission> submitted() const;
    // Called, on the modem's thread and outside its lock, with each message
    // handed over with AT+CMGS as it is taken.
    void setSubmissionListener(std::function<void(const Submission&)> listener);
    // Whether the modem waits for a message body after a "> " prompt.
    bool inTextEntry() const;

    // Misbehaviour.
    void setSilent(bool on);
    // Every reply is held back this long; the echo is not.
    void setDelayMs(int ms);
    // Overrides the reply to commands matching `command`; see ModemEngine::overrideReply.
    void overrideReply(std::string_view command, Reply reply, Match match = Match::Exact);
    void clearOverrides();
    void setUnknownReply(Reply reply);
    // Departures from the standard reply forms; see Quirks.
    void setQuirks(const Quirks& quirks);
    // Status reports of submissions that ask for one; see ReportPlan.
    void setReportPlan(std::optional<ReportPlan> plan);
    // Writes every byte on its own, `gapMs` apart.
    void setSplitBytes(bool on, int gapMs = 1);
    // Sends "\r\n" + line + "\r\n" at once (not delayed), e.g. injectLine("+CMTI: \"SM\",3").
    void injectLine(const std::string& line);
    void injectRaw(const std::string& bytes);
    // Closes both sides of the pseudo-terminal: whoever has the terminal open sees
    // end-of-file or EIO, and the link goes with it. The modem is unplugged
    // until plugIn().
    void hangUp();
    // Plugs an unplugged modem in again: a new pseudo-terminal (devicePath()
    // changes, as a USB device may get another number), the link made again,
    // storage and submissions kept, echo on and PDU mode as a modem starts. Throws
    // std::system_error when no pseudo-terminal can be had.
    void plugIn();
    bool pluggedIn() const;
    // Holds the terminal exclusively (TIOCEXCL), as programs such as
    // ModemManager do: other openers get EBUSY, unless they have
    // CAP_SYS_ADMIN (root), whom the kernel lets through. Kept across plugIn.
    void setExclusive(bool on);

    // What the modem received.
    std::vector<std::string> commands() const;  // every command line, without CR
    std::string receivedBytes() const;          // every byte, raw
    bool hasCommand(std::string_view command) const;
    // Waits until the command line `command` (exact bytes) has been received
    // since the last clearLog(). Blocks the calling thread; from a Qt test that
    // needs its event loop running, use QTest::qWaitFor with hasCommand().
    bool waitForCommand(std::string_view command, int timeoutMs) const;
    // Waits until every reply queued so far has been written to the terminal.
    bool waitUntilFlushed(int timeoutMs) const;
    // Forgets received commands, bytes and submissions.
    void clearLog();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        std::string bytes;
        std::size_t written = 0;
    };

    void openTerminal();  // with the modem unplugged (no thread running)
    void run();
    void enqueue(std::vector<Output> outputs);  // with mutex_ held
    void enqueueNow(std::string bytes);         // with mutex_ held
    // "+CMTI:" for a message stored at `index`, unless AT+CNMI turned
    // announcements off; with mutex_ held.
    void announce(int index);
    void wake();
    void readFromTerminal();
    void writeToTerminal();
    int pollTimeoutMs() const;                    // with mutex_ held
    bool outputDue(Clock::time_point now) const;  // with mutex_ held

    int master_ = -1;
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string devicePath_;
    std::string link_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ModemEngine engine_;
    int delayMs_ = 0;
    int unicodeReference_ = 0;   // of the long messages receiveUnicodeMessage splits
    int concatReference_ = 128;  // of those receiveConcatenatedMessage splits
    std::function<void(const Submission&)> submissionListener_;
    bool splitBytes_ = false;
    int gapMs_ = 1;
    bool stop_ = false;
    bool dead_ = false;
    bool exclusive_ = false;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::string> queue_;
    Pending current_;                 // the piece being written; finished before the next starts
    Clock::time_point nextByteAt_{};  // split mode: when the next byte may go

    std::thread thread_;
};

}  // namespace modemsim
