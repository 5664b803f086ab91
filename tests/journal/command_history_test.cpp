// Recalling typed commands with Up and Down.
#include "journal/command_history.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quorvin;

namespace {

// One key on a box that shows `box`: the box shows the recalled text, or
// keeps its own when nothing is recalled.
enum class Key { Up, Down };
// One press and the text it must leave. The next press starts from that text, so the steps of a
// case cannot be reordered.
struct Step {
    Key key;
    QString want;  // the box afterwards
};
struct HistoryCase {
    const char* why;
    QStringList sent;
    QString typed;  // in the box when browsing starts
    std::vector<Step> steps;
};

// A step that repeats the text before it is a press that must change nothing: after three commands
// the fourth Up still shows "AT", and the fourth Down still shows the draft "AT+C".
const HistoryCase kHistoryCases[] = {
    {"up walks back, down walks forward and returns to the draft",
     {"AT", "ATI", "AT+CSQ"},
     "AT+C",
     {{Key::Up, "AT+CSQ"},
      {Key::Up, "ATI"},
      {Key::Up, "AT"},
      {Key::Up, "AT"},
      {Key::Down, "ATI"},
      {Key::Down, "AT+CSQ"},
      {Key::Down, "AT+C"},
      {Key::Down, "AT+C"}}},
    {"the box still holds the last command: up skips to the one before",
     {"AT", "ATI"},
     "ATI",
     {{Key::Up, "AT"}, {Key::Down, "ATI"}}},
    {"no history", {}, "AT", {{Key::Up, "AT"}, {Key::Down, "AT"}}},
    {"down before up does nothing", {"AT"}, "X", {{Key::Down, "X"}, {Key::Up, "AT"}}},
    {"repeats and empty commands are kept once",
     {"AT", "AT", "", "ATI", "ATI"},
     "",
     {{Key::Up, "ATI"}, {Key::Up, "AT"}, {Key::Up, "AT"}}},
    {"a command sent again later is a new entry",
     {"AT", "ATI", "AT"},
     "",
     {{Key::Up, "AT"}, {Key::Up, "ATI"}, {Key::Up, "AT"}}},
};

TEST(CommandHistory, UpAndDownAsInATerminal) {
    for (const auto& c : kHistoryCases) {
        SCOPED_TRACE(c.why);
        CommandHistory history;
        for (const QString& command : c.sent) history.add(command);
        QString box = c.typed;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto recalled = c.steps[i].key == Key::Up ? history.older(box) : history.newer(box);
            // An empty result leaves the box alone, so these cases accept both "nothing recalled"
            // and the same text recalled again.
            box = recalled.value_or(box);
            EXPECT_EQ(box, c.steps[i].want);
        }
    }
}

TEST(CommandHistory, SendingEndsBrowsingAndKeepsTheNewestEntries) {
    CommandHistory history;
    history.add("AT");
    history.add("ATI");
    EXPECT_EQ(history.older(""), "ATI");
    EXPECT_EQ(history.older("ATI"), "AT");
    // "AT" differs from the newest entry "ATI", so it is added as a third entry. The add also
    // forgets the browsing position: Down has nothing to give, and the next Up starts from the
    // newest entry.
    history.add("AT");  // sent from the middle of the history
    EXPECT_EQ(history.newer("AT"), std::nullopt);
    EXPECT_EQ(history.older(""), "AT");

    // Each number differs from the one before, so none is dropped as a repeat. Of the kMaxEntries
    // + 10 numbers, 0 to 9 fall out along with the three earlier commands, which leaves "10" in
    // front.
    for (std::size_t i = 0; i < CommandHistory::kMaxEntries + 10; ++i) history.add(QString::number(i));
    ASSERT_EQ(history.entries().size(), CommandHistory::kMaxEntries);
    EXPECT_EQ(history.entries().front(), "10");
}

}  // namespace
