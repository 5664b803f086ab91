// Settings files found by fuzzing to read differently once rewritten.
#include <gtest/gtest.h>

#include "settings/reg_file.h"
#include "settings/registry.h"

using namespace quorvin;

// A damaged value line ending in a backslash, kept apart from the next line by
// a blank line. Rewriting the file used to drop that blank line, so the next
// read took the following line for the rest of a wrapped hex list: a write of
// some other value made a value appear that the file never held.
TEST(RegFileRewrite, DamagedLineEndingInABackslashStaysApartFromTheNextLine) {
    struct Case {
        const char* why;
        std::string_view file;
    };
    const Case cases[] = {
        {"hex list cut short, blank line, hex digits", "[HKEY_CURRENT_USER\\K]\n\"a\"=hex:01,\\\n\n02\n"},
        {"typed hex list, blank line with blanks",
         "[HKEY_CURRENT_USER\\K]\r\n\"a\"=hex(7):61,\\\r\n \t\r\n00,00\r\n"},
        {"the blank line before the last line of the key",
         "[HKEY_CURRENT_USER\\K]\n\"a\"=HEX\\\n\n0\n\"b\"=\"x\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RegFileModel model = parseRegFile(c.file);
        ASSERT_EQ(findRegValue(model, "HKEY_CURRENT_USER", "K", "a"), nullptr);
        ASSERT_TRUE(setRegValue(model, "HKEY_CURRENT_USER", "K", "other", {REG_BINARY, "\x01"}));

        const std::string once = formatRegFile(model);
        const RegFileModel back = parseRegFile(once);
        EXPECT_EQ(findRegValue(back, "HKEY_CURRENT_USER", "K", "a"), nullptr) << once;
        ASSERT_NE(findRegValue(back, "HKEY_CURRENT_USER", "K", "other"), nullptr) << once;
        EXPECT_EQ(formatRegFile(back), once);
        // The damaged lines are all still there, in their order.
        EXPECT_EQ(back.keys.at(0).entries.size(), model.keys.at(0).entries.size()) << once;
    }
}
