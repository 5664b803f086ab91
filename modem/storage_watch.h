// What the modem says unasked, read from the lines the receive path hands
// over once the message capture has seen them (message text never comes
// here): the storage indices "+CMTI:" announces and the status reports
// "+CDSI:" says were stored. Answers to our own commands go back to whoever
// asked (see Answer); nothing here is read back after asking.
#pragma once

#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "codec/sms_status_report.h"

namespace quorvin {

class StorageWatch {
public:
    // One complete line that is no message text.
    void handleLine(std::string_view line);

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

    // Status reports the modem stored and announced with "+CDSI:", to be
    // read and deleted once kept; the reader takes them.
    std::vector<StoredReport>& storedReports() { return storedReports_; }

private:
    std::vector<StoredReport> storedReports_;
    std::set<int> announcedIndices_;
    bool announcedUnknownIndex_ = false;
    std::function<void()> newMessage_;
};

}  // namespace quorvin
