// A port in memory under the modem channel and the link keeper: it keeps what
// is written, hands over bytes the test makes arrive (through the event loop,
// as a real port does), opens the devices the test allows and fails when told.
#pragma once

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/modem_port.h"
#include "tests/support/memory_input.h"

namespace quorvin::testing {

class FakePort final : public ModemPort {
public:
    // open(): errno per device; a device not listed opens.
    std::map<std::string, int> refusals;
    // Everything written while open, in order.
    std::string written;
    // Told each write, after it is kept; a test answers from here.
    std::function<void(std::string_view)> onWrite;
    // The next write returns false (the port stays open).
    bool refuseNextWrite = false;
    int opens = 0;

    void setDevice(const std::string& path) override { device_ = path; }
    const std::string& device() const override { return device_; }
    bool open(QString* error = nullptr, int* errorCode = nullptr) override {
        close();
        ++opens;
        const auto refused = refusals.find(device_);
        const int code = device_.empty() ? ENOENT : refused == refusals.end() ? 0 : refused->second;
        if (errorCode) *errorCode = code;
        if (code != 0) {
            if (error) *error = QString::fromLocal8Bit(std::strerror(code));
            return false;
        }
        open_ = true;
        return true;
    }
    void close() override {
        open_ = false;
        input_.clear();
    }
    bool connected() const override { return open_; }
    bool setBaudRate(int baud) override {
        baud_ = baud;
        return true;
    }
    int baudRate() const override { return baud_; }
    int inputCount() const override { return input_.count(); }
    int read(char* buffer, int capacity) override { return input_.read(buffer, capacity); }
    bool writeStr(std::string_view bytes) override {
        if (!open_) return false;
        if (refuseNextWrite) {
            refuseNextWrite = false;
            return false;
        }
        written.append(bytes);
        if (onWrite) onWrite(bytes);
        return true;
    }

    // The modem sends `bytes`: they are waiting at once, and the receive
    // event comes from the event loop.
    void arrive(std::string_view bytes) {
        if (!open_) return;
        input_.arrive(*this, bytes);
    }
    // The open port fails: it closes and says why.
    void fail(PortFailure why) {
        if (!open_) return;
        close();
        emit failed(why);
    }

private:
    std::string device_;
    MemoryInput input_;
    int baud_ = 115200;
    bool open_ = false;
};

}  // namespace quorvin::testing
