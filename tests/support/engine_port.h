// The simulated modem in memory: a port whose other end is the modem engine
// itself, on the test's thread, with no pseudo-terminal and no modem thread.
// What the program writes is fed to the engine at once; the engine's echo and
// replies arrive through the event loop (after the hold a reply asks for), as
// a real port's bytes do. For station tests that need a modem that answers but
// none of a terminal's own behaviour (hang-ups, a line that trickles bytes,
// device paths that change): those keep the modem on a pseudo-terminal.
#pragma once

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modem_port.h"
#include "tests/support/memory_input.h"
#include "tools/modemsim/modem_engine.h"

namespace quorvin::testing {

class EnginePort final : public ModemPort {
public:
    // A modem of its own; or one that outlives the port, as a device keeps its
    // storage across the stations that open it.
    EnginePort() : engine_(&ownEngine_) {}
    explicit EnginePort(modemsim::ModemEngine& engine) : engine_(&engine) {}

    modemsim::ModemEngine& engine() { return *engine_; }
    // Every reply is held back this long; the echo is not.
    void setDelayMs(int ms) { delayMs_ = ms; }
    // Lines the modem sends unasked (a "+CMTI:" announcement, say), framed.
    void announce(std::string_view line) { arrive(modemsim::framedLine(line)); }

    void setDevice(const std::string& path) override { device_ = path; }
    const std::string& device() const override { return device_; }
    bool open(QString* error = nullptr, int* errorCode = nullptr) override {
        if (errorCode) *errorCode = 0;
        if (error) error->clear();
        open_ = true;
        input_.clear();
        return true;
    }
    void close() override {
        open_ = false;
        input_.clear();
    }
    bool connected() const override { return open_; }
    int inputCount() const override { return input_.count(); }
    int read(char* buffer, int capacity) override { return input_.read(buffer, capacity); }
    bool writeStr(std::string_view bytes) override {
        if (!open_) return false;
        std::vector<modemsim::Output> out;
        engine_->feed(bytes, out);
        // Held replies keep their order: each waits for the hold of the
        // ones before it, as on the modem's own line.
        int holdMs = 0;
        for (modemsim::Output& o : out) {
            holdMs += o.holdMs;
            const int dueMs = holdMs + (o.reply ? delayMs_ : 0);
            if (dueMs == 0) {
                arrive(o.bytes);
                continue;
            }
            QTimer::singleShot(dueMs, this, [this, bytes = std::move(o.bytes)] { arrive(bytes); });
        }
        return true;
    }
    bool setBaudRate(int baud) override {
        baud_ = baud;
        return true;
    }
    int baudRate() const override { return baud_; }

private:
    void arrive(std::string_view bytes) {
        if (!open_) return;
        input_.arrive(*this, bytes);
    }

    modemsim::ModemEngine ownEngine_;
    modemsim::ModemEngine* engine_;
    int delayMs_ = 0;
    std::string device_;
    MemoryInput input_;
    int baud_ = 115200;
    bool open_ = false;
};

}  // namespace quorvin::testing
