// The link to the modem, with one owner: which port entry is chosen, opening
// and closing its device, trying it again once a tick while it is closed
// because it failed or could not be opened, and the reason the lamp shows.
//
// The device is looked up afresh at every attempt, so a stable name (a
// /dev/serial/by-id/... link) survives the modem coming back under another
// number; the attempt starts with a stat() of the path and goes no further
// while nothing is there. The reason is shown as the lamp's tooltip, and as
// one traffic-log line each time it changes (a reason that stays the same is
// not logged again; the modem answering is logged when it first answers on a
// device with its SIM known, and once after each logged failure).
// While the lamp is not lime the signal display shows kUnknownSignal.
#pragma once

#include <QMetaObject>
#include <QString>
#include <QTime>
#include <string>
#include <vector>

#include "inbox/read_recovery.h"
#include "link/link_watch.h"
#include "modem/modem_channel.h"
#include "platform/device_check.h"
#include "platform/modem_port.h"

namespace quorvin {

// The caption of the signal display while the level is not known.
inline constexpr const char* kUnknownSignal = "?";

// The port entries and the devices they open.
struct PortDirectory {
    virtual ~PortDirectory() = default;
    // The device entry `index` opens now (its mapping read afresh).
    virtual std::string devicePath(int index) = 0;
    // The entry `index` was opened: remember it for the next start.
    virtual void remember(int index) = 0;
    // A problem with the settings the mapping comes from, in Spanish; empty
    // when there is none.
    virtual QString problem() = 0;
};

enum class LinkState {
    NoChoice,      // no entry is chosen (red)
    Missing,       // the device does not exist (red)
    Busy,          // another program holds it (red)
    NoPermission,  // the user may not open it (red)
    CannotOpen,    // it cannot be opened for another reason (red)
    Lost,          // the open port failed: unplugged, hung up, I/O error (red)
    Opened,        // open, the modem not checked yet (yellow)
    Silent,        // open, but the modem does not answer the link check (yellow)
    // The modem answers but cannot receive (yellow):
    SimMissing,
    SimPin,
    SimPuk,
    SimCode,
    SimFailure,
    SimBusy,
    NotRegistered,
    Searching,
    Denied,
    Answering,  // the modem answers (lime); `detail`: roaming or unknown registration
};

struct LinkReason {
    LinkState state = LinkState::NoChoice;
    QString device;                      // the device path, as the system names it
    QString detail;                      // the system's error text; the group for NoPermission;
                                         // what failed for Lost
    std::vector<DeviceHolder> holders;   // Busy: who holds it, when that could be found
    std::vector<DeviceHolder> suspects;  // Busy, no holder seen: ModemManager running
    QTime since;                         // Silent: when the modem stopped answering
    QString lockFile;                    // Busy, no holder: an empty lock file nobody holds

    // The same reason, whatever the time it started.
    bool sameAs(const LinkReason& other) const {
        return state == other.state && device == other.device && detail == other.detail &&
               holders == other.holders && suspects == other.suspects && lockFile == other.lockFile;
    }
};

Lamp lampOf(LinkState state);
// Whether the state is a reason for the link not to work.
bool isLinkFailure(LinkState state);
// Whether the modem answers but the SIM or the network keeps it from receiving.
bool cannotReceive(LinkState state);
// The reason in one Spanish sentence or two, plain text: the lamp's tooltip
// and the traffic-log line.
QString describeLink(const LinkReason& reason);
// The traffic-log line when the modem answers again after a failure.
QString linkBackLine(const LinkReason& reason);

struct LinkView {
    virtual ~LinkView() = default;
    // The lamp and why it shows that colour (plain text, shown verbatim).
    virtual void showLink(Lamp lamp, const QString& why) = 0;
    // One line for the traffic log: a failure (`good` false) or the link back.
    virtual void linkNote(const QString& line, bool good) = 0;
};

class LinkKeeper final : public LinkWatch {
public:
    LinkKeeper(ModemPort& port, ModemChannel& channel, ReadRecovery& recovery, PortDirectory& ports,
               LinkView& view, SignalView& signal);
    ~LinkKeeper() override;
    LinkKeeper(const LinkKeeper&) = delete;
    LinkKeeper& operator=(const LinkKeeper&) = delete;

    // The operator picks entry `index` (or start-up restores it): the port is
    // closed, a wait in progress ends, and the entry's device is opened;
    // while it cannot be, it is tried again at every tick. -1 chooses none.
    void choose(int index);
    // The window closes: the port closes and held messages go to the log.
    void close();

    // LinkWatch: a port that failed or could not be opened is tried again;
    // one closed by other means is not.
    bool reopen() override;
    void linkChecked(Lamp lamp) override;
    unsigned long openings() const override { return openings_; }
    void readinessChecked(const Readiness& readiness) override;
    bool canSend() const override;

    int chosen() const { return index_; }
    const LinkReason& reason() const { return reason_; }
    Lamp lamp() const { return lampOf(reason_.state); }
    // The lamp's tooltip: the reason, a line saying it is tried again when it
    // is, and any settings problem.
    QString tooltip() const;

private:
    bool open();
    void portFailed(PortFailure why);
    LinkReason openFailure(int error, const std::string& device, const QString& systemText) const;
    void show(LinkReason reason);
    void noteSettings();

    ModemPort& port_;
    ModemChannel& channel_;
    ReadRecovery& recovery_;
    PortDirectory& ports_;
    LinkView& view_;
    SignalView& signal_;
    QMetaObject::Connection portFailed_;

    int index_ = -1;
    unsigned long openings_ = 0;
    // The chosen port failed or could not be opened: it is tried again.
    bool retrying_ = false;
    LinkReason reason_;
    Readiness readiness_;  // since the modem last answered
    LinkReason logged_;    // the last reason written to the traffic log
    bool anyLogged_ = false;
    QString settingsProblem_;
};

}  // namespace quorvin
