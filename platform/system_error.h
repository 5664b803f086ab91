// The system's error texts in Spanish, like the rest of the window. The C
// library answers in the language of the machine's locale, which on a server
// or a fresh install is English ("No space left on device"); the operator
// reads these texts in the traffic log, the lamp's tooltip and the error box.
#pragma once

#include <QString>

namespace quorvin {

// The Spanish text for an errno value; the C library's own text for an errno
// our table does not hold.
QString systemErrorText(int code);

// A text that some library built from the C library's strerror (Qt's
// errorString(), for instance) in Spanish when it is one of the texts of our
// table, whole or at its end after ": "; otherwise unchanged.
QString spanishSystemText(const QString& text);

}  // namespace quorvin
