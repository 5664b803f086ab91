/*
 * Plays lines of modem output into the message capture and the storage watch and checks what comes
 * out. A small harness asks the capture about a line first, lets the watch see it if it is no
 * message text, and then notes it if it goes on to tracking. Most checks compare the whole list of
 * events, so a missing, extra or misplaced one fails. The rest look at the message indices the
 * watch has noted from announcements. Each case starts from a new harness, as both objects keep
 * state between lines.
 */
#include "modem/message_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modem/storage_watch.h"

using namespace quorvin;

namespace {

// Records what capture and the storage watch hand over and which lines go on
// to reply tracking, in one sequence, so the order of them is checked as well.
struct RecordingSink : CaptureSink {
    std::vector<std::string> events;
    void logReceivedSms(const ReceivedMessage& m) override {
        // The brackets show an empty stamp as well: without sender and stamp the event reads "log
        // [] Hola", with two blanks after log.
        events.push_back("log " + m.sender + " [" + m.stamp + "] " + m.body);
    }
};

// The receive path's line step: the capture first, then the storage watch for
// a line that is no message text.
struct Capture {
    // Must stay declared before capture, which is built from it: members are initialized in the
    // order of their declaration.
    RecordingSink sink;
    MessageCapture capture{sink};
    StorageWatch watch;

    void feed(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            // Has to be asked before handleLine, which can open or end a capture; asked
            // afterwards, the line would be judged by the state it had itself brought about.
            const bool text = capture.isMessageText(line);
            const bool tracked = capture.handleLine(line);
            // Words of an SMS are kept from the watch, so it cannot take them for something the
            // modem reports.
            if (!text) watch.handleLine(line);
            // Noted after handleLine has returned, so a message that this line ends is logged
            // ahead of it: "Hola", "OK" gives the log event and then "track OK".
            if (tracked) sink.events.push_back("track " + line);
        }
    }
};

const std::string kEntry1 = R"(+CMGL: 1,"REC UNREAD","+34600111222",,"24/01/05,10:30:00+04")";
const std::string kEntry2 = R"(+CMGL: 2,"REC UNREAD","+34600333444",,"24/01/05,10:31:00+04")";
// The start of the event expected for kEntry1, up to the blank before the body; the cases append
// the body text.
const std::string kLog1 = "log +34600111222 [24/01/05,10:30:00+04] ";
const std::string kLog2 = "log +34600333444 [24/01/05,10:31:00+04] ";

}  // namespace

TEST(MessageCapture, ListingsAreCapturedAndHandedOver) {
    // `want` is the complete sequence of events. A captured body line shows up only inside its log
    // event, never as a track event of its own.
    struct Case {
        const char* why;
        std::vector<std::string> lines;
        std::vector<std::string> want;
    };
    // One such line is already over 511 bytes; the case that uses it twice expects 600 + 2 + 600 =
    // 1202 bytes, with CR LF between the two.
    const std::string body600(600, 'x');
    // An entry line opens a capture, and the message is logged only when a later line ends it. So
    // "uno", "dos", "tres" give no event until OK arrives, then a single log event with the three
    // joined, then "track OK".
    const Case cases[] = {
        {"two unread messages: each logged when the next line ends it, before tracking",
         {R"(AT+CMGL="REC UNREAD")", kEntry1, "ESTADO", kEntry2, "SALIDA1 ON", "OK"},
         {R"(track AT+CMGL="REC UNREAD")", "track " + kEntry1, kLog1 + "ESTADO", "track " + kEntry2,
          kLog2 + "SALIDA1 ON", "track OK"}},
        {"three body lines joined by CR LF, none at the end",
         {kEntry1, "uno", "dos", "tres", "OK"},
         {"track " + kEntry1, kLog1 + "uno\r\ndos\r\ntres", "track OK"}},
        {"a body line OK ends the message and the command",
         {kEntry1, "Hola", "OK", "mundo"},
         {"track " + kEntry1, kLog1 + "Hola", "track OK", "track mundo"}},
        {"a listing ended by ERROR keeps the message received whole",
         {kEntry1, "Hola", "ERROR", "OK"},
         {"track " + kEntry1, kLog1 + "Hola", "track ERROR", "track OK"}},
        {"so does one ended by an extended error",
         {kEntry1, "Hola", "+CMS ERROR: 500"},
         {"track " + kEntry1, kLog1 + "Hola", "track +CMS ERROR: 500"}},
        {"and by a +CME error",
         {kEntry1, "Hola", "+CME ERROR: 10"},
         {"track " + kEntry1, kLog1 + "Hola", "track +CME ERROR: 10"}},
        {"a '+' line that no listing reply begins is text of the message",
         {kEntry1, "Hola", "+CSQ: 17,99", "OK"},
         {"track " + kEntry1, kLog1 + "Hola\r\n+CSQ: 17,99", "track OK"}},
        {"a '+' first body line is text too",
         {kEntry1, "+34 600 111 222 LLAMAR", "OK"},
         {"track " + kEntry1, kLog1 + "+34 600 111 222 LLAMAR", "track OK"}},
        {"an extended error prefix needs its colon to end the message",
         {kEntry1, "+CMS ERROR 500 no es el final", "OK"},
         {"track " + kEntry1, kLog1 + "+CMS ERROR 500 no es el final", "track OK"}},
        {"an extended error outside a listing is a reply", {"+CMS ERROR: 321"}, {"track +CMS ERROR: 321"}},
        {"an entry already read is not captured; its lines go to tracking",
         {R"(+CMGL: 3,"REC READ","+34600111222",,"24/01/05,10:30:00+04")", "Hola", "OK"},
         {R"(track +CMGL: 3,"REC READ","+34600111222",,"24/01/05,10:30:00+04")", "track Hola", "track OK"}},
        {"a read entry after an unread one ends the capture",
         {kEntry1, "Hola", R"(+CMGL: 3,"REC READ","600",,"x")", "Visto", "OK"},
         {"track " + kEntry1, kLog1 + "Hola", R"(track +CMGL: 3,"REC READ","600",,"x")", "track Visto",
          "track OK"}},
        {"no sender to read: logged with an empty one",
         {R"(+CMGL: 1,"REC UNREAD",600111222,,"24/01/05")", "Hola", "OK"},
         {R"(track +CMGL: 1,"REC UNREAD",600111222,,"24/01/05")", "log  [] Hola", "track OK"}},
        {"blanks before the quoted fields",
         {R"(+CMGL: 1,"REC UNREAD", "+6287832061779", , "09/04/02,18:26:00+28")", "Hola", "OK"},
         {R"(track +CMGL: 1,"REC UNREAD", "+6287832061779", , "09/04/02,18:26:00+28")",
          "log +6287832061779 [09/04/02,18:26:00+28] Hola", "track OK"}},
        {"no stamp field: logged with an empty stamp",
         {R"(+CMGL: 1,"REC UNREAD","+34600111222")", "Hola", "OK"},
         {R"(track +CMGL: 1,"REC UNREAD","+34600111222")", "log +34600111222 [] Hola", "track OK"}},
        {"a 40-character sender keeps its first 31",
         {R"(+CMGL: 1,"REC UNREAD","1234567890123456789012345678901234567890",,"t")", "Hola", "OK"},
         {R"(track +CMGL: 1,"REC UNREAD","1234567890123456789012345678901234567890",,"t")",
          "log 1234567890123456789012345678901 [t] Hola", "track OK"}},
        {"a body longer than 511 bytes is kept whole",
         {kEntry1, body600, body600, "OK"},
         {"track " + kEntry1, kLog1 + body600 + "\r\n" + body600, "track OK"}},
        {"an entry without body lines logs nothing",
         {kEntry1, kEntry2, "Hola", "OK"},
         {"track " + kEntry1, "track " + kEntry2, kLog2 + "Hola", "track OK"}},
        {"capture goes on after the command ended, until the next final line",
         {"OK", kEntry1, "Hola", "OK"},
         {"track OK", "track " + kEntry1, kLog1 + "Hola", "track OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Capture t;
        t.feed(c.lines);
        EXPECT_EQ(t.sink.events, c.want);
        // No case may leave a capture open, not even the one with a line after its final OK:
        // "mundo" is tracked and does not start the message again.
        EXPECT_FALSE(t.capture.smsCapturing());
    }
}

// A listed message is logged before any purge, and an announced one is
// skipped by it: neither holds a due purge back.
TEST(MessageCapture, NewMessagesAndListingsLeaveADuePurgeAlone) {
    // `announced` holds the indices the watch must have noted; `unknown` is whether it was told of
    // a message without learning its index.
    struct Case {
        const char* why;
        std::string line;
        std::set<int> announced;
        bool unknown;
    };
    // Only +CMTI counts as an announcement: with index 3 it gives {3} and false, without an index
    // an empty set and true. List entries and +CMT must leave both untouched.
    const Case cases[] = {
        {"new-message indication", R"(+CMTI: "SM",3)", {3}, false},
        {"indication without an index", R"(+CMTI: "SM")", {}, true},
        {"unread list entry", kEntry1, {}, false},
        {"read list entry", R"(+CMGL: 3,"REC READ","600",,"x")", {}, false},
        {"delivery of a message to the terminal is something else", R"(+CMT: "600",,"x")", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Capture t;
        t.feed({c.line});
        EXPECT_EQ(t.watch.announcedIndices(), c.announced);
        EXPECT_EQ(t.watch.announcedUnknownIndex(), c.unknown);
        // Noting an announcement does not use the line up: it still goes on to tracking, as do the
        // others.
        EXPECT_EQ(t.sink.events.back(), "track " + c.line);
    }
}

TEST(MessageCapture, NewMessageIndicationDuringAListingEndsTheCaptureAndIsKept) {
    Capture t;
    // Unlike a +CSQ line, which is kept as text of the message, the first +CMTI closes it, so the
    // log event holds "Hola" alone and comes before both indications. The second arrives with no
    // capture open and is noted in the same way.
    t.feed({kEntry1, "Hola", R"(+CMTI: "SM",4)", R"(+CMTI: "SM",5)", "OK"});
    EXPECT_EQ(t.sink.events,
              (std::vector<std::string>{"track " + kEntry1, kLog1 + "Hola", R"(track +CMTI: "SM",4)",
                                        R"(track +CMTI: "SM",5)", "track OK"}));
    EXPECT_EQ(t.watch.announcedIndices(), (std::set<int>{4, 5}));
    // Indices add up from line to line until this call drops them all.
    t.watch.forgetAnnouncements();
    EXPECT_TRUE(t.watch.announcedIndices().empty());
}
