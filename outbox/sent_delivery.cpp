#include "outbox/sent_delivery.h"

#include "outbox/spool_folder.h"
#include "outbox/spool_message.h"
#include "platform/text.h"

namespace quorvin {
namespace {

// The spool renames a file whose name sent/ holds already to "<name>-2",
// "<name>-3", ...; this many are looked at.
constexpr int kRenamedCopies = 100;

// "12 13" -> {12, 13}; a word that is no number ends the list.
std::vector<int> referencesIn(std::string_view text) {
    std::vector<int> references;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (!word.empty()) {
            if (word.find_first_not_of("0123456789") != std::string_view::npos || word.size() > 3) break;
            references.push_back(std::stoi(std::string(word)));
        }
        at = end + 1;
    }
    return references;
}

}  // namespace

bool reportRequestedIn(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto value = spoolHeader(bytes, kReportHeader);
    if (!value) return false;
    for (const std::string_view yes : {"yes", "si", "s\xC3\xAD", "1"})
        if (equalsIgnoreCaseCp1252(*value, yes)) return true;
    // "SÍ" in capitals: the byte pair of Í differs from í's.
    return *value == "S\xC3\x8D";
}

bool markSentFile(const std::string& sentFolder, const std::string& name, const std::vector<int>& references,
                  const std::string& header, std::string& error) {
    for (int n = 1; n <= kRenamedCopies; ++n) {
        const std::string candidate = n == 1 ? name : name + "-" + std::to_string(n);
        std::string bytes;
        std::string why;
        if (readClaimedFile(spoolPath(sentFolder, candidate), 1024 * 1024, bytes, why) != ClaimedRead::Read) {
            if (n == 1) continue;
            break;
        }
        if (referencesIn(spoolHeader(bytes, kReferenceHeader).value_or("")) != references) continue;
        return replaceFileDurably(sentFolder, candidate, header + bytes, error);
    }
    error = "no se encuentra " + name + " en " + sentFolder;
    return false;
}

}  // namespace quorvin
