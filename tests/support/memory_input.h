// What a port in memory has received and not yet handed over: bytes are
// waiting at once, and the port's receive event comes from the event loop,
// as a real port's does.
#pragma once

#include <QMetaObject>
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/modem_port.h"

namespace quorvin::testing {

class MemoryInput {
public:
    int count() const { return static_cast<int>(bytes_.size()); }
    int read(char* buffer, int capacity) {
        const std::size_t n = std::min(bytes_.size(), static_cast<std::size_t>(capacity));
        bytes_.copy(buffer, n);
        bytes_.erase(0, n);
        return static_cast<int>(n);
    }
    void clear() { bytes_.clear(); }
    // `port` owns this input.
    void arrive(ModemPort& port, std::string_view bytes) {
        bytes_.append(bytes);
        QMetaObject::invokeMethod(
            &port,
            [&port, this] {
                if (port.onRxChar && !bytes_.empty()) port.onRxChar();
            },
            Qt::QueuedConnection);
    }

private:
    std::string bytes_;
};

}  // namespace quorvin::testing
