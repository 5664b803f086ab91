// The colour of the link lamp: red the port is closed, yellow the modem does
// not answer, lime it does. The supervision cycle decides it; the signal
// history keeps it per minute, so it sits below both.
#pragma once

namespace quorvin {

enum class Lamp { Red, Yellow, Lime };

}  // namespace quorvin
