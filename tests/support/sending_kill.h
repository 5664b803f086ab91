// A moment to kill the program while it sends from the spool, picked from a
// seeded generator: once the modem has taken a few more messages, or as a
// number command or a message body goes out, whichever comes first.
#pragma once

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <cstddef>
#include <random>
#include <thread>

#include "tools/modemsim/sim_modem.h"

namespace quorvin::testing {

// Returns when the moment has come; a failure when neither came in a minute.
inline ::testing::AssertionResult awaitSendingKillMoment(const modemsim::SimModem& sim,
                                                         std::mt19937& moments) {
    const std::size_t submitted = sim.submitted().size();
    const std::size_t more = 1 + moments() % 4;
    const std::size_t commands = sim.commands().size() + moments() % 40;
    if (!QTest::qWaitFor(
            [&] {
                return sim.submitted().size() >= submitted + more || sim.commands().size() >= commands + 60;
            },
            60000))
        return ::testing::AssertionFailure() << "the modem took nothing more for a minute";
    while (sim.commands().size() < commands) std::this_thread::yield();
    return ::testing::AssertionSuccess();
}

}  // namespace quorvin::testing
