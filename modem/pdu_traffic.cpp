/*
 * Decodes the PDU behind a "TX: " or "RX: " prefix into one indented summary line, which the view
 * logs through its inner view straight after the raw line while it is switched on.
 */
#include "modem/pdu_traffic.h"

#include <QRegularExpression>
#include <QStringList>

#include "codec/sms_deliver.h"
#include "platform/text.h"

namespace quorvin {

std::optional<std::string> readablePduLine(std::string_view trafficLine) {
    const bool sent = trafficLine.starts_with("TX: ");
    if (!sent && !trafficLine.starts_with("RX: ")) return std::nullopt;
    const std::string_view pdu = trafficLine.substr(4);
    // The direction picks the decoder, since a submission and a delivery are laid out differently;
    // text the decoder rejects gets no summary.
    const auto message = sent ? decodeSmsSubmit(pdu) : decodeSmsDeliver(pdu);
    if (!message) return std::nullopt;
    QString line = sent ? QStringLiteral("    SMS para %1").arg(message->sender)
                        : QStringLiteral("    SMS de %1 [%2]")
                              .arg(message->sender, QString::fromStdString(message->stamp));
    if (message->part)
        line += QStringLiteral(" (parte %1 de %2)").arg(message->part->sequence).arg(message->part->total);
    if (message->coding == SmsCoding::EightBit) line += QStringLiteral(" (datos de 8 bits)");
    // One traffic line: the text's own line ends shown as " / ".
    static const QRegularExpression kLineEnd(QStringLiteral("\r\n|\r|\n"));
    // The pattern tries CR LF before a lone CR, so a Windows line end gives one " / " and not two.
    line += QStringLiteral(": ") + message->text.split(kLineEnd).join(QStringLiteral(" / "));
    return toCp1252Visible(line);
}

void PduTrafficView::addTrafficLine(std::string_view line, LogColour colour) {
    inner_.addTrafficLine(line, colour);
    if (!on_) return;
    if (const auto readable = readablePduLine(line)) inner_.addTrafficLine(*readable, colour);
}

}  // namespace quorvin
