// Telling a held key's repeats from new presses, from the events' order and
// the window system's time stamps, as X11 delivers them.
#include <gtest/gtest.h>

#include <vector>

#include "ui/repeat_guard.h"

using quorvin::HeldKeyJudge;

namespace {

// Replays short sequences of key events through a HeldKeyJudge and compares its verdict on each
// press, true meaning a repeat. The table at the end holds the sequences, and judge() turns each
// one into its list of verdicts.
struct Event {
    bool press;
    unsigned long time;
    // Passed on for presses alone; judge() gives a release just its time.
    bool qtRepeat = false;
};

// The verdict of each press, in order.
std::vector<bool> judge(const std::vector<Event>& events) {
    // A new judge for each sequence, so no held key carries over into the next case.
    HeldKeyJudge judge;
    std::vector<bool> repeats;
    for (const Event& e : events) {
        if (e.press)
            repeats.push_back(judge.press(e.time, e.qtRepeat));
        else
            judge.release(e.time);
    }
    // Releases add no entry: the first case has six events and three verdicts.
    return repeats;
}

TEST(HeldKeyJudge, RepeatsAreToldWhateverQtSays) {
    struct Case {
        const char* why;
        std::vector<Event> events;
        std::vector<bool> repeats;
    };
    // A release and press both at 1660 are a repeat, while a release at 1040 and a press at 1080
    // make a new one. Without a release the gap between presses counts: 660 and 1000 are repeats,
    // 4000 is new.
    const Case cases[] = {
        {"X11 repeats as release and press pairs of one time, not flagged by Qt",
         {{true, 1000}, {false, 1660}, {true, 1660}, {false, 1700}, {true, 1700}, {false, 1740}},
         {false, true, true}},
        {"the same pairs flagged by Qt",
         {{true, 1000}, {false, 1660, true}, {true, 1660, true}},
         {false, true}},
        {"detectable auto-repeat: presses without releases",
         {{true, 1000}, {true, 1660}, {true, 1700}},
         {false, true, true}},
        {"a real release, then a new press", {{true, 1000}, {false, 1090}, {true, 1250}}, {false, false}},
        {"quick double press", {{true, 1000}, {false, 1040}, {true, 1080}, {false, 1120}}, {false, false}},
        {"release lost to another program, pressed again later",
         {{true, 1000}, {true, 5000}},
         {false, false}},
        {"held past the lost-release time keeps repeating",
         {{true, 1000}, {true, 1660}, {true, 1700}, {true, 2700}},
         {false, true, true, true}},
        {"made by a program (no time): a press after a release is new",
         {{true, 0}, {true, 0, true}, {false, 0}, {true, 0}},
         {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(judge(c.events), c.repeats);
    }
}

}  // namespace
