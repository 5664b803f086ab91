#include "platform/text.h"

#include <gtest/gtest.h>

using namespace quorvin;

TEST(Text, TrimRemovesBytesUpTo32AtBothEnds) {
    EXPECT_EQ(trimControl(std::string_view("\x01\t AT+CSQ \r\n\x1f", 13)), "AT+CSQ");
    EXPECT_EQ(trimControl("  "), "");
    EXPECT_EQ(trimControl("a b"), "a b");
    EXPECT_EQ(trimControl("\xA0x\xA0"), "\xA0x\xA0");  // no-break space is not trimmed
}

TEST(Text, LowerCaseFollowsWindows1252) {
    struct Case {
        const char* why;
        unsigned char in;
        unsigned char want;
    };
    const Case cases[] = {
        {"ASCII capital", 'Q', 'q'},     {"ASCII small stays", 'q', 'q'},
        {"digit stays", '5', '5'},       {"A grave", 0xC0, 0xE0},
        {"N tilde", 0xD1, 0xF1},         {"multiplication sign stays", 0xD7, 0xD7},
        {"thorn", 0xDE, 0xFE},           {"sharp s stays", 0xDF, 0xDF},
        {"S caron", 0x8A, 0x9A},         {"OE ligature", 0x8C, 0x9C},
        {"Z caron", 0x8E, 0x9E},         {"Y diaeresis", 0x9F, 0xFF},
        {"euro sign stays", 0x80, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lowerCp1252(c.in), c.want);
    }
}

TEST(Text, Cp1252RoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(toCp1252(fromCp1252(all)), all);
    EXPECT_EQ(fromCp1252("se\xF1"
                         "al \x80"),
              QString::fromUtf8("señal €"));
    EXPECT_EQ(toCp1252(QString::fromUtf8("número ☎")), "n\xFAmero ?");
}

TEST(Text, ReadDecimalLikeAtoi) {
    EXPECT_EQ(readDecimal(" 23,99"), 23);
    EXPECT_EQ(readDecimal("-1"), -1);
    EXPECT_EQ(readDecimal("+7x"), 7);
    EXPECT_EQ(readDecimal("x"), 0);
    EXPECT_EQ(readDecimal(""), 0);
    EXPECT_EQ(readDecimal("99999999999999999999"), 2147483647);
}

#include "platform/app_dir.h"

TEST(AppDir, FolderOfTheExecutable) {
    struct Case {
        const char* why;
        const char* exe;
        const char* dir;
        const char* log;
    };
    const Case cases[] = {
        {"ordinary folder", "/opt/quorvin/quorvin", "/opt/quorvin", "/opt/quorvin/rxsms.dat"},
        {"root keeps its separator", "/quorvin", "/", "//rxsms.dat"},
        {"doubled separator kept", "/opt//quorvin", "/opt//", "/opt///rxsms.dat"},
        {"no separator", "quorvin", "", "/rxsms.dat"},
        {"relative folder", "bin/quorvin", "bin", "bin/rxsms.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string dir = appDirFromExecutablePath(c.exe);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(appFilePath(dir, "rxsms.dat"), c.log);
    }
}
