// Telling a running simulated modem to receive a message of one's choosing,
// for training and demos. The simulator listens on a Unix socket next to its
// link (<link>.ctl), open to its own user only (mode 0600, and the peer's
// user checked); `quorvin-modemsim --link <link> --deliver SENDER TEXT` is
// the command line that talks to it.
//
// A request is "SMS", LF, the sender, LF, then the text up to the end
// (Windows-1252 bytes, lines ended by CR LF); "SMS-UCS2" instead of "SMS"
// carries a text in UTF-8 that Windows-1252 cannot hold, which the network
// hands over in UCS2 (as a phone sends accents beyond it, arrows or emoji).
// The answer is one line:
// "OK <index>", "LLENO" (storage full) or "ERROR <why>".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace modemsim {

struct Delivery {
    std::string sender;
    std::string body;
    bool unicode = false;  // `body` is UTF-8, delivered in UCS2
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

// The control socket of the simulator whose link is `link`.
std::string controlPathFor(const std::string& link);

std::string deliveryRequest(const Delivery& delivery);
// A request as the simulator reads it; nullopt, with `error` set (Spanish),
// when it is not one: no "SMS" line, an empty sender, or a sender holding a
// double quote or a control byte (it is written in quotes in listings).
std::optional<Delivery> parseDeliveryRequest(std::string_view request, std::string* error);

class ControlServer {
public:
    // Gives the answer line (without LF) for a delivery. Runs on the
    // server's own thread.
    using Handler = std::function<std::string(const Delivery&)>;

    // Listens at `path`. A stale socket left there is replaced; anything else
    // there, or a simulator still answering on it, throws std::runtime_error
    // with the reason in Spanish.
    ControlServer(std::string path, Handler handler);
    // Stops listening and removes the socket.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& path() const { return path_; }

private:
    void run();
    void serve(int connection);

    std::string path_;
    Handler handler_;
    int listen_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

// Sends `request` to the simulator at `path` and gives its answer line;
// nullopt, with `error` set (Spanish), when none answers.
std::optional<std::string> sendControlRequest(const std::string& path, std::string_view request,
                                              std::string* error);

}  // namespace modemsim
