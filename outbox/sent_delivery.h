// What the outgoing spool's files say about status reports: a dropped file
// asks for one with "Report: yes"; once the report comes, the file in sent/
// gains "Delivered: <time> <what the network said>" or "Delivery-Failed:
// <time> <why>" at its top, the file replaced whole and durably.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

inline constexpr std::string_view kReportHeader = "Report";
inline constexpr std::string_view kDeliveredHeader = "Delivered";
inline constexpr std::string_view kDeliveryFailedHeader = "Delivery-Failed";

// Whether a dropped file's headers ask for a status report: "Report:" with
// "yes", "si", "sí" or "1" (letter case ignored).
bool reportRequestedIn(std::string_view bytes);

// Writes `header` (a whole line) on top of the file `name` in `sentFolder`,
// or of "<name>-<n>" when the spool had to rename it, found by its
// "Message-Reference:" being `references`. False with `error` when no such
// file is there or it cannot be replaced.
bool markSentFile(const std::string& sentFolder, const std::string& name, const std::vector<int>& references,
                  const std::string& header, std::string& error);

}  // namespace quorvin
