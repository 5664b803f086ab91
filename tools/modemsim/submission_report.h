// What the simulated modem was handed with AT+CMGS, told to a trainee in
// Spanish (UTF-8): the destination, the part and the text, read from the PDU
// in PDU mode; once every part of a long message has come, the whole text.
//   SMS para +5491155550100: ALARMA PUERTA
//   SMS para +34600111222 (parte 1 de 2): Válvula 3 abierta: presión...
//   SMS para +34600111222 (2 partes, completo): Válvula 3 abierta: presión 2,5 bar
// A text's line breaks are shown as " / ", other control characters by name.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/modemsim/modem_engine.h"

namespace modemsim {

class SubmissionReport {
public:
    // The lines one submission adds: its own, and the whole message when it
    // was the last part missing.
    std::vector<std::string> add(const Submission& submission);

private:
    // Parts of long messages seen so far, by destination and reference.
    std::map<std::pair<QString, int>, std::map<int, QString>> parts_;
};

}  // namespace modemsim
