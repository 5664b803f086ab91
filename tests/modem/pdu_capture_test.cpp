// PDU-mode listings through the message capture: the line after each entry of
// a received message is handed on as its PDU, whatever it holds; other
// entries, final lines and indications behave as in text mode.
#include <gtest/gtest.h>

#include "modem/message_capture.h"

using namespace quorvin;

namespace {

// One object takes both roles, so a case can show that a line reached the PDU sink and, at the
// same time, that the text-mode path stayed silent.
struct Recorder : CaptureSink, PduSink {
    std::vector<std::string> pdus;
    int textMessages = 0;
    void logReceivedSms(const ReceivedMessage&) override { ++textMessages; }
    void pduListed(std::string_view line, bool) override { pdus.emplace_back(line); }
};

// The two want lists differ in length: wantTracked has one flag for each line fed, wantPdus one
// string for each line taken as a PDU.
struct ListingCase {
    const char* why;
    std::vector<std::string> lines;
    bool captureRead;
    std::vector<std::string> wantPdus;
    std::vector<bool> wantTracked;  // whether each line goes on to reply tracking
};

const std::string kA = "07914306073011F0040B914306101122F200004230510122504004D4F29C0E";
const std::string kB = "07914306073011F0040B914306101122F200004230510122504004C2F1580C";

// The number after the index is the entry's status: 0 is received unread, 1 received read, 2
// stored unsent. Only a wanted status makes the capture take the following line, so in "a read
// entry is not ours" the first PDU goes on to tracking (true) and the second is taken (false).
std::vector<ListingCase> cases() {
    return {
        {"two unread",
         {"+CMGL: 1,0,,23", kA, "+CMGL: 2,0,,23", kB, "OK"},
         false,
         {kA, kB},
         {true, false, true, false, true}},
        {"a read entry is not ours",
         {"+CMGL: 1,1,,23", kA, "+CMGL: 2,0,,23", kB, "OK"},
         false,
         {kB},
         {true, true, true, false, true}},
        {"... unless read ones are fetched", {"+CMGL: 1,1,,23", kA, "OK"}, true, {kA}, {true, false, true}},
        {"a bad line is handed on; the neighbours are not lost",
         {"+CMGL: 1,0,,23", kA, "+CMGL: 2,0,,23", "ZZ not hex", "+CMGL: 3,0,,23", kB, "OK"},
         false,
         {kA, "ZZ not hex", kB},
         {true, false, true, false, true, false, true}},
        {"entry cut short by the final line", {"+CMGL: 1,0,,23", "OK"}, false, {}, {true, true}},
        {"an error ends the listing", {"+CMGL: 1,0,,23", "+CMS ERROR: 500"}, false, {}, {true, true}},
        {"blanks after the comma", {"+CMGL: 7, 0, , 23", kA, "OK"}, false, {kA}, {true, false, true}},
        {"a text-mode entry is not read as one",
         {"+CMGL: 1,\"REC UNREAD\",\"+34600\",,\"24/01/01\"", "hola", "OK"},
         false,
         {},
         {true, true, true}},
        {"stored unsent", {"+CMGL: 4,2,,23", kA, "OK"}, false, {}, {true, true, true}},
    };
}

TEST(PduCapture, HandsOnTheLineAfterEachReceivedEntry) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.why);
        Recorder recorder;
        MessageCapture capture(recorder);
        capture.setPduSink(&recorder);
        capture.setCaptureRead(c.captureRead);
        std::vector<bool> tracked;
        // handleLine returns false for a line the capture keeps to itself. Entry headers and final
        // lines return true even while a PDU is awaited, since the reply tracker still needs them
        // to end the command.
        for (const auto& line : c.lines) tracked.push_back(capture.handleLine(line));
        EXPECT_EQ(recorder.pdus, c.wantPdus);
        EXPECT_EQ(tracked, c.wantTracked);
        EXPECT_EQ(recorder.textMessages, 0);
    }
}

// Without the reset, "ATE0", the first line after the restart, would be taken as the PDU of entry
// 1: handleLine would return false and the sink would hold one bogus PDU.
TEST(PduCapture, ALinkCutForgetsTheEntryWaitingForItsPdu) {
    Recorder recorder;
    MessageCapture capture(recorder);
    capture.setPduSink(&recorder);
    capture.handleLine("+CMGL: 1,0,,23");
    capture.linkRestarted();
    EXPECT_TRUE(capture.handleLine("ATE0"));
    EXPECT_TRUE(recorder.pdus.empty());
}

}  // namespace
