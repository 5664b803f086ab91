// CPU time of this process, for tests and benchmarks that check a wait costs
// nothing.
#pragma once

namespace quorvin {

// User plus system CPU seconds used by the process so far.
double cpuSeconds();

}  // namespace quorvin
