// The one-second supervision cycle: a link check ("ATE0") that colours the
// lamp, the SIM and network queries when due, the signal query, the unread
// listing (the read one first at start and after a link failure), the storage
// query and, once storage has been reported filling for four ticks and a
// listing ended with OK, a purge of the storage entries up to the storage's
// size (at most 50). It talks to the modem through the command channel and
// reads each command's own answer (the SIM and network states, the storage
// counts that pace the purge, why a listing failed), the announcements from
// the storage watch, and tells the link what the check found; the link shows
// the lamp and is opened again when it failed. Each listing is told to the
// record of received messages (a ListingWatch), which says what a purge may
// delete.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/listing_watch.h"
#include "link/link_watch.h"
#include "modem/channel.h"
#include "modem/link_lamp.h"
#include "modem/responses.h"
#include "modem/sms_submit.h"
#include "modem/storage_watch.h"
#include "platform/timer.h"

namespace quorvin {

// What the operator may ask for while a cycle talks to the modem; it is done
// as soon as the cycle has ended, never inside the cycle's wait.
enum class AfterCycle { TypedCommand, CommandPanel, ScriptFile };

// Storage pressure, paced by the cycle: a purge is due when PurgePending is
// set (the storage reported filling) and kPurgeAfterTicks ticks have gone by.
struct StoragePressure {
    int PollTicks = 0;
    bool PurgePending = false;
};

constexpr int kPurgeAfterTicks = 4;
// After the port opens, the line must have been quiet this long before the
// first command; a drain gives up for the cycle after kDrainLongestMs.
constexpr int kQuietLineMs = 250;
constexpr int kDrainLongestMs = 5000;
constexpr int kPurgeLastIndex = 50;

// The last storage index a purge reaches: the storage size the modem
// reported (0: not reported), at most kPurgeLastIndex.
constexpr int purgeLastIndex(int storeTotal) {
    return storeTotal > 0 && storeTotal < kPurgeLastIndex ? storeTotal : kPurgeLastIndex;
}

// Why a listing was refused: a modem in the other message format (ERROR,
// +CMS ERROR 302-305), a SIM still busy (+CMS ERROR 314 or 515, +CME ERROR
// 14), or something else.
enum class ListingRefusal { WrongMode, Busy, Other };
ListingRefusal classifyListingRefusal(std::string_view line);

// How far a purge of the storage entries got. A purge deletes only the
// indices proven logged this cycle, up to the storage's size (at most 50).
struct PurgeReport {
    enum class End {
        Complete,    // every index was reached
        NewMessage,  // a message was announced without saying where it is
        NoReply,     // a deletion went unanswered
    };
    std::vector<int> deleted;  // indices sent a deletion, ascending
    std::vector<int> skipped;  // indices left alone: messages announced since the listing
    End end = End::Complete;
    int last = kPurgeLastIndex;  // the last index to reach: the storage's size, at most 50
    int unanswered = 0;          // NoReply: the index whose deletion went unanswered
    bool operator==(const PurgeReport&) const = default;
};

// The purge's line for the traffic log, in Spanish.
QString purgeReportText(const PurgeReport& report);

struct SupervisionView {
    virtual ~SupervisionView() = default;
    // Does what was asked for during the cycle that has just ended.
    virtual void runAfterCycle(AfterCycle action) = 0;
    // A purge ran; one line in the traffic log says how far it got.
    virtual void showPurge(const PurgeReport& report) = 0;
};

// Whether a command script holds the channel; the cycle stands aside then.
struct ScriptActivity {
    virtual ~ScriptActivity() = default;
    virtual bool scriptRunning() const = 0;
};

class Supervisor {
public:
    // The tick timer is off while a cycle runs; turning it on again restarts
    // a full interval. `listings` is told of each listing and says what a
    // purge may delete.
    Supervisor(CommandChannel& channel, StorageWatch& storage, Timer& tickTimer, SupervisionView& view,
               LinkWatch& link, ListingWatch& listings)
        : channel_(channel),
          storage_(storage),
          tickTimer_(tickTimer),
          view_(view),
          link_(link),
          listings_(listings) {
        announcedWake_.onTimer = [this] {
            if (guard_)
                guard_([this] { listAnnounced(); });
            else
                listAnnounced();
        };
    }

    // Scripts that make the cycle stand aside while they run (not owned).
    void setScriptActivity(const ScriptActivity* script) { script_ = script; }
    // PDU mode: "AT+CMGF=0" at the first cycle, after the link failed and
    // after a listing the modem refused (it may have lost the mode), and the
    // listings "AT+CMGL=0" (unread) and "AT+CMGL=1" (read). Text mode, the
    // default, lists as ever.
    void setMessageFormat(MessageFormat format) {
        format_ = format;
        pduModeDue_ = true;
    }
    // Work that ends a cycle which found the modem answering (the outgoing
    // spool). It may talk to the modem: what the operator asks for meanwhile
    // waits for its end, as during the rest of the cycle. The tick timer runs
    // again from the tail's start, so the tail does not push the next cycle back.
    void setCycleTail(std::function<void()> tail) { tail_ = std::move(tail); }

    // Asked first by the tick's handler: true while a listing for an
    // announcement runs (the tick fired inside its wait); the handler is then
    // called again right after that listing, and returns now.
    bool deferTick();
    // Handler of the one-second tick.
    void tick();
    // Lists unread messages (the read ones first, once, after the link
    // failed), queries storage and purges when due.
    void pollSmsStorage();

    // Runs `work` between two cycles (the outgoing spool's next message) as
    // a cycle's tail runs: what the operator asks for meanwhile waits for
    // its end and is done then. Returns false, running nothing, while a
    // cycle, a script or another command holds the channel.
    bool runBetweenCycles(const std::function<void()>& work);

    // A message was announced ("+CMTI:", from the storage watch): the
    // unread listing runs as soon as nothing else talks to the modem, ahead
    // of the next tick. Announcements that come while a listing runs make
    // one more listing after it. Only on a link a cycle has set up (answers
    // known ours, the message mode set, the read messages placed); otherwise
    // the next tick lists, as without announcements. Nothing is deleted there.
    void messageAnnounced();
    // An exchange with the modem ended (the channel says so): an announced
    // message that found the channel busy is listed once the event loop is
    // back, never inside a wait.
    void exchangeEnded();
    // Work just before such a listing (the log takes in a file another
    // program changed, as a tick does first).
    void setAnnouncedListingLead(std::function<void()> lead) { lead_ = std::move(lead); }
    // Runs that listing from its own event, as the tick's handler runs the
    // tick (what escapes it is shown); by default, plainly.
    void setAnnouncedListingGuard(std::function<void(const std::function<void()>&)> guard) {
        guard_ = std::move(guard);
    }
    // How many listings announcements have run ahead of a tick.
    unsigned long announcedListings() const { return announcedListings_; }

    // How many times a link check found the modem answering after it did
    // not (the first check, a new opening, a silent modem back): what was
    // set up in the modem may be gone.
    unsigned long answeringSpells() const { return answeringSpells_; }

    // Whether a cycle (or work between cycles) is talking to the modem.
    bool cycleRunning() const { return cycleRunning_; }
    // While a cycle runs, keeps `action` for the cycle's end and returns
    // true; several requests for one action during a cycle do it once.
    // Returns false when no cycle runs: the caller acts at once.
    bool deferIfCycleRunning(AfterCycle action);
    bool isDeferred(AfterCycle action) const;

    // The purge's pacing, as the storage queries left it.
    const StoragePressure& pressure() const { return pressure_; }
    // The storage the listings read, as the last reply to AT+CPMS? named it
    // ("SM"); empty until one did.
    const std::string& listingStorage() const { return listingStorage_; }

private:
    friend struct SupervisorProbe;  // tests set the pacing up directly
    // What the operator asked for during the cycle, in the order asked.
    void runDeferred();
    // Sends a listing; one refused as in the wrong mode is sent again after
    // AT+CMGF=1. `busy` is set when the SIM was busy.
    // "AT+CMGF=0" in PDU mode, "AT+CMGF=1" in text mode.
    const char* modeCommand() const;
    // `complete` is set when the listing ended with a final OK of its own.
    SendResult listMessages(const std::string& command, bool& busy, bool& complete);
    // The unread listing, bracketed for the read recovery; true when it
    // ended with a final OK of its own.
    bool listUnread(bool& busy);
    // The unread listing an announcement asked for, when the channel is free.
    void listAnnounced();
    void checkReadiness();
    // A new opening: lets the old session's bytes pass, then checks that the
    // answers are ours. False: not yet; the cycle ends.
    bool cleanLine();
    // `signalQuery`: the answer to AT+CSQ.
    bool confirmAnswers(const Answer& signalQuery);
    // The storage query's answer: the counts that pace the purge.
    void storageAnswered(const Answer& answer);
    void purge();
    // The read messages are to be listed first, on a port that is open.
    bool readListingDue() const { return listings_.readListingDue() && channel_.portOpen(); }

    CommandChannel& channel_;
    StorageWatch& storage_;
    StoragePressure pressure_;
    int storeTotal_ = 0;  // the storage's size the modem reported (0: none)
    std::string listingStorage_;
    Timer& tickTimer_;
    SupervisionView& view_;
    LinkWatch& link_;
    ListingWatch& listings_;
    const ScriptActivity* script_ = nullptr;
    bool cycleRunning_ = false;
    // The last link check found the modem answering; ticks since the SIM and
    // the network were asked (due at once at start).
    bool wasLime_ = false;
    int ticksSinceReadiness_ = kReadinessEveryTicks;
    std::vector<AfterCycle> deferred_;
    MessageFormat format_ = MessageFormat::Text;
    bool pduModeDue_ = true;
    std::function<void()> tail_;
    // The opening whose line is known clean (answers are ours).
    unsigned long cleanOpening_ = 0;
    bool anyClean_ = false;
    // Text mode: AT+CSDH=1 (each entry gives its text's length) is due at
    // the first cycle and after the link failed.
    bool detailsDue_ = true;
    // A "+CMTI:" came since the last unread listing began.
    bool announced_ = false;
    unsigned long answeringSpells_ = 0;
    // Fires once, at the event loop's next turn, for an announced message.
    Timer announcedWake_{0, false};
    std::function<void()> lead_;
    std::function<void(const std::function<void()>&)> guard_;
    // A listing for an announcement runs; a tick that fired meanwhile runs
    // right after it (through the tick timer's handler).
    bool announcedRunning_ = false;
    bool tickOwed_ = false;
    unsigned long announcedListings_ = 0;
};

}  // namespace quorvin
