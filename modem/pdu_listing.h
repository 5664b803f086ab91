// Where the PDUs of a PDU-mode listing go: each line that follows a listing
// entry of a received message ("+CMGL: <index>,<stat>,,<length>").
#pragma once

#include <string_view>

namespace quorvin {

struct PduSink {
    virtual ~PduSink() = default;
    // The line after an entry of a received message: its PDU, unless the
    // modem sent something else. `read`: the entry was listed as read
    // ("+CMGL: <index>,1,..."), a message the log may already hold.
    virtual void pduListed(std::string_view line, bool read) = 0;
};

}  // namespace quorvin
