// What the modem reports about its message storage, its signal and whether
// it can receive, read from the responses the receive path hands over once
// the message capture has seen them (message text never comes here): storage
// use from "+CPMS:", which raises the purge flag, the indices "+CMTI:"
// announces, the signal caption from "+CSQ:", and the SIM and registration
// states from "+CPIN:" and "+CREG:".
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modem/responses.h"
#include "modem/sms_status_report.h"

namespace quorvin {

// Storage pressure, paced by the supervision cycle: a purge is due when
// PurgePending is set and enough ticks have gone by.
struct StoragePressure {
    int PollTicks = 0;
    bool PurgePending = false;
};

// The signal display.
struct SignalView {
    virtual ~SignalView() = default;
    // Caption of the signal display, Windows-1252 bytes.
    virtual void showSignalCaption(const std::string& caption) = 0;
};

class StorageWatch {
public:
    explicit StorageWatch(SignalView& signal) : signal_(signal) {}

    // One complete line that is no message text.
    void handleLine(std::string_view line);

    int StoreUsed() const { return storeUsed_; }
    int StoreTotal() const { return storeTotal_; }
    // The storage indices that "+CMTI:" new-message indications announced
    // since the last forgetAnnouncements(): messages that may not have been
    // listed yet, so a purge must leave them alone. An indication without a
    // readable index sets announcedUnknownIndex().
    const std::set<int>& announcedIndices() const { return announcedIndices_; }
    bool announcedUnknownIndex() const { return announcedUnknownIndex_; }
    void forgetAnnouncements() {
        announcedIndices_.clear();
        announcedUnknownIndex_ = false;
    }
    // Called on each "+CMTI:" as it comes, once its index is noted: the
    // message is read soon after (never from inside this call, which runs
    // in the middle of the port's receive event).
    void setNewMessageListener(std::function<void()> listener) { newMessage_ = std::move(listener); }
    // Storage pressure as the responses report it; the supervision cycle
    // paces and runs the purge.
    StoragePressure& pressure() { return pressure_; }
    const StoragePressure& pressure() const { return pressure_; }
    // The SIM status and the registration the modem reported last ("+CPIN:",
    // "+CREG:") since forgetReadiness(); nullopt when none could be read.
    std::optional<SimState> sim() const { return sim_; }
    std::optional<Registration> registration() const { return registration_; }
    void forgetReadiness() {
        sim_.reset();
        registration_.reset();
    }

    // Status reports the modem stored and announced with "+CDSI:", to be
    // read and deleted once kept; the reader takes them.
    std::vector<StoredReport>& storedReports() { return storedReports_; }
    // The storage that listings read, as "+CPMS:" named it first ("SM");
    // empty until a reply named it.
    const std::string& listingStorage() const { return listingStorage_; }

private:
    SignalView& signal_;
    std::vector<StoredReport> storedReports_;
    std::string listingStorage_;
    StoragePressure pressure_;
    int storeUsed_ = 0;
    int storeTotal_ = 0;
    std::set<int> announcedIndices_;
    bool announcedUnknownIndex_ = false;
    std::function<void()> newMessage_;
    std::optional<SimState> sim_;
    std::optional<Registration> registration_;
};

}  // namespace quorvin
