/*
 * Carries one delivery per connection over a Unix stream socket, with both ends of the exchange
 * here. The client connects, writes its request, shuts down its sending half and reads until the
 * server closes; end of stream is what frames a message, so neither side sends a length. The
 * server's single thread sits in poll, takes connections one after another, parses the bytes and
 * passes a valid delivery to the handler. The constructor claims the path and starts that thread
 * last; the destructor wakes it through a pipe and joins it before closing the descriptors it
 * polls.
 */
#include "tools/modemsim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace modemsim {
namespace {

constexpr std::string_view kDeliverCommand = "SMS";
constexpr std::string_view kDeliverUnicodeCommand = "SMS-UCS2";
// A request larger than this is refused: a message body is short.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// How long a client may take to send its request, and to be answered.
constexpr int kRequestTimeoutMs = 5000;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Refuses an empty path, and one that leaves no room for the closing NUL: sun_path has 108 bytes
// on Linux, so 107 is the longest path taken.
bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to the socket at `path`; -1 (errno set) when nothing answers.
int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!socketAddress(path, address)) {
        // socketAddress sets no errno, and sendControlRequest prints strerror(errno).
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and the caller needs connect's reason.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, so each round drops what went and goes on with the rest.
// MSG_NOSIGNAL makes a peer that has closed a false result instead of a SIGPIPE, which would end
// the process.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads to the end of the stream, at most `limit` bytes, within the time out.
std::optional<std::string> readAll(int fd, std::size_t limit) {
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole stream, not one per read: a peer that sends a byte now and then
    // still runs out of time, as each poll waits only for what is left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // The peer's end of sending is the one way to success; a stream that ends at once gives an
        // empty string, not nullopt.
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) return std::nullopt;
    }
}

}  // namespace

std::string controlPathFor(const std::string& link) { return link + ".ctl"; }

// Nothing is escaped: the parser splits at the first two LFs only, so the body may hold more of
// them but the sender must hold none.
std::string deliveryRequest(const Delivery& delivery) {
    return std::string(delivery.unicode ? kDeliverUnicodeCommand : kDeliverCommand) + '\n' + delivery.sender +
           '\n' + delivery.body;
}

std::optional<Delivery> parseDeliveryRequest(std::string_view request, std::string* error) {
    const auto fail = [&](const char* why) -> std::optional<Delivery> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::size_t first = request.find('\n');
    if (first == std::string_view::npos) return fail("petición desconocida");
    const std::string_view command = request.substr(0, first);
    if (command != kDeliverCommand && command != kDeliverUnicodeCommand) return fail("petición desconocida");
    // In "SMS\nAna\nHola" the LFs are at 3 and 7: the sender is the 3 bytes from 4, and the body
    // starts at 8. An empty body passes.
    const std::size_t second = request.find('\n', first + 1);
    if (second == std::string_view::npos) return fail("falta el texto");
    Delivery delivery{std::string(request.substr(first + 1, second - first - 1)),
                      std::string(request.substr(second + 1)), command == kDeliverUnicodeCommand};
    if (delivery.sender.empty()) return fail("falta el remitente");
    for (const char c : delivery.sender)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20)
            return fail("el remitente no puede llevar comillas ni caracteres de control");
    return delivery;
}

ControlServer::ControlServer(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
    sockaddr_un address;
    if (!socketAddress(path_, address)) throw std::runtime_error("ruta de control demasiado larga: " + path_);
    struct stat info {};
    // lstat judges a symbolic link itself, so one left at this path is refused rather than
    // followed.
    if (::lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) throw std::runtime_error(path_ + " existe y no es un socket de control");
        // A live socket and a leftover one look the same to lstat; connecting tells them apart.
        const int other = connectTo(path_);
        if (other >= 0) {
            ::close(other);
            throw std::runtime_error("ya hay un simulador escuchando en " + path_);
        }
        ::unlink(path_.c_str());  // left behind by a simulator that ended
    }
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error(systemError("socket"));
    // Only this user may connect: the socket is made with no access for others.
    const mode_t oldMask = ::umask(077);
    // The umask belongs to the whole process, so it is narrowed just around the call that creates
    // the socket file.
    const int bound = ::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(oldMask);
    int pipe[2];
    if (bound != 0 || ::listen(listen_, 8) != 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        // The reason is built before close can change errno. A constructor that throws gets no
        // destructor call, hence the close by hand.
        const std::string why = systemError(path_.c_str());
        ::close(listen_);
        throw std::runtime_error(why);
    }
    wakeRead_ = pipe[0];
    wakeWrite_ = pipe[1];
    // run() reads listen_ and wakeRead_ without a lock, so both must be set before the thread
    // exists.
    thread_ = std::thread([this] { run(); });
}

ControlServer::~ControlServer() {
    const char stop = 1;
    // run() does not read this byte; the pipe becoming readable is what stops it.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &stop, 1);
    // A connection being served is finished first, so this may wait for readAll's time limit and
    // for the handler.
    thread_.join();
    ::close(listen_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::unlink(path_.c_str());
}

void ControlServer::run() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a stop wins over clients still queued.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Served on this same thread: calls to the handler do not overlap, and other clients wait
        // in the listen queue meanwhile.
        serve(connection);
        ::close(connection);
    }
}

void ControlServer::serve(int connection) {
    // The socket's mode keeps others out; the peer's user is checked too.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel recorded these credentials when the client connected; the request has no say in
    // them. Root is admitted besides the server's own user.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        writeAll(connection, "ERROR no autorizado\n");
        return;
    }
    const std::optional<std::string> request = readAll(connection, kMaxRequestBytes);
    if (!request) {
        writeAll(connection, "ERROR petición incompleta o demasiado larga\n");
        return;
    }
    std::string error;
    const std::optional<Delivery> delivery = parseDeliveryRequest(*request, &error);
    // A request that fails to parse is answered without calling the handler. The closing LF is
    // added here for both kinds of answer.
    writeAll(connection, (delivery ? handler_(*delivery) : "ERROR " + error) + '\n');
}

std::optional<std::string> sendControlRequest(const std::string& path, std::string_view request,
                                              std::string* error) {
    const int fd = connectTo(path);
    if (fd < 0) {
        if (error) *error = "ningún simulador escucha en " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> answer;
    // The shutdown marks the end of the request, which the server's readAll waits for; the
    // receiving half stays open for the answer.
    if (writeAll(fd, request) && ::shutdown(fd, SHUT_WR) == 0) answer = readAll(fd, kMaxRequestBytes);
    ::close(fd);
    if (!answer || answer->empty()) {
        if (error) *error = "el simulador no respondió";
        return std::nullopt;
    }
    if (answer->ends_with('\n')) answer->pop_back();
    return answer;
}

}  // namespace modemsim
