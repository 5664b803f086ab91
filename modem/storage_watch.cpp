#include "modem/storage_watch.h"

#include "modem/responses.h"

namespace quorvin {
namespace {

// Storage is filling when this many messages are stored, or half of it.
constexpr int kStorageFillingAt = 15;

}  // namespace

void StorageWatch::handleLine(std::string_view line) {
    if (!line.starts_with('+')) return;
    if (const auto stored = parseCdsi(line)) {
        storedReports_.push_back(*stored);
        return;
    }
    switch (classifyInfoResponse(line)) {
        case InfoResponse::NewMessage:
            // Does not hold a due purge back: the purge skips the index.
            if (const auto index = parseCmtiIndex(line))
                announcedIndices_.insert(*index);
            else
                announcedUnknownIndex_ = true;
            if (newMessage_) newMessage_();
            return;
        case InfoResponse::Storage: {
            // +CPMS: "SM",3,30,... (the query); the set command's reply names none.
            if (const auto open = line.find('"'); open != std::string_view::npos) {
                const auto close = line.find('"', open + 1);
                if (close != std::string_view::npos && close - open <= 5)
                    listingStorage_ = std::string(line.substr(open + 1, close - open - 1));
            }
            // Only ever raises the flag; the purge itself clears it.
            const StorageReport report = parseCpms(line);
            if (!report.used) return;
            storeUsed_ = *report.used;
            if (storeUsed_ >= kStorageFillingAt) pressure_.PurgePending = true;
            if (!report.total) return;
            storeTotal_ = *report.total;
            if (storeUsed_ >= storeTotal_ / 2) pressure_.PurgePending = true;
            return;
        }
        case InfoResponse::Signal:
            signal_.showSignalCaption(signalCaption(line));
            return;
        case InfoResponse::SimStatus:
            sim_ = parseCpinQuery(line);
            return;
        case InfoResponse::Registration:
            registration_ = parseCregQuery(line);
            return;
        case InfoResponse::ListEntry:
        case InfoResponse::Other:
            // A listing's entries are the message capture's.
            return;
    }
}

}  // namespace quorvin
