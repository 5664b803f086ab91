#include "platform/serial_port.h"

#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>

namespace quorvin {

SerialPort::SerialPort(QObject* parent) : ModemPort(parent) {
    port_.setReadBufferSize(0);
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        if (onRxChar) onRxChar();
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::handleError);
}

SerialPort::~SerialPort() { close(); }

bool SerialPort::setBaudRate(int baud) {
    baud_ = baud;
    if (!port_.isOpen()) return true;
    return port_.setBaudRate(baud);
}

int openFailureErrno(QSerialPort::SerialPortError error, int accessErrno) {
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return ENOENT;
        case QSerialPort::PermissionError:
            return accessErrno != 0 ? accessErrno : EBUSY;
        default:
            return EIO;
    }
}

bool SerialPort::open(QString* error, int* errorCode) {
    close();
    if (errorCode) *errorCode = 0;
    if (device_.empty()) {
        if (error) *error = QStringLiteral("no device");
        if (errorCode) *errorCode = ENOENT;
        return false;
    }
    port_.setPortName(QString::fromStdString(device_));
    port_.setBaudRate(baud_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        if (error) *error = port_.errorString();
        if (errorCode) {
            const int access = ::access(device_.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
            *errorCode = openFailureErrno(port_.error(), access);
        }
        port_.clearError();
        return false;
    }
    // A pseudo-terminal has no modem-control lines: failing to raise DTR or
    // RTS there is not a port failure.
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(true);
    port_.clearError();
    return true;
}

void SerialPort::close() {
    if (port_.isOpen()) port_.close();
    port_.clearError();
}

int SerialPort::inputCount() const {
    if (!port_.isOpen()) return 0;
    return static_cast<int>(port_.bytesAvailable());
}

int SerialPort::read(char* buffer, int capacity) {
    if (!port_.isOpen()) return 0;
    const qint64 n = port_.read(buffer, capacity);
    return n > 0 ? static_cast<int>(n) : 0;
}

bool SerialPort::writeStr(std::string_view bytes) {
    if (!port_.isOpen()) return false;
    // Straight to the descriptor: the port is non-blocking and nothing is ever
    // queued in QSerialPort's own write buffer, so its asynchronous path (a
    // notifier switched on and off per write, a wait polling for it) would only
    // add system calls. A full output queue is waited for here, bounded.
    const int fd = static_cast<int>(port_.handle());
    const auto limitMs = static_cast<qint64>(std::min<size_t>(bytes.size() * 100 + 1000, 600000));
    QDeadlineTimer deadline(limitMs);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            closeFailed(errno == EIO || errno == ENXIO || errno == ENODEV ? PortFailure::Gone
                                                                          : PortFailure::Write);
            return false;
        }
        pollfd ready{fd, POLLOUT, 0};
        const int left = static_cast<int>(deadline.remainingTime());
        if (left <= 0) return false;
        const int r = ::poll(&ready, 1, left);
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            closeFailed(PortFailure::Gone);
            return false;
        }
    }
    return true;
}

void SerialPort::closeFailed(PortFailure why) {
    if (!port_.isOpen()) return;
    close();
    emit failed(why);
}

void SerialPort::handleError(QSerialPort::SerialPortError error) {
    switch (error) {
        // After a hang-up reads return end-of-file and QSerialPort keeps
        // reporting ReadError, spinning the event loop: close the port.
        case QSerialPort::ReadError:
            closeFailed(PortFailure::Read);
            return;
        case QSerialPort::ResourceError:
            closeFailed(PortFailure::Gone);
            return;
        case QSerialPort::WriteError:
            closeFailed(PortFailure::Write);
            return;
        case QSerialPort::UnsupportedOperationError:  // DTR/RTS on a pseudo-terminal
        case QSerialPort::NoError:
        case QSerialPort::DeviceNotFoundError:
        case QSerialPort::PermissionError:
        case QSerialPort::OpenError:
        case QSerialPort::NotOpenError:
        case QSerialPort::TimeoutError:
        case QSerialPort::UnknownError:
            return;
    }
}

}  // namespace quorvin
