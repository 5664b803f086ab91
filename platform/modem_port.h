// The serial port as the modem channel and the link keeper use it: open and
// close a device, write and read bytes, an event when bytes are waiting and
// one when the open port fails. SerialPort implements it over QSerialPort;
// tests put a port in memory under the channel and the keeper.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

namespace quorvin {

// Why an open port failed; it has been closed when this is told.
enum class PortFailure {
    Read,   // reads fail or return end-of-file: unplugged or hung up
    Write,  // a write failed
    Gone,   // the device stopped being available
};

class ModemPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The device path to open (e.g. /dev/ttyUSB0); empty opens nothing.
    virtual void setDevice(const std::string& path) = 0;
    virtual const std::string& device() const = 0;
    // Opens the device; false and a reason when it cannot. `errorCode` gets
    // the errno the failure stands for (ENOENT, EBUSY, EACCES, ...).
    virtual bool open(QString* error = nullptr, int* errorCode = nullptr) = 0;
    virtual void close() = 0;
    virtual bool connected() const = 0;

    // Bytes waiting to be read.
    virtual int inputCount() const = 0;
    // Copies up to `capacity` waiting bytes without waiting for more.
    virtual int read(char* buffer, int capacity) = 0;
    // Writes all bytes and returns when they have left. False when the port
    // is closed or the write fails.
    virtual bool writeStr(std::string_view bytes) = 0;

    // The line speed in bits a second; applies at once to an open port.
    // False when the driver refuses it.
    virtual bool setBaudRate(int baud) = 0;
    virtual int baudRate() const = 0;

    // Received-characters event, delivered on the thread that owns the port.
    std::function<void()> onRxChar;

signals:
    // The open port failed and has been closed.
    void failed(quorvin::PortFailure why);
};

}  // namespace quorvin
