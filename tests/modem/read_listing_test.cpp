// Read entries of a listing: parsed as unread ones are, and captured only
// while the capture is told to (the listing after a failed link).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/message_capture.h"
#include "modem/responses.h"

using namespace quorvin;

TEST(ReadListing, ReadEntriesGiveSenderAndStamp) {
    struct Case {
        const char* why;
        std::string line;
        std::optional<UnreadEntry> want;
    };
    const Case cases[] = {
        {"read entry", "+CMGL: 4,\"REC READ\",\"+34600111222\",,\"24/01/05,10:30:00+04\"",
         UnreadEntry{"+34600111222", "24/01/05,10:30:00+04"}},
        {"with a phone-book name", "+CMGL: 4,\"REC READ\",\"+346\",\"Ana\",\"24/01/05,10:30:00+04\"",
         UnreadEntry{"+346", "Ana"}},
        {"no quoted sender", "+CMGL: 4,\"REC READ\",,,\"x\"", UnreadEntry{}},
        {"unread entry", "+CMGL: 4,\"REC UNREAD\",\"+346\",,\"x\"", std::nullopt},
        {"sent entry", "+CMGL: 4,\"STO SENT\",\"+346\",,\"x\"", std::nullopt},
        {"not a listing", "+CMTI: \"SM\",4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCmglRead(c.line), c.want) << c.why;
}

namespace {

struct Recorder : CaptureSink, SignalView {
    std::vector<std::string> bodies;
    void LogReceivedSms(const std::string&, const std::string&, const std::string& body) override {
        bodies.push_back(body);
    }
    void showSignalCaption(const std::string&) override {}
};

void feedListing(MessageCapture& capture) {
    for (const char* line : {"+CMGL: 1,\"REC READ\",\"+100\",,\"26/12/15,10:30:00-12\"", "LEIDO",
                             "+CMGL: 2,\"REC UNREAD\",\"+200\",,\"26/12/15,10:31:00-12\"", "NUEVO", "OK"})
        capture.handleLine(line);
}

}  // namespace

TEST(ReadListing, ReadEntriesAreCapturedOnlyWhenAsked) {
    Recorder sink;
    MessageCapture capture(sink, sink);
    feedListing(capture);
    EXPECT_EQ(sink.bodies, std::vector<std::string>{"NUEVO"});

    sink.bodies.clear();
    capture.setCaptureRead(true);
    feedListing(capture);
    EXPECT_EQ(sink.bodies, (std::vector<std::string>{"LEIDO", "NUEVO"}));

    sink.bodies.clear();
    capture.setCaptureRead(false);
    feedListing(capture);
    EXPECT_EQ(sink.bodies, std::vector<std::string>{"NUEVO"});
}
