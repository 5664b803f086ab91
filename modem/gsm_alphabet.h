// What one text message can carry: the GSM 7-bit default alphabet of
// 3GPP TS 23.038 and its extension table, 160 characters a message. A text
// outside it may reach the phone changed (an accent dropped, a '?') or be
// sent by the modem in another coding with fewer characters; a longer text
// may be cut or split. The panel marks such texts before they are sent.
#pragma once

#include <QString>

namespace quorvin {

constexpr int kSmsSeptets = 160;

struct GsmFit {
    int septets = 0;  // length in the 7-bit alphabet; an extension character counts two
    QString outside;  // characters the alphabet lacks, each once, in their order
    bool operator==(const GsmFit&) const = default;
    bool fitsOneMessage() const { return outside.isEmpty() && septets <= kSmsSeptets; }
};

// Characters outside the alphabet count one septet each.
GsmFit checkGsmText(const QString& text);

// The operator's warning about `fit`, in Spanish, one sentence per problem;
// empty when the text fits one message as typed.
QString gsmWarning(const GsmFit& fit);

}  // namespace quorvin
