// Replays the recorded modem transcripts of tests/data (their format is told in
// tests/data/README.md) through the receive path with message capture, as the
// modem channel runs them, and checks what each command returns and what is
// logged. Every transcript is fed whole, byte by byte and in odd-sized chunks:
// the outcome must not depend on how the bytes arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modem/channel.h"
#include "modem/message_capture.h"
#include "modem/receive_path.h"
#include "modem/responses.h"

using namespace quorvin;

namespace {

struct TrafficLine {
    std::string text;
    LogColour colour;
    friend bool operator==(const TrafficLine&, const TrafficLine&) = default;
};

// One step: bytes that come while no command is in flight, or a command with
// the bytes of its reply and what it must return.
struct Step {
    std::optional<std::string> command{};
    std::vector<std::string> bytes{};
    std::vector<TrafficLine> traffic{};  // when not empty, the command's replies are logged
    SendResult result = SendResult::Ok;
    std::string lastReply{};
    int line = 0;  // in the file, for messages
};

struct Transcript {
    std::string name;
    std::string device;
    std::vector<std::string> sources;
    std::vector<Step> steps;
    std::vector<std::string> messages;  // "sender|stamp|body"
    std::vector<std::string> captions;
    std::optional<std::pair<int, int>> storage;
    std::optional<int> registration;  // the status the last answer to AT+CREG? gave, as read
    std::set<int> announced;          // indices "+CMTI:" announced
    bool announcedUnknown = false;
};

// \r \n \0 \\ \xHH; anything else after a backslash is an error.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case '0':
                out += '\0';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                const std::string hex(text.substr(i + 1, 2));
                const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
                if (hex.size() != 2 || !std::all_of(hex.begin(), hex.end(), isHex)) return std::nullopt;
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::optional<SendResult> resultNamed(std::string_view name) {
    if (name == "SendOk") return SendResult::Ok;
    if (name == "SendError") return SendResult::Error;
    if (name == "SendTimeout") return SendResult::Timeout;
    return std::nullopt;
}

// Splits "a | b | c" into its three fields; fields may be empty.
std::optional<std::vector<std::string>> threeFields(std::string_view text) {
    std::vector<std::string> fields;
    for (int i = 0; i < 2; ++i) {
        const std::size_t bar = text.find(" | ");
        if (bar == std::string_view::npos) return std::nullopt;
        fields.emplace_back(text.substr(0, bar));
        text.remove_prefix(bar + 3);
    }
    fields.emplace_back(text);
    return fields;
}

std::optional<Transcript> readTranscript(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::nullopt;
    }
    Transcript t;
    t.name = path.filename().string();
    std::string raw;
    int number = 0;
    const auto bad = [&](const std::string& why) {
        ADD_FAILURE() << t.name << ":" << number << ": " << why << ": '" << raw << "'";
        return std::nullopt;
    };
    bool inExchange = false;
    while (std::getline(in, raw)) {
        ++number;
        const std::string_view line = raw;
        if (line.empty()) continue;
        if (line.starts_with("# device: ")) {
            if (!t.device.empty()) return bad("a second device");
            t.device = line.substr(10);
        } else if (line.starts_with("# source: ")) {
            t.sources.emplace_back(line.substr(10));
        } else if (line.starts_with("#")) {
            continue;
        } else if (line.starts_with("> ")) {
            if (inExchange) return bad("a command before the last one's result");
            const auto command = unescape(line.substr(2));
            if (!command) return bad("bad escape");
            t.steps.push_back({.command = *command, .line = number});
            inExchange = true;
        } else if (line.starts_with("< ")) {
            const auto bytes = unescape(line.substr(2));
            if (!bytes) return bad("bad escape");
            if (!inExchange && (t.steps.empty() || t.steps.back().command))
                t.steps.push_back({.line = number});
            t.steps.back().bytes.push_back(*bytes);
        } else if (line.starts_with("rx teal ") || line.starts_with("rx red ")) {
            if (!inExchange) return bad("a traffic line outside an exchange");
            const bool red = line.starts_with("rx red ");
            const auto text = unescape(line.substr(red ? 7 : 8));
            if (!text) return bad("bad escape");
            t.steps.back().traffic.push_back({"RX: " + *text, red ? LogColour::Failure : LogColour::Reply});
        } else if (line.starts_with("= ")) {
            if (!inExchange) return bad("a result without a command");
            const std::string_view rest = line.substr(2);
            const std::size_t blank = rest.find(' ');
            const auto result = resultNamed(rest.substr(0, blank));
            if (!result) return bad("no such result");
            const auto reply = unescape(blank == std::string_view::npos ? "" : rest.substr(blank + 1));
            if (!reply) return bad("bad escape");
            t.steps.back().result = *result;
            t.steps.back().lastReply = *reply;
            inExchange = false;
        } else if (line.starts_with("sms ")) {
            const auto fields = threeFields(line.substr(4));
            if (!fields) return bad("an sms line needs sender | stamp | body");
            std::vector<std::string> texts;
            for (const auto& field : *fields) {
                const auto text = unescape(field);
                if (!text) return bad("bad escape");
                texts.push_back(*text);
            }
            t.messages.push_back(texts[0] + "|" + texts[1] + "|" + texts[2]);
        } else if (line.starts_with("signal ")) {
            const auto caption = unescape(line.substr(7));
            if (!caption) return bad("bad escape");
            t.captions.push_back(*caption);
        } else if (line.starts_with("storage ")) {
            int used = 0, total = 0;
            if (std::sscanf(raw.c_str(), "storage %d %d", &used, &total) != 2)
                return bad("storage USED TOTAL");
            t.storage = {used, total};
        } else if (line.starts_with("registration ")) {
            int stat = 0;
            if (std::sscanf(raw.c_str(), "registration %d", &stat) != 1) return bad("registration STAT");
            t.registration = stat;
        } else if (line.starts_with("announced ")) {
            std::istringstream words(raw.substr(10));
            for (std::string word; words >> word;) {
                if (word == "?") {
                    t.announcedUnknown = true;
                } else if (!word.empty() && std::all_of(word.begin(), word.end(), ::isdigit)) {
                    t.announced.insert(std::stoi(word));
                } else {
                    return bad("announced INDEX... or ?");
                }
            }
        } else {
            return bad("not a transcript line");
        }
    }
    if (inExchange) return bad("the last command has no result");
    if (t.device.empty() || t.sources.empty()) return bad("every transcript names its device and source");
    return t;
}

std::vector<std::filesystem::path> transcriptFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVIN_TEST_DATA)) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The receive side of the modem channel with fakes for the screen and the
// log: what capture hands over and what the traffic log shows.
class Replay final : public CaptureSink, public TrafficView {
public:
    ReceivePath path{*this, *this};
    ReplyTracker& state = path.replies();
    const MessageCapture& capture = path.capture();
    const StorageWatch& storage = path.storage();

    std::vector<std::string> messages;
    std::vector<std::string> captions;
    std::vector<TrafficLine> traffic;
    // What the answers to the storage and registration queries said last.
    std::optional<StorageReport> storageReport;
    std::optional<Registration> registration;
    void logReceivedSms(const ReceivedMessage& m) override {
        messages.push_back(m.sender + "|" + m.stamp + "|" + m.body);
    }
    void addTrafficLine(std::string_view line, LogColour colour) override {
        traffic.push_back({std::string(line), colour});
    }
    void showOutcome(std::string_view) override {}

    void feed(const std::vector<std::string>& pieces, std::size_t chunk) {
        for (const std::string& bytes : pieces) {
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                path.feed(std::string_view(bytes).substr(at, chunk));
            }
        }
    }

    // As sendAndWait: the command goes out, its reply comes, and the wait
    // ends with the reply or, once every byte is in, as a timeout.
    void exchange(const Step& step, std::size_t chunk) {
        SCOPED_TRACE("the command of line " + std::to_string(step.line) + ": " + *step.command);
        // As a submission sends them, its number command and its body wait
        // for the prompt or take it as their reply.
        const bool submission = step.command->starts_with("AT+CMGS=") || step.command->ends_with('\x1a');
        state.beginExchange(*step.command, {.logReplies = !step.traffic.empty(), .textEntry = submission});
        traffic.clear();
        feed(step.bytes, chunk);
        const Answer answer = state.endExchange();
        EXPECT_EQ(answer.result, step.result);
        // Read as their askers read them: the channel's signal display, the
        // cycle's storage and registration queries.
        if (const auto signal = answer.lineStartingWith("+CSQ:")) captions.push_back(signalCaption(*signal));
        if (const auto line = answer.lineStartingWith("+CPMS:"); line && *step.command == "AT+CPMS?")
            storageReport = parseCpms(*line);
        if (const auto line = answer.lineStartingWith("+CREG:"); line && *step.command == "AT+CREG?")
            registration = parseCregQuery(*line);
        EXPECT_EQ(state.lastReply(), step.lastReply);
        EXPECT_EQ(state.promptSeen(), step.lastReply == kPromptReply)
            << "the prompt and the first reply disagree";
        EXPECT_EQ(traffic, step.traffic);
    }
};

}  // namespace

TEST(Transcripts, ReplayTheSameInEveryChunking) {
    const auto files = transcriptFiles();
    ASSERT_FALSE(files.empty()) << "no transcripts in " << QUORVIN_TEST_DATA;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto transcript = readTranscript(file);
        if (!transcript) continue;
        // Whole, byte by byte, and in odd sizes that cut lines and the prompt anywhere.
        for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        std::size_t{7}, std::size_t{31}}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            Replay replay;
            for (const Step& step : transcript->steps) {
                if (step.command) {
                    replay.exchange(step, chunk);
                } else {
                    replay.feed(step.bytes, chunk);
                }
            }
            EXPECT_EQ(replay.messages, transcript->messages);
            EXPECT_EQ(replay.captions, transcript->captions);
            if (transcript->storage) {
                ASSERT_TRUE(replay.storageReport.has_value());
                EXPECT_EQ(replay.storageReport->used, transcript->storage->first);
                EXPECT_EQ(replay.storageReport->total, transcript->storage->second);
            }
            const std::optional<Registration> registration = replay.registration;
            EXPECT_EQ(registration ? std::optional<int>(static_cast<int>(*registration)) : std::nullopt,
                      transcript->registration);
            EXPECT_EQ(replay.storage.announcedIndices(), transcript->announced);
            EXPECT_EQ(replay.storage.announcedUnknownIndex(), transcript->announcedUnknown);
            EXPECT_FALSE(replay.capture.smsCapturing()) << "a listing was left open";
        }
    }
}
