// One received message as the capture hands it over, the log keeps it and the
// forwarding program is given it. All three are Windows-1252 bytes, the
// encoding rxsms.dat stores: in text mode as the modem listed them (NUL bytes
// dropped), in PDU mode the decoded text with any character Windows-1252
// lacks in its visible "<U+2192>" form. The body's lines are joined by CR LF,
// with no line end after the last one. In PDU mode the sender and the body
// also come as exact UTF-8, for the forwarding program: the visible form
// cannot tell "→" from a sender who typed "<U+2192>".
#pragma once

#include <string>

namespace quorvin {

struct ReceivedMessage {
    std::string sender;         // empty when the listing entry's could not be read
    std::string stamp;          // the service centre time stamp as listed, "24/01/05,10:30:00+04"
    std::string body;           // never empty: a message without text is not handed over
    std::string exactSender{};  // UTF-8; empty when the message was not decoded from Unicode
    std::string exactBody{};    // UTF-8, lines joined by CR LF; empty likewise
    // The same entry of the log: the exact forms are not part of it.
    bool operator==(const ReceivedMessage& other) const {
        return sender == other.sender && stamp == other.stamp && body == other.body;
    }
};

}  // namespace quorvin
