/*
 * Reads SMS status reports in both forms a modem gives them, PDU and text mode, explains their
 * status in Spanish, and writes a report back as a PDU. Both readers fill the same structure, with
 * time stamps kept as text in the text-mode form. Status values are split the same way throughout:
 * the top three bits choose the class and the low five the reason. The small parsers for the +CDS
 * and +CDSI lines share the strict number reader with the text-mode one. Input that does not parse
 * gives std::nullopt, never a half-filled report.
 */
#include "codec/sms_status_report.h"

#include <charconv>
#include <vector>

#include "codec/pdu_fields.h"
#include "codec/sms_deliver.h"
#include "platform/text.h"

namespace quorvin {
namespace {

constexpr std::uint8_t kStatusReportType = 0x02;  // TP-MTI of an SMS-STATUS-REPORT
constexpr std::size_t kStampOctets = 7;

// The reasons TP-ST names, by its low five bits, for the two classes of
// temporary errors and for the permanent ones (23.040 9.2.3.15).
struct Reason {
    // Compared with the low five bits of the status, so the class bits play no part.
    int low;
    const char* text;
};
// Serves two classes: errors the network still retries (status 0x20 to 0x3F) and those where it
// has given up (0x60 to 0x7F).
constexpr Reason kTemporaryReasons[] = {
    {0x00, "congestión de la red"},
    {0x01, "teléfono ocupado"},
    {0x02, "el teléfono no responde (apagado o sin cobertura)"},
    {0x03, "servicio rechazado"},
    {0x04, "calidad de servicio no disponible"},
    {0x05, "error en el teléfono"},
};
// For class 2, status 0x40 to 0x5F: 0x46 has the low bits 0x06, an expired validity period.
constexpr Reason kPermanentReasons[] = {
    {0x00, "error de procedimiento remoto"},     {0x01, "destino incompatible"},
    {0x02, "el teléfono rechazó la conexión"},   {0x03, "número no disponible"},
    {0x04, "calidad de servicio no disponible"}, {0x05, "sin interconexión con la red del destinatario"},
    {0x06, "venció el plazo de validez"},        {0x07, "borrado por el remitente"},
    {0x08, "borrado por el centro de mensajes"}, {0x09, "el mensaje no existe en el centro de mensajes"},
};
// For class 0, status 0x00 to 0x1F.
constexpr Reason kCompletedReasons[] = {
    {0x00, "recibido por el teléfono"},
    {0x01, "entregado por el centro de mensajes, que no puede confirmar la recepción"},
    {0x02, "reemplazado por el centro de mensajes"},
};

// Looks up the low five bits. A reason the table lacks is shown by its number, and that is the
// whole status with its class bits: 0x5F reads "motivo 95".
template <std::size_t N>
QString reasonOf(const Reason (&table)[N], int status) {
    for (const Reason& reason : table)
        if (reason.low == (status & 0x1F)) return QString::fromUtf8(reason.text);
    return QString::fromUtf8("motivo %1 del centro de mensajes").arg(status);
}

// The TPDU read from `octets`: the report's fields, or nullopt.
std::optional<SmsStatusReport> readTpdu(std::span<const std::uint8_t> tpdu) {
    // The message type is in the two low bits; the others are flags and do not decide whether this
    // is a report.
    if (tpdu.size() < 2 || (tpdu[0] & 0x03) != kStatusReportType) return std::nullopt;
    SmsStatusReport report;
    report.reference = tpdu[1];
    // Must succeed before the length octet tpdu[2] is read below: success means that the octet
    // exists.
    const auto recipient = readAddress(tpdu.subspan(2));
    if (!recipient) return std::nullopt;
    // A number's length counts digits; a field this long is no report's.
    if (tpdu[2] > 20) return std::nullopt;
    auto rest = tpdu.subspan(2 + recipient->octets);
    // What must follow the address is two stamps of 7 octets and the status, 15 octets; more after
    // them is ignored.
    if (rest.size() < 2 * kStampOctets + 1) return std::nullopt;
    std::uint8_t stamp[kStampOctets];
    std::copy_n(rest.begin(), kStampOctets, stamp);
    report.serviceStamp = formatServiceCentreStamp(stamp);
    // The buffer is used again, so the first stamp has to be formatted before this copy.
    std::copy_n(rest.begin() + kStampOctets, kStampOctets, stamp);
    report.dischargeTime = formatServiceCentreStamp(stamp);
    report.status = rest[2 * kStampOctets];
    report.recipient = recipient->text;
    return report;
}

// Splits text-mode fields at commas outside double quotes, dropping the
// quotes and the blanks around each field.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool quoted = false;
    // Runs one step past the last character so that the end closes the last field. Empty text
    // therefore gives one empty field, and a quote left open ends there too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"') quoted = !quoted;
        // The quote state keeps a stamp such as "24/03/15,10:22:05+04" in one piece despite its
        // comma.
        if (i < text.size() && (quoted || text[i] != ',')) continue;
        std::string_view field = text.substr(start, i - start);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        fields.push_back(field);
        start = i + 1;
    }
    return fields;
}

// Accepts decimal text from 0 to `max` only when all of it is used. An empty field, a leading '+'
// or blank, trailing characters and a value too large for an int give std::nullopt.
std::optional<int> number(std::string_view text, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max)
        return std::nullopt;
    return value;
}

// "24/03/15,10:22:05+04" -> seven swapped semi-octet pairs; nullopt for
// anything else.
std::optional<Octets> stampOctets(std::string_view stamp) {
    if (stamp.size() != 20) return std::nullopt;
    // Where the tens digit of each pair stands, from the year to the seconds.
    const int at[] = {0, 3, 6, 9, 12, 15};
    Octets octets;
    for (const int i : at) {
        const char high = stamp[static_cast<std::size_t>(i)];
        const char low = stamp[static_cast<std::size_t>(i) + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9') return std::nullopt;
        // Swapped halves, the tens digit low: "24" becomes 0x42.
        octets.push_back(static_cast<std::uint8_t>((low - '0') << 4 | (high - '0')));
    }
    // At most 79, because the tens digit has just three bits; the fourth holds the sign.
    const auto quarters = number(stamp.substr(18), 79);
    if (!quarters || (stamp[17] != '+' && stamp[17] != '-')) return std::nullopt;
    // "+04" gives 0x40 and "-12" gives 0x29, which formatServiceCentreStamp turns back into the
    // same text.
    octets.push_back(
        static_cast<std::uint8_t>((*quarters % 10) << 4 | (*quarters / 10) | (stamp[17] == '-' ? 0x08 : 0)));
    return octets;
}

}  // namespace

// Only class 1 is still open. Class 3 shares its reasons but counts as failed, since the network
// has stopped trying, and so do the reserved classes 4 to 7.
DeliveryState deliveryStateOf(int status) {
    switch ((status >> 5) & 0x07) {
        case 0:
            return DeliveryState::Delivered;
        case 1:
            return DeliveryState::Pending;
        default:
            return DeliveryState::Failed;
    }
}

// Uses the same class bits as deliveryStateOf, so a change to the classes must be made in both.
// For example, 0x22 is pending and 0x62 failed, both with the reason that the phone does not
// answer.
QString deliveryStatusText(int status) {
    switch ((status >> 5) & 0x07) {
        case 0:
            return QString::fromUtf8("entregado: ") + reasonOf(kCompletedReasons, status);
        case 1:
            return QString::fromUtf8("pendiente, la red sigue intentando: ") +
                   reasonOf(kTemporaryReasons, status);
        case 2:
            return QString::fromUtf8("fallido: ") + reasonOf(kPermanentReasons, status);
        case 3:
            return QString::fromUtf8("fallido, la red dejó de intentar: ") +
                   reasonOf(kTemporaryReasons, status);
        default:
            return QString::fromUtf8("fallido: estado %1 reservado, tomado como servicio rechazado")
                .arg(status);
    }
}

std::optional<SmsStatusReport> decodeSmsStatusReport(std::string_view hexLine,
                                                     std::optional<int> tpduLength) {
    // Control bytes at the ends go first, since octetsFromHex refuses anything but digits.
    const auto pdu = octetsFromHex(trimControl(hexLine));
    if (!pdu || pdu->empty()) return std::nullopt;
    const std::span<const std::uint8_t> all(*pdu);
    // A stated length equal to the whole line means that no service-centre address stands in
    // front. With any other length, or none, the first octet is taken as the length of that
    // address.
    if (tpduLength && static_cast<std::size_t>(*tpduLength) == all.size()) return readTpdu(all);
    const std::size_t smscOctets = all[0];
    // At least one octet must remain after the address; readTpdu checks the rest.
    if (1 + smscOctets >= all.size()) return std::nullopt;
    return readTpdu(all.subspan(1 + smscOctets));
}

// The fields in order: first octet, reference, recipient, type of address, service-centre stamp,
// discharge time, status. Fields after the seventh are ignored.
std::optional<SmsStatusReport> parseTextStatusReport(std::string_view text) {
    const auto fields = splitFields(text);
    if (fields.size() < 7) return std::nullopt;
    const auto first = number(fields[0], 255);
    const auto reference = number(fields[1], 255);
    const auto status = number(fields[6], 255);
    if (!first || (*first & 0x03) != kStatusReportType || !reference || !status) return std::nullopt;
    // The octets are thrown away; the call only tests the form, and the report keeps the text.
    if (!stampOctets(fields[4]) || !stampOctets(fields[5])) return std::nullopt;
    SmsStatusReport report;
    report.reference = *reference;
    report.recipient = fromCp1252(fields[2]);
    // Some modems give the type of a number written without its '+'.
    if (number(fields[3], 255) == kInternationalAddress && !report.recipient.startsWith(QLatin1Char('+')))
        report.recipient.prepend(QLatin1Char('+'));
    report.serviceStamp = std::string(fields[4]);
    report.dischargeTime = std::string(fields[5]);
    report.status = *status;
    return report;
}

// Takes the line only when a single number follows the prefix: "+CDS: 25" gives 25. A text-mode
// report on the same line has commas and gives std::nullopt.
std::optional<int> parseCdsPduLength(std::string_view line) {
    constexpr std::string_view kPrefix = "+CDS:";
    if (!line.starts_with(kPrefix)) return std::nullopt;
    line.remove_prefix(kPrefix.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return number(line, 255);
}

// Reads a storage name and an index: +CDSI: "SR",3 gives SR and 3. The name may come with or
// without quotes but must not be empty.
std::optional<StoredReport> parseCdsi(std::string_view line) {
    constexpr std::string_view kPrefix = "+CDSI:";
    if (!line.starts_with(kPrefix)) return std::nullopt;
    const auto fields = splitFields(line.substr(kPrefix.size()));
    if (fields.size() != 2) return std::nullopt;
    const auto index = number(fields[1], 99999);
    if (!index || fields[0].empty()) return std::nullopt;
    return StoredReport{std::string(fields[0]), *index};
}

// The reverse of decodeSmsStatusReport. A recipient that is a name rather than a number has no
// encoding here and gives std::nullopt, as does a stamp with hexadecimal letters, which a decoded
// report can hold.
std::optional<std::string> encodeSmsStatusReport(const SmsStatusReport& report) {
    const auto address = writeNumberAddress(report.recipient.toStdString());
    const auto stamp = stampOctets(report.serviceStamp);
    const auto discharge = stampOctets(report.dischargeTime);
    if (!address || !stamp || !discharge || report.reference < 0 || report.reference > 255)
        return std::nullopt;
    Octets tpdu{0x06, static_cast<std::uint8_t>(report.reference)};  // a report, no more messages waiting
    tpdu.insert(tpdu.end(), address->begin(), address->end());
    tpdu.insert(tpdu.end(), stamp->begin(), stamp->end());
    tpdu.insert(tpdu.end(), discharge->begin(), discharge->end());
    tpdu.push_back(static_cast<std::uint8_t>(report.status));
    // The leading "00" is a service-centre address of length zero, which decodeSmsStatusReport
    // skips as one octet.
    return "00" + hexFromOctets(tpdu);
}

}  // namespace quorvin
