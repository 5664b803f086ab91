// The serial link to the modem: a port over QSerialPort with the operations
// the program needs. Settings are fixed at 8 data bits, no parity, one stop
// bit, no flow control, DTR and RTS raised. A port that fails while open
// (read or resource error: the device went away, the line hung up) is closed
// and says so with failed(), so that a wait for it ends and the link can be
// tried again.
#pragma once

#include <QSerialPort>
#include <string>
#include <string_view>

#include "platform/modem_port.h"

namespace quorvin {

class SerialPort final : public ModemPort {
    Q_OBJECT
public:
    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    // The device path to open (e.g. /dev/ttyUSB0); empty opens nothing.
    void setDevice(const std::string& path) override { device_ = path; }
    const std::string& device() const override { return device_; }

    // Applies at once to an open port. Returns false when the driver refuses.
    bool setBaudRate(int baud) override;
    int baudRate() const override { return baud_; }

    // Opens the device with the fixed line settings; false and a reason when
    // it cannot (no such device, busy, refused). `errorCode` gets the errno
    // the failure stands for (see openFailureErrno).
    bool open(QString* error = nullptr, int* errorCode = nullptr) override;
    void close() override;
    bool connected() const override { return port_.isOpen(); }

    int inputCount() const override;
    int read(char* buffer, int capacity) override;
    // Written straight to the descriptor; a full output queue is waited for,
    // at most 100 ms per byte plus 1000 ms. A write the device refuses
    // closes the port and tells failed().
    bool writeStr(std::string_view bytes) override;

    // failed() is told for ReadError, ResourceError and WriteError. Qt's
    // text for them is not: after a hang-up reads return end-of-file and the
    // text is that of some earlier errno.

private:
    void handleError(QSerialPort::SerialPortError error);
    void closeFailed(PortFailure why);

    QSerialPort port_;
    std::string device_;
    int baud_ = 115200;
};

// The errno a failed QSerialPort::open stands for. Qt reports a missing device,
// and folds "no permission" and "busy" into one PermissionError; `accessErrno`
// (of access(path, R_OK | W_OK), 0 when allowed) tells those two apart.
// Anything else is EIO.
int openFailureErrno(QSerialPort::SerialPortError error, int accessErrno);

}  // namespace quorvin
