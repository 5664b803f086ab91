/*
 * Builds what a modem hands over for a received SMS: a whole SMS-DELIVER PDU in hex, or just the
 * body as text mode shows it. A long text is first cut into one spec per part, and each spec is
 * then encoded on its own. Both output forms take their alphabet, header and packing from
 * userDataOf, so they agree on the same message.
 */
#include "tools/modemsim/deliver_pdu.h"

#include <algorithm>

#include "codec/gsm_alphabet.h"
#include "codec/pdu_fields.h"
#include "platform/text.h"

namespace modemsim {
namespace {

using quorvin::Octets;

constexpr char kServiceCentre[] = "07914306073011F0";  // +34607003110

// "24/03/15,10:22:05+04" -> seven swapped semi-octet pairs.
Octets stampOctets(const std::string& stamp) {
    Octets octets;
    auto swapped = [](char tens, char units) {
        return static_cast<std::uint8_t>((units - '0') << 4 | (tens - '0'));
    };
    // Two digits and a separator per field, so steps of 3 visit 0 to 15; "24" becomes 0x42.
    for (std::size_t at = 0; at + 1 < 17 && at + 1 < stamp.size(); at += 3)
        octets.push_back(swapped(stamp[at], stamp[at + 1]));
    std::uint8_t zone = 0;
    if (stamp.size() >= 20) {
        zone = swapped(stamp[18], stamp[19]);
        // The sign sits in bit 3, beside the swapped tens digit: "-04" gives 0x40 | 0x08 = 0x48.
        if (stamp[17] == '-') zone |= 0x08;
    }
    // A short stamp is filled with zeros, so the field keeps its seven octets and those after it
    // stay in place.
    octets.resize(6, 0);
    octets.push_back(zone);
    return octets;
}

Octets senderField(const std::string& sender) {
    if (const auto number = quorvin::writeNumberAddress(sender)) return *number;
    const auto septets = quorvin::encodeGsmSeptets(QString::fromStdString(sender)).value_or(Octets{});
    const Octets packed = quorvin::packSeptets(septets, 0);
    // The length counts semi-octets in use, not characters: "Ana" is 21 bits, so (21 + 3) / 4 = 6.
    // 0xD0 marks an alphanumeric sender. A name the alphabet cannot hold goes out empty, with
    // length 0.
    Octets field{static_cast<std::uint8_t>((septets.size() * 7 + 3) / 4), 0xD0};
    field.insert(field.end(), packed.begin(), packed.end());
    return field;
}

}  // namespace

namespace {

// The coding scheme, the user-data length and the user data of `spec`.
struct UserData {
    std::uint8_t dcs = 0;
    // Septets when sevenBit, octets otherwise; the header counts in both.
    std::uint8_t length = 0;
    Octets octets;
    bool sevenBit = true;
};

UserData userDataOf(const DeliverSpec& spec) {
    const auto septets = spec.ucs2 ? std::nullopt : quorvin::encodeGsmSeptets(spec.text);
    Octets header;
    if (spec.part) {
        const auto& p = *spec.part;
        // The first octet counts those after it. Element 0x08 carries a 16-bit reference, 0x00
        // only its low byte: 0x1234 goes as 12 34 or as 34.
        if (p.sixteenBitReference)
            header = {6,
                      0x08,
                      4,
                      static_cast<std::uint8_t>(p.reference >> 8),
                      static_cast<std::uint8_t>(p.reference),
                      static_cast<std::uint8_t>(p.total),
                      static_cast<std::uint8_t>(p.sequence)};
        else
            header = {5,
                      0x00,
                      3,
                      static_cast<std::uint8_t>(p.reference),
                      static_cast<std::uint8_t>(p.total),
                      static_cast<std::uint8_t>(p.sequence)};
    }
    UserData data;
    data.octets = header;
    if (septets) {
        // Text must start on a septet boundary after the header. Six octets are 48 bits, so 7
        // septets and 1 fill bit; seven octets are 56 bits, so 8 septets and no fill.
        const std::size_t headerSeptets = (header.size() * 8 + 6) / 7;
        data.length = static_cast<std::uint8_t>(headerSeptets + septets->size());
        const Octets packed =
            quorvin::packSeptets(*septets, static_cast<int>(headerSeptets * 7 - header.size() * 8));
        data.octets.insert(data.octets.end(), packed.begin(), packed.end());
        return data;
    }
    data.dcs = 0x08;
    data.sevenBit = false;
    // High byte first; a character beyond the 16-bit range goes as its two surrogates.
    for (const char16_t unit : spec.text.toStdU16String()) {
        data.octets.push_back(static_cast<std::uint8_t>(unit >> 8));
        data.octets.push_back(static_cast<std::uint8_t>(unit));
    }
    data.length = static_cast<std::uint8_t>(data.octets.size());
    return data;
}

}  // namespace

std::string deliverPdu(const DeliverSpec& spec) {
    const UserData data = userDataOf(spec);
    // 0x40 announces a header at the start of the user data; without it a reader would show the
    // header as text.
    Octets tpdu{static_cast<std::uint8_t>(spec.part ? 0x44 : 0x04)};
    const Octets sender = senderField(spec.sender);
    tpdu.insert(tpdu.end(), sender.begin(), sender.end());
    tpdu.push_back(0x00);
    tpdu.push_back(data.dcs);
    const Octets stamp = stampOctets(spec.stamp);
    tpdu.insert(tpdu.end(), stamp.begin(), stamp.end());
    tpdu.push_back(data.length);
    tpdu.insert(tpdu.end(), data.octets.begin(), data.octets.end());
    return kServiceCentre + quorvin::hexFromOctets(tpdu);
}

std::string textModeBody(const DeliverSpec& spec) {
    const UserData data = userDataOf(spec);
    // Only a 7-bit message without a header can be shown as characters; the rest goes in hex,
    // header included.
    if (data.sevenBit && !spec.part) return quorvin::toCp1252(spec.text);
    return quorvin::hexFromOctets(data.octets);
}

std::vector<DeliverSpec> concatenatedSpecs(const std::string& sender, const std::string& stamp,
                                           const QString& text, int reference, bool ucs2) {
    // Cut by characters: 153 of the 7-bit alphabet (fewer with extension
    // characters, which take two) or 67 UTF-16 units.
    const auto septets = ucs2 ? std::nullopt : quorvin::encodeGsmSeptets(text);
    // One character outside the 7-bit alphabet makes the whole text wide, and with it every part.
    const bool wide = !septets;
    const std::size_t whole = wide ? static_cast<std::size_t>(text.size()) : septets->size();
    // 1000 means no cut, since such a text has at most 160 units. Otherwise the 6-octet header
    // takes its share of 140 octets: 160 - 7 = 153 septets, or 134 / 2 = 67 units.
    const int perPart = whole <= (wide ? 70u : 160u) ? 1000 : wide ? 67 : 153;
    std::vector<QString> pieces;
    QString piece;
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        const QString character = text.mid(i, pair ? 2 : 1);
        const int cost = wide ? static_cast<int>(character.size())
                              : static_cast<int>(quorvin::encodeGsmSeptets(character)->size());
        // A character is never split: with 152 used, one costing 2 moves to the next part, and
        // this one ends a septet short.
        if (used + cost > perPart) {
            pieces.push_back(piece);
            piece.clear();
            used = 0;
        }
        piece += character;
        used += cost;
        if (pair) ++i;
    }
    // Runs for an empty text too, which gives one empty message rather than none.
    pieces.push_back(piece);
    std::vector<DeliverSpec> specs;
    const int total = static_cast<int>(pieces.size());
    for (int i = 0; i < total; ++i) {
        // A text that fits one message goes without a header, as phones send it.
        std::optional<DeliverPart> part;
        // Parts count from 1, and the short header form is used.
        if (total > 1) part = DeliverPart{reference, total, i + 1, false};
        specs.push_back({sender, stamp, pieces[static_cast<std::size_t>(i)], wide, part});
    }
    return specs;
}

std::vector<std::string> deliverConcatenated(const std::string& sender, const std::string& stamp,
                                             const QString& text, int reference, bool ucs2) {
    std::vector<std::string> pdus;
    for (const DeliverSpec& spec : concatenatedSpecs(sender, stamp, text, reference, ucs2))
        pdus.push_back(deliverPdu(spec));
    return pdus;
}

}  // namespace modemsim
