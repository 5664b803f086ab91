// Read entries of a listing: parsed as unread ones are, and handed over apart
// from unread ones (to be checked, not logged); a read entry cut by the link
// is not handed over at all.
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
        // nullopt means the line is not a read entry; an empty UnreadEntry means it is one but has
        // no quoted sender. A caller that confused the two would drop the entry's body or take a
        // stranger's.
        std::optional<UnreadEntry> want;
    };
    // The stamp is simply the next quoted field after the sender, so a phone-book name, when the
    // modem prints one, lands there: "+346" then "Ana".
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

// Two lists, so a body delivered through the wrong call is seen as well as one not delivered.
struct Recorder : CaptureSink {
    std::vector<std::string> bodies;
    std::vector<std::string> read;
    void logReceivedSms(const ReceivedMessage& m) override { bodies.push_back(m.body); }
    void readMessageListed(const ReceivedMessage& m) override { read.push_back(m.body); }
};

// Nothing marks the end of a body except the line that follows it: the second "+CMGL:" ends
// "LEIDO" and "OK" ends "NUEVO". Without that last "OK" the second message would still be open.
void feedListing(MessageCapture& capture) {
    for (const char* line : {"+CMGL: 1,\"REC READ\",\"+100\",,\"26/12/15,10:30:00-12\"", "LEIDO",
                             "+CMGL: 2,\"REC UNREAD\",\"+200\",,\"26/12/15,10:31:00-12\"", "NUEVO", "OK"})
        capture.handleLine(line);
}

}  // namespace

// The read entry comes first on purpose, so its status must not carry over to the unread one
// behind it.
TEST(ReadListing, ReadEntriesAreHandedOverApart) {
    Recorder sink;
    MessageCapture capture(sink);
    feedListing(capture);
    EXPECT_EQ(sink.bodies, std::vector<std::string>{"NUEVO"});
    EXPECT_EQ(sink.read, std::vector<std::string>{"LEIDO"});
}

// "LINEA 1" may be only part of the text, as no ending line has come. Handing it over would pass a
// truncated body off as the whole message, so the restart discards it from both paths.
TEST(ReadListing, ReadEntryCutByTheLinkIsLeftForTheNextListing) {
    Recorder sink;
    MessageCapture capture(sink);
    capture.handleLine("+CMGL: 1,\"REC READ\",\"+100\",,\"26/12/15,10:30:00-12\"");
    capture.handleLine("LINEA 1");
    capture.linkRestarted();
    EXPECT_TRUE(sink.read.empty());
    EXPECT_TRUE(sink.bodies.empty());
}
