/*
 * Checks the functions that turn one modem line into a value, from the signal caption to the
 * parameters for sending. Tables of literal lines drive them directly, with no port, line assembly
 * or state between cases. Many of the results are optional, and the tables keep two outcomes
 * apart: nullopt for a line of another kind or one that cannot be read, and a value with empty or
 * zero fields for a line that was recognised but had little in it. Callers depend on that
 * difference.
 */
#include "modem/responses.h"

#include <gtest/gtest.h>

using namespace quorvin;

// In the linear range the caption is 2 * rssi - 113: 1 gives -111, 17 gives -79 and 30 gives -53.
// Zero and 31 to 98 are the open ends of the scale and carry "<" or ">"; from 99 up there is no
// signal to show. A missing number reads as 0, and a negative one still goes through the formula,
// so -1 gives -115.
TEST(SignalCaption, FollowsTheRssiScale) {
    struct Case {
        const char* why;
        std::string_view line;
        std::string_view want;
    };
    // The huge value is held at the 32-bit minimum and then computed in a wider type: 2 *
    // -2147483648 - 113 = -4294967409. "Sin se\xF1" is a separate literal because the "a" after it
    // is a hex digit and would join the escape.
    const Case cases[] = {
        {"zero is the bottom of the scale", "+CSQ: 0,0", "-113 o <"},
        {"one", "+CSQ: 1,99", "-111"},
        {"thirty, top of the linear range", "+CSQ: 30,0", "-53"},
        {"thirty-one is the top", "+CSQ: 31,0", "-51 o >"},
        {"ninety-eight above the top", "+CSQ: 98,99", "-51 o >"},
        {"ninety-nine is unknown", "+CSQ: 99,99",
         "Sin se\xF1"
         "al"},
        {"above ninety-nine", "+CSQ: 100,99",
         "Sin se\xF1"
         "al"},
        {"negative value", "+CSQ: -1,99", "-115"},
        {"no number", "+CSQ:", "-113 o <"},
        {"no number, text instead", "+CSQ: ,99", "-113 o <"},
        {"no blank after the colon", "+CSQ:17,99", "-79"},
        {"huge negative value does not wrap", "+CSQ: -99999999999", "-4294967409"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(signalCaption(c.line), c.want);
    }
}

// Used is what follows the first comma and total what follows the second, with no look at the
// quoted storage name. That suits the query reply; in "+CPMS: 3,30,3,30,3,30", which has no name,
// the same positions give 30 and 3.
TEST(StorageReply, ReadsUsedAndTotalByCommas) {
    struct Case {
        const char* why;
        std::string_view line;
        StorageReport want;
    };
    // A missing comma leaves its field unset, while a comma followed by nothing gives 0: "+CPMS:
    // 3" has neither value, "+CPMS: ,," has two zeros.
    const Case cases[] = {
        {"query reply", R"(+CPMS: "SM",3,30,"SM",3,30,"SM",3,30)", {3, 30}},
        {"spaces after commas", R"(+CPMS: "SM", 14, 40, "SM", 14, 40)", {14, 40}},
        {"no comma", "+CPMS: 3", {}},
        {"one comma", R"(+CPMS: "SM",15)", {15, std::nullopt}},
        {"empty fields read as zero", "+CPMS: ,,", {0, 0}},
        {"reply of the set command shifts the fields", "+CPMS: 3,30,3,30,3,30", {30, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseCpms(c.line), c.want);
    }
}

// The status must be exactly "REC UNREAD" followed by a comma, or the result is nullopt. After it
// the sender has to be the very next field: if that is unquoted, the entry is empty, and the
// quoted date further on is not mistaken for a sender.
TEST(UnreadListEntry, TakesSenderAndStamp) {
    struct Case {
        const char* why;
        std::string_view line;
        std::optional<UnreadEntry> want;
    };
    // Sender and stamp each keep at most 31 characters: the 40-digit sender is cut after its third
    // "0" and one more "1". Blanks and tabs before a quote are skipped. A sender without its
    // closing quote runs to the end of the line, and unquoted fields after the sender leave the
    // stamp empty.
    const Case cases[] = {
        {"typical entry", R"(+CMGL: 1,"REC UNREAD","+34600111222",,"24/01/05,10:30:00+04")",
         UnreadEntry{"+34600111222", "24/01/05,10:30:00+04"}},
        {"phone-book name takes the stamp's place",
         R"(+CMGL: 2,"REC UNREAD","+34600111222","Juan","24/01/05,10:30:00+04")",
         UnreadEntry{"+34600111222", "Juan"}},
        {"entry already read", R"(+CMGL: 3,"REC READ","+34600111222",,"24/01/05,10:30:00+04")", std::nullopt},
        {"stored unsent", R"(+CMGL: 4,"STO UNSENT","600111222",,)", std::nullopt},
        {"lower-case status is another status", R"(+CMGL: 1,"rec unread","600",,"x")", std::nullopt},
        {"status without the comma", R"(+CMGL: 1,"REC UNREAD")", std::nullopt},
        {"no quote after the status", R"(+CMGL: 1,"REC UNREAD",600111222,,"24/01/05")", UnreadEntry{}},
        {"status ends the line", R"(+CMGL: 1,"REC UNREAD",)", UnreadEntry{}},
        {"empty quoted sender", R"(+CMGL: 1,"REC UNREAD","",,"24/01/05,10:30:00+04")",
         UnreadEntry{"", "24/01/05,10:30:00+04"}},
        {"no stamp field", R"(+CMGL: 1,"REC UNREAD","+34600111222")", UnreadEntry{"+34600111222", ""}},
        {"sender of 40 characters keeps 31",
         R"(+CMGL: 1,"REC UNREAD","1234567890123456789012345678901234567890",,"24/01/05")",
         UnreadEntry{"1234567890123456789012345678901", "24/01/05"}},
        {"stamp longer than 31 keeps 31",
         R"(+CMGL: 1,"REC UNREAD","600",,"24/01/05,10:30:00+04 and more text here")",
         UnreadEntry{"600", "24/01/05,10:30:00+04 and more t"}},
        {"unterminated sender runs to the end", R"(+CMGL: 1,"REC UNREAD","600111)",
         UnreadEntry{"600111", ""}},
        {"not a list entry", R"(+CMTI: "REC UNREAD","600")", std::nullopt},
        {"blanks before every quoted field",
         R"(+CMGL: 1,"REC UNREAD", "+6287832061779", , "09/04/02,18:26:00+28")",
         UnreadEntry{"+6287832061779", "09/04/02,18:26:00+28"}},
        {"a tab before the sender", "+CMGL: 1,\"REC UNREAD\",\t\"600\",,\"t\"", UnreadEntry{"600", "t"}},
        {"blank before the sender, unquoted fields after it", R"(+CMGL: 3,"REC UNREAD", "8585551212",1,2,5)",
         UnreadEntry{"8585551212", ""}},
        {"blank before a phone-book name", R"(+CMGL: 2,"REC UNREAD","818", "Cust. Service", "08/06/22")",
         UnreadEntry{"818", "Cust. Service"}},
        {"blanks then an unquoted sender", R"(+CMGL: 1,"REC UNREAD",  600111222,,"24/01/05")", UnreadEntry{}},
        {"blanks end the line", R"(+CMGL: 1,"REC UNREAD",   )", UnreadEntry{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseCmglUnread(c.line), c.want);
    }
}

// The prefix is compared with its colon and in upper case. The colon matters: "+CSQ 17,99" is
// Other.
TEST(InfoResponses, AreToldApartByTheirFirstCharacters) {
    struct Case {
        const char* why;
        std::string_view line;
        InfoResponse want;
    };
    const Case cases[] = {
        {"list entry", R"(+CMGL: 1,"REC READ")", InfoResponse::ListEntry},
        {"new message", R"(+CMTI: "SM",3)", InfoResponse::NewMessage},
        {"storage", R"(+CPMS: "SM",3,30)", InfoResponse::Storage},
        {"signal", "+CSQ: 17,99", InfoResponse::Signal},
        {"lower case is something else", "+csq: 17,99", InfoResponse::Other},
        {"prefix without its colon", "+CSQ 17,99", InfoResponse::Other},
        {"extended error", "+CME ERROR: 10", InfoResponse::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(classifyInfoResponse(c.line), c.want);
    }
    EXPECT_TRUE(isCmti(R"(+CMTI: "SM",3)"));
    // "+CMT:" shares its first four characters with "+CMTI:" but has another layout, with a sender
    // where the storage name would be.
    EXPECT_FALSE(isCmti(R"(+CMT: "600",,"24/01/05")"));
}

// The index is the number after the comma, with blanks allowed before it. With no digits there the
// result is nullopt rather than 0, as 0 could be taken for a real storage position.
TEST(Responses, NewMessageIndicationNamesItsIndex) {
    struct Case {
        const char* line;
        std::optional<int> index;
    };
    const Case cases[] = {
        {R"(+CMTI: "SM",3)", 3},
        {R"(+CMTI: "ME", 12)", 12},
        {R"(+CMTI: "SM",)", std::nullopt},
        {R"(+CMTI: "SM")", std::nullopt},
        {R"(+CMTI: "SM",x)", std::nullopt},
        {R"(+CMT: "SM",3)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCmtiIndex(c.line), c.index) << c.line;
}

// A SIM's state may come as a "+CPIN:" code or as a "+CME ERROR:", and the error as a number or as
// text: 10 and "SIM not inserted" both give Missing.
TEST(SimStatusReply, ReadsTheCodeOrTheError) {
    struct Case {
        std::string_view line;
        std::optional<SimState> want;
    };
    // Codes are compared whole: 100 must not pass for 10, nor "SIM PIN2" for "SIM PIN". An error
    // that says nothing about the SIM, such as 3 or a bare ERROR, gives nullopt, so it is not
    // reported as a SIM fault.
    const Case cases[] = {
        {"+CPIN: READY", SimState::Ready},
        {"+CPIN:READY", SimState::Ready},
        {"+CPIN: READY ", SimState::Ready},
        {"+CPIN: SIM PIN", SimState::Pin},
        {"+CPIN: SIM PUK", SimState::Puk},
        {"+CPIN: SIM PIN2", SimState::Ready},  // locks dialling numbers only
        {"+CPIN: SIM PUK2", SimState::Ready},
        {"+CPIN: PH-SIM PIN", SimState::OtherCode},
        {"+CPIN: PH-NET PIN", SimState::OtherCode},
        {"+CPIN:", std::nullopt},
        {"+CME ERROR: 10", SimState::Missing},
        {"+CME ERROR:10", SimState::Missing},
        {"+CME ERROR: 11", SimState::Pin},
        {"+CME ERROR: 12", SimState::Puk},
        {"+CME ERROR: 13", SimState::Failure},
        {"+CME ERROR: 14", SimState::Busy},
        {"+CME ERROR: SIM not inserted", SimState::Missing},
        {"+CME ERROR: SIM busy", SimState::Busy},
        {"+CME ERROR: SIM failure", SimState::Failure},
        {"+CME ERROR: 100", std::nullopt},
        {"+CME ERROR: 3", std::nullopt},
        {"+CMS ERROR: 310", std::nullopt},
        {"ERROR", std::nullopt},
        {"OK", std::nullopt},
        {"+CREG: 0,1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCpinQuery(c.line), c.want) << c.line;
}

// The status is the second field when that is itself a status, otherwise the first. In "+CREG:
// 2,1, BBE5, 13ED265" it is 1, Home; in "+CREG: 1, BBE5, 13ED265" the second field is a hex area
// code, so the leading 1 is the status.
TEST(RegistrationReply, ReadsTheStatusWithOrWithoutTheReportMode) {
    struct Case {
        std::string_view line;
        std::optional<Registration> want;
    };
    // A number outside the known statuses is not cut short: "0,11" gives nullopt, not Home. "0,"
    // and "0,x" do not fall back on the leading 0 either, and the range "(0-2)" is not read as a
    // status.
    const Case cases[] = {
        {"+CREG: 0,0", Registration::NotRegistered},
        {"+CREG: 0,1", Registration::Home},
        {"+CREG: 0,2", Registration::Searching},
        {"+CREG: 0,3", Registration::Denied},
        {"+CREG: 0,4", Registration::Unknown},
        {"+CREG: 0,5", Registration::Roaming},
        {"+CREG: 1,5", Registration::Roaming},
        {"+CREG: 0,6", Registration::Home},  // SMS only
        {"+CREG: 0,7", Registration::Roaming},
        {"+CREG: 0,8", Registration::NotRegistered},  // emergency calls only
        {"+CREG:0,1", Registration::Home},
        {"+CREG: 0, 2", Registration::Searching},
        {"+CREG: 2,1,\"8BE3\",\"2BAF\"", Registration::Home},
        {"+CREG: 2,5,\"550c\",\"5a29c0b\",7", Registration::Roaming},
        {"+CREG: 2,1, BBE5, 13ED265", Registration::Home},
        {"+CREG: 2,3,0012,0034", Registration::Denied},
        // Without <n>: the unsolicited forms, which some modems give as the reply.
        {"+CREG: 2", Registration::Searching},
        {"+CREG: 5", Registration::Roaming},
        {"+CREG: 1, BBE5, 13ED265", Registration::Home},
        {"+CREG: 3,\"00C3\",\"0000D2A1\"", Registration::Denied},
        {"+CREG: 1,\"00C3\",\"0000D2A1\",7", Registration::Home},
        {"+CREG: 0,11", std::nullopt},
        {"+CREG: 0,", std::nullopt},
        {"+CREG: 0,x", std::nullopt},
        {"+CREG: (0-2)", std::nullopt},
        {"+CREG:", std::nullopt},
        {"+CGREG: 0,1", std::nullopt},
        {"+CPIN: READY", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCregQuery(c.line), c.want) << c.line;
}

// All four fields must be plain numbers from 0 to 255, with blanks allowed before them. 255
// passes, while 256 and 1670 void the line.
TEST(SubmitParametersReply, ReadsFourNumbersOrNothing) {
    struct Case {
        std::string_view line;
        std::optional<SubmitParameters> want;
    };
    // A field with anything after its digits voids the whole line too: "167;AT+CMGD=1" is not cut
    // down to 167. Three or five fields are refused in the same way, and empty fields do not read
    // as zero here, unlike in the storage reply.
    const Case cases[] = {
        {"+CSMP: 17,167,0,0", SubmitParameters{17, 167, 0, 0}},
        {"+CSMP: 49, 169, 0, 8", SubmitParameters{49, 169, 0, 8}},
        {"+CSMP:1,255,0,0", SubmitParameters{1, 255, 0, 0}},
        // An absolute validity period: cannot be set back as it was read.
        {"+CSMP: 25,\"26/12/15,10:30:00+04\",0,0", std::nullopt},
        {"+CSMP: 17,167,0", std::nullopt},
        {"+CSMP: 17,167,0,0,1", std::nullopt},
        {"+CSMP: 17,1670,0,0", std::nullopt},
        {"+CSMP: 17,256,0,0", std::nullopt},
        {"+CSMP: 17,167;AT+CMGD=1,0,0", std::nullopt},
        {"+CSMP: ,,,", std::nullopt},
        {"+CSCA: \"+34600000000\",145", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCsmpQuery(c.line), c.want) << c.line;
}
