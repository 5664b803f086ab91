/*
 * Turns a text and a number into the hex lines and lengths that send it in PDU mode, and words the
 * plan for the operator. Coding and splitting are decided in splitText alone, which the plan and
 * the encoder both call, so the two agree on coding and part count. The encoder then writes each
 * piece as its own PDU: flags, address, coding, a concatenation header when there are several, and
 * the user data. Nothing is kept between calls.
 */
#include "codec/sms_submit_pdu.h"

#include "codec/gsm_alphabet.h"
#include "codec/pdu_fields.h"

namespace quorvin {
namespace {

constexpr std::uint8_t kSubmit = 0x01;     // message type; no validity period
constexpr std::uint8_t kHasHeader = 0x40;  // user data starts with a header
constexpr std::uint8_t kAskReport = 0x20;  // TP-SRR: a status report is requested
constexpr std::uint8_t kDcsGsm7 = 0x00;
constexpr std::uint8_t kDcsUcs2 = 0x08;
constexpr std::size_t kUserDataOctets = 140;
constexpr std::size_t kConcatHeaderOctets = 6;  // length, element 0x00, 3, ref, parts, part

// The pieces of a text: septets for the default alphabet, UTF-16 units for
// UCS2, split so that no escape sequence or surrogate pair is cut in two.
struct Pieces {
    SmsCoding coding;
    std::vector<Octets> septets;        // Gsm7
    std::vector<std::u16string> units;  // Ucs2
    // Only the list that matches the coding is filled; the other stays empty.
    std::size_t count() const { return coding == SmsCoding::Gsm7 ? septets.size() : units.size(); }
};

Pieces splitText(const QString& text) {
    // One character that has no septets moves the whole text to UCS2, not just its own part.
    if (const auto septets = encodeGsmSeptets(text)) {
        Pieces pieces{SmsCoding::Gsm7, {}, {}};
        const std::size_t whole = kUserDataOctets * 8 / 7;                            // 160
        const std::size_t perPart = (kUserDataOctets - kConcatHeaderOctets) * 8 / 7;  // 153
        // Counted in septets, not characters: an extension character such as the euro sign takes
        // two. An empty text fits here and gives one empty piece.
        if (septets->size() <= whole) {
            pieces.septets.push_back(*septets);
            return pieces;
        }
        // 161 septets no longer fit one message and go as 153 and 8, since every part gives up
        // room to the header.
        for (std::size_t at = 0; at < septets->size();) {
            std::size_t take = std::min(perPart, septets->size() - at);
            // An escape in last place belongs with the septet after it, so it moves to the next
            // part and this one carries 152.
            if (at + take < septets->size() && (*septets)[at + take - 1] == kGsmEscape) --take;
            pieces.septets.emplace_back(septets->begin() + static_cast<std::ptrdiff_t>(at),
                                        septets->begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take;
        }
        return pieces;
    }
    Pieces pieces{SmsCoding::Ucs2, {}, {}};
    const std::u16string units = text.toStdU16String();
    const std::size_t whole = kUserDataOctets / 2;                            // 70
    const std::size_t perPart = (kUserDataOctets - kConcatHeaderOctets) / 2;  // 67
    if (units.size() <= whole) {
        pieces.units.push_back(units);
        return pieces;
    }
    for (std::size_t at = 0; at < units.size();) {
        std::size_t take = std::min(perPart, units.size() - at);
        // With 71 units and a high surrogate at index 66, the parts hold 66 and 5 units.
        if (at + take < units.size() && QChar::isHighSurrogate(units[at + take - 1])) --take;
        pieces.units.push_back(units.substr(at, take));
        at += take;
    }
    return pieces;
}

}  // namespace

// Does not apply kMaxParts: a longer text still gets its real count here, while encodeSmsSubmit
// refuses it.
SubmitPlan planSubmit(const QString& text) {
    const Pieces pieces = splitText(text);
    return {pieces.coding, static_cast<int>(pieces.count())};
}

QString submitPlanNote(const QString& text) {
    const SubmitPlan plan = planSubmit(text);
    const bool unicode = plan.coding == SmsCoding::Ucs2;
    if (!unicode && plan.parts == 1) return {};
    QString note = QString::fromUtf8("Se enviará");
    if (unicode) note += QString::fromUtf8(" en Unicode (UCS2, 70 caracteres por mensaje)");
    // The 67 and 153 repeat the perPart values of splitText and must change with them.
    if (plan.parts > 1)
        note += QString::fromUtf8("%1 en %2 partes de hasta %3 caracteres")
                    .arg(unicode ? QStringLiteral(",") : QString())
                    .arg(plan.parts)
                    .arg(unicode ? 67 : 153);
    if (plan.parts > kMaxParts) note = QString::fromUtf8("Demasiado largo: más de %1 partes.").arg(kMaxParts);
    return note + QLatin1Char('.');
}

std::optional<std::vector<SubmitPdu>> encodeSmsSubmit(std::string_view number, const QString& text,
                                                      std::uint8_t reference, bool askReport) {
    const auto address = writeNumberAddress(number);
    if (!address) return std::nullopt;
    const Pieces pieces = splitText(text);
    const std::size_t parts = pieces.count();
    // Keeps the part count and part number within their single header octets below.
    if (parts > static_cast<std::size_t>(kMaxParts)) return std::nullopt;
    const bool concatenated = parts > 1;

    std::vector<SubmitPdu> pdus;
    for (std::size_t i = 0; i < parts; ++i) {
        // A concatenated part that asks for a report starts with 0x61; the 0x00 after it is the
        // message reference.
        Octets tpdu{static_cast<std::uint8_t>(kSubmit | (concatenated ? kHasHeader : 0) |
                                              (askReport ? kAskReport : 0)),
                    0x00};
        tpdu.insert(tpdu.end(), address->begin(), address->end());
        tpdu.push_back(0x00);  // protocol identifier: plain short message
        tpdu.push_back(pieces.coding == SmsCoding::Gsm7 ? kDcsGsm7 : kDcsUcs2);
        Octets header;
        // The 5 counts the octets after itself, the 3 those of the element's data. Part numbers
        // start at 1.
        if (concatenated)
            header = {
                5, 0x00, 3, reference, static_cast<std::uint8_t>(parts), static_cast<std::uint8_t>(i + 1)};
        if (pieces.coding == SmsCoding::Gsm7) {
            // The text starts on the septet boundary after the header.
            const std::size_t headerSeptets = (header.size() * 8 + 6) / 7;
            // Six header octets are 48 bits, rounded up to 7 septets or 49 bits, so fill is 1;
            // without a header both are 0.
            const int fill = static_cast<int>(headerSeptets * 7 - header.size() * 8);
            // The length is in septets here, header and fill included: 7 + 153 = 160 for a full
            // part.
            tpdu.push_back(static_cast<std::uint8_t>(headerSeptets + pieces.septets[i].size()));
            tpdu.insert(tpdu.end(), header.begin(), header.end());
            const Octets packed = packSeptets(pieces.septets[i], fill);
            tpdu.insert(tpdu.end(), packed.begin(), packed.end());
        } else {
            // For UCS2 the length is in octets: 6 + 67 * 2 = 140 for a full part.
            tpdu.push_back(static_cast<std::uint8_t>(header.size() + pieces.units[i].size() * 2));
            tpdu.insert(tpdu.end(), header.begin(), header.end());
            for (const char16_t unit : pieces.units[i]) {
                // High octet first, whatever the byte order of the machine.
                tpdu.push_back(static_cast<std::uint8_t>(unit >> 8));
                tpdu.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            }
        }
        // The length leaves out the leading "00", which is the service-centre field.
        pdus.push_back({"00" + hexFromOctets(tpdu), static_cast<int>(tpdu.size())});
    }
    return pdus;
}

}  // namespace quorvin
