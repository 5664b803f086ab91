// Drives the SMS-DELIVER decoder with arbitrary PDUs: the input's bytes are
// the PDU's octets, listed in hexadecimal as a modem lists them.
//
// Checks, besides the sanitizers: a message read has a stamp of the text-mode
// form's length, a part numbered within its count, and 8-bit data shown as
// whole octets in hexadecimal; the same line in lower case reads the same;
// and the log body made from it never holds a byte the visible form should
// have replaced (no '?' appears that the text did not hold).
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/pdu_fields.h"
#include "codec/sms_deliver.h"
#include "fuzz/fuzz_check.h"
#include "inbox/received_text.h"

using namespace quorvin;
using quorvin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string hex = hexFromOctets({data, size});
    const auto message = decodeSmsDeliver(hex);
    std::string lower = hex;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    check(decodeSmsDeliver(lower) == message, "case changes the reading", hex);
    if (!message) return 0;
    check(message->stamp.size() == 20, "stamp form", message->stamp);
    if (message->part)
        check(message->part->sequence >= 1 && message->part->sequence <= message->part->total, "part number",
              hex);
    if (message->coding == SmsCoding::EightBit)
        check(message->text.size() % 2 == 0 && octetsFromHex(message->text.toStdString()).has_value(),
              "8-bit data as hex", hex);
    const std::string body = logBodyOf(message->text, message->coding);
    check(body.find('?') == std::string::npos || message->text.contains(QLatin1Char('?')), "a '?' in the log",
          hex);
    return 0;
}
