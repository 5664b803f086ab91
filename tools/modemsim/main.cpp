// quorvin-modemsim: a simulated GSM modem for trying Quorvin without hardware.
// Prints the pseudo-terminal to open, optionally links a stable path to it,
// and every 20 seconds or so receives a message of demo traffic and announces
// it with +CMTI. Runs until SIGINT or SIGTERM. Options make it answer as some
// real modems do rather than as the standards print: a late "> " prompt,
// +CMS ERROR for deletions of empty indices, blanks in listing headers and
// NUL bytes inside listing lines. It can be unplugged and plugged in again
// (SIGUSR1, or on a schedule with --flap), coming back on a new terminal
// behind the same link, and can hold its terminal exclusively (--busy).
// While it runs, it can be told to receive a message of one's choosing:
// `quorvin-modemsim --link LINK --deliver SENDER TEXT` (see control.h).
// Every message handed to it with AT+CMGS is printed decoded and appended to
// a file (LINK-enviados.txt, or --submissions FILE), so that a trainee can
// read what the modem would have sent.
#include <pthread.h>
#include <signal.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "tools/modemsim/control.h"
#include "tools/modemsim/sim_modem.h"
#include "tools/modemsim/submission_report.h"

namespace {

constexpr int kTrafficPeriodSeconds = 20;

// Windows-1252 texts, as a device in the field would send them.
constexpr const char* kDemoBodies[] = {
    "ESTADO OK",
    "ALARMA PUERTA",
    "ALARMA RESTABLECIDA",
    "BATER\xCD"
    "A BAJA",
    "CORTE DE ENERG\xCD"
    "A",
    "ENERG\xCD"
    "A RESTABLECIDA",
    "TEMPERATURA 24 C",
};
constexpr const char* kDemoSenders[] = {"+5491155550100", "+5491155550123", "+5493514440077"};

struct Options {
    std::string link;
    unsigned seed = 0;
    bool seeded = false;
    bool quiet = false;
    modemsim::Quirks quirks;
    bool busy = false;
    unsigned long upSeconds = 0;    // --flap: plugged in this long, then
    unsigned long downSeconds = 0;  // unplugged this long, over and over
    bool pdu = false;               // --pdu: powered on in PDU mode
    unsigned long readBefore = 0;   // --read-before: messages read before we start
    std::string control;            // the control socket; <link>.ctl by default
    std::string submissions;        // where the messages sent are kept; <link>-enviados.txt by default
    bool help = false;
    bool deliver = false;  // --deliver: tell a running simulator to receive a message
    std::string sender;
    std::string text;
    modemsim::ModemEngine::Sim sim = modemsim::ModemEngine::Sim::Ready;  // --sim
    int registration = 1;                                                // --creg
    std::optional<modemsim::ReportPlan> reports;                         // --informes
};

void usage(std::FILE* out) {
    std::fprintf(
        out,
        "uso: quorvin-modemsim [--link RUTA] [--seed N] [--quiet] [--control RUTA]\n"
        "                      [--prompt-delay MS] [--cms-errors] [--blank-headers] [--nul-noise]\n"
        "                      [--busy] [--flap ENCHUFADO:DESENCHUFADO]\n"
        "                      [--pdu] [--sim-busy N] [--read-before N]\n"
        "                      [--sim ready|pin|missing|busy] [--creg 0-5] [--submissions RUTA]\n"
        "                      [--informes entregado|temporal|fallido[:MS]]\n"
        "     quorvin-modemsim --link RUTA --deliver REMITENTE TEXTO\n"
        "     quorvin-modemsim --help\n"
        "  --link RUTA        un enlace estable a su terminal (p. ej. /tmp/quorvin-modem)\n"
        "  --control RUTA     su socket de control (RUTA.ctl del enlace si no se da)\n"
        "  --deliver REMITENTE TEXTO\n"
        "                     el simulador que corre con ese enlace recibe un mensaje de\n"
        "                     REMITENTE con TEXTO (UTF-8; un salto de l\u00ednea separa\n"
        "                     l\u00edneas) y lo anuncia con +CMTI; un texto que Windows-1252 no\n"
        "                     puede llevar (\u2192, emojis) llega en UCS2, en partes si es largo, p. ej.\n"
        "                     quorvin-modemsim --link /tmp/quorvin-modem --deliver +5491155550100 \"ALARMA "
        "PUERTA\"\n"
        "                     un texto de m\u00e1s de 160 caracteres llega en partes concatenadas\n"
        "  --submissions RUTA cada mensaje recibido por AT+CMGS se muestra decodificado (n\u00famero,\n"
        "                     parte, texto) y se a\u00f1ade a RUTA (RUTA-enviados.txt del enlace si\n"
        "                     no se da)\n"
        "  --prompt-delay MS  el \"> \" de AT+CMGS llega MS milisegundos tarde\n"
        "  --cms-errors       AT+CMGD de un \u00edndice vac\u00edo responde +CMS ERROR: 321\n"
        "  --blank-headers    blancos tras las comas de las cabeceras +CMGL\n"
        "  --nul-noise        un byte NUL en medio de cada l\u00ednea de un listado\n"
        "  --busy             retiene el terminal en exclusiva (TIOCEXCL): otros programas reciben EBUSY\n"
        "  --flap A:B         A segundos enchufado, B segundos desenchufado, una y otra vez\n"
        "  --pdu              arranca en modo PDU (+CMGF=0): los listados en modo texto dan ERROR\n"
        "                     hasta AT+CMGF=1\n"
        "  --sim-busy N       los N primeros listados responden +CMS ERROR: 314 (SIM ocupada)\n"
        "  --read-before N    N mensajes ya le\u00eddos (REC READ) guardados antes de arrancar\n"
        "  --sim ESTADO       lo que responde AT+CPIN?: ready (+CPIN: READY), pin (+CPIN: SIM PIN),\n"
        "                     missing (+CME ERROR: 10) o busy (+CME ERROR: 14)\n"
        "  --creg N           el <stat> de AT+CREG?: 0 sin registro, 1 red propia, 2 buscando,\n"
        "                     3 rechazado, 4 desconocido, 5 itinerancia\n"
        "  --informes R[:MS]  da informes de entrega a los mensajes que los piden, MS ms despu\u00e9s\n"
        "                     (500 si no se indica): entregado, temporal (tel\u00e9fono ocupado y luego\n"
        "                     entregado) o fallido (validez vencida); como +CDS o +CDSI seg\u00fan AT+CNMI\n"
        "  SIGUSR1            desenchufa el m\u00f3dem, o lo vuelve a enchufar\n");
}

// A whole decimal number from 0 to `max`.
bool readCount(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && text[0] != '-' && value <= max;
}

// "A:B", two whole numbers of seconds from 1 to a day.
bool readFlap(std::string_view text, Options& options) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string up(text.substr(0, colon));
    const std::string down(text.substr(colon + 1));
    return readCount(up.c_str(), 86400, options.upSeconds) && options.upSeconds > 0 &&
           readCount(down.c_str(), 86400, options.downSeconds) && options.downSeconds > 0;
}

// "entregado", "temporal" or "fallido", then ":MS" if a delay is given.
bool readReportPlan(std::string_view text, Options& options) {
    modemsim::ReportPlan plan;
    const std::size_t colon = text.find(':');
    const std::string_view outcome = text.substr(0, colon);
    if (outcome == "entregado")
        plan.outcome = modemsim::ReportPlan::Outcome::Delivered;
    else if (outcome == "temporal")
        plan.outcome = modemsim::ReportPlan::Outcome::TemporaryThenDelivered;
    else if (outcome == "fallido")
        plan.outcome = modemsim::ReportPlan::Outcome::Failed;
    else
        return false;
    if (colon != std::string_view::npos) {
        unsigned long ms = 0;
        if (!readCount(std::string(text.substr(colon + 1)).c_str(), 3600000, ms)) return false;
        plan.delayMs = static_cast<int>(ms);
    }
    options.reports = plan;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        unsigned long value = 0;
        if (arg == "--link" && i + 1 < argc) {
            options.link = argv[++i];
        } else if (arg == "--seed" && i + 1 < argc) {
            if (!readCount(argv[++i], UINT_MAX, value)) return false;
            options.seed = static_cast<unsigned>(value);
            options.seeded = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--prompt-delay" && i + 1 < argc) {
            if (!readCount(argv[++i], 600000, value)) return false;
            options.quirks.promptDelayMs = static_cast<int>(value);
        } else if (arg == "--cms-errors") {
            options.quirks.extendedErrors = true;
        } else if (arg == "--blank-headers") {
            options.quirks.blanksInHeaders = true;
        } else if (arg == "--nul-noise") {
            options.quirks.nulNoise = true;
        } else if (arg == "--busy") {
            options.busy = true;
        } else if (arg == "--pdu") {
            options.pdu = true;
        } else if (arg == "--sim-busy" && i + 1 < argc) {
            if (!readCount(argv[++i], 1000000, value)) return false;
            options.quirks.simBusyListings = static_cast<int>(value);
        } else if (arg == "--read-before" && i + 1 < argc) {
            if (!readCount(argv[++i], 1000, value)) return false;
            options.readBefore = value;
        } else if (arg == "--sim" && i + 1 < argc) {
            const std::string_view sim = argv[++i];
            if (sim == "ready") {
                options.sim = modemsim::ModemEngine::Sim::Ready;
            } else if (sim == "pin") {
                options.sim = modemsim::ModemEngine::Sim::Pin;
            } else if (sim == "missing") {
                options.sim = modemsim::ModemEngine::Sim::Missing;
            } else if (sim == "busy") {
                options.sim = modemsim::ModemEngine::Sim::Busy;
            } else {
                return false;
            }
        } else if (arg == "--creg" && i + 1 < argc) {
            if (!readCount(argv[++i], 5, value)) return false;
            options.registration = static_cast<int>(value);
        } else if (arg == "--flap" && i + 1 < argc) {
            if (!readFlap(argv[++i], options)) return false;
        } else if (arg == "--submissions" && i + 1 < argc) {
            options.submissions = argv[++i];
        } else if (arg == "--control" && i + 1 < argc) {
            options.control = argv[++i];
        } else if (arg == "--deliver" && i + 2 < argc) {
            options.deliver = true;
            options.sender = argv[++i];
            options.text = argv[++i];
        } else if (arg == "--informes" && i + 1 < argc) {
            if (!readReportPlan(argv[++i], options)) return false;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else {
            return false;
        }
    }
    if (options.control.empty() && !options.link.empty())
        options.control = modemsim::controlPathFor(options.link);
    if (options.submissions.empty() && !options.link.empty())
        options.submissions = options.link + "-enviados.txt";
    return !options.deliver || !options.control.empty();
}

// The service-centre time stamp of text mode: yy/MM/dd,hh:mm:ss±zz, zz in quarters of an hour.
std::string stampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%y/%m/%d,%H:%M:%S", &local);
    const int quarters = static_cast<int>(local.tm_gmtoff / 900) % 100;
    const int magnitude = quarters < 0 ? -quarters : quarters;
    std::string zone(1, quarters < 0 ? '-' : '+');
    zone += static_cast<char>('0' + magnitude / 10);
    zone += static_cast<char>('0' + magnitude % 10);
    return std::string(text) + zone;
}

// The demo texts are Windows-1252; the console wants UTF-8. Their accented
// letters sit where Windows-1252 and Latin-1 agree.
std::string forConsole(std::string_view text) {
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            result += c;
        } else {
            result += static_cast<char>(0xC0 | (byte >> 6));
            result += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return result;
}

// --deliver: the command line's texts in the modem's Windows-1252, sent to
// the running simulator; a text Windows-1252 cannot hold goes in UTF-8, for
// the simulator to deliver in UCS2 as a phone would.
int deliver(const Options& options) {
    const std::optional<std::string> sender =
        quorvin::toCp1252Exact(QString::fromLocal8Bit(options.sender.c_str()));
    QString text = QString::fromLocal8Bit(options.text.c_str());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (!sender) {
        std::fprintf(stderr,
                     "quorvin-modemsim: el remitente no existe en la codificaci\u00f3n del m\u00f3dem "
                     "(Windows-1252)\n");
        return 1;
    }
    const std::optional<std::string> body = quorvin::toCp1252Exact(text);
    const modemsim::Delivery delivery =
        body ? modemsim::Delivery{*sender, *body} : modemsim::Delivery{*sender, text.toStdString(), true};
    std::string error;
    const std::optional<std::string> answer =
        modemsim::sendControlRequest(options.control, modemsim::deliveryRequest(delivery), &error);
    if (!answer) {
        std::fprintf(stderr, "quorvin-modemsim: %s\n", error.c_str());
        return 1;
    }
    if (answer->starts_with("OK ")) {
        std::printf("mensaje recibido en la posici\u00f3n %s\n", answer->c_str() + 3);
        return 0;
    }
    std::fprintf(stderr, "quorvin-modemsim: %s\n",
                 *answer == "LLENO" ? "almacenamiento lleno: mensaje descartado" : answer->c_str());
    return 1;
}

// A delivery from `--deliver`, as a phone sends it: a text Windows-1252 lacks
// in UCS2, a long one in concatenated parts.
int receiveDelivery(modemsim::SimModem& modem, const modemsim::Delivery& delivery) {
    constexpr std::size_t kOneMessage = 160;
    if (delivery.unicode)
        return modem.receiveUnicodeMessage(delivery.sender, stampNow(),
                                           QString::fromStdString(delivery.body));
    if (delivery.body.size() <= kOneMessage)
        return modem.receiveMessage(delivery.sender, stampNow(), delivery.body);
    return modem.receiveConcatenatedMessage(delivery.sender, stampNow(), quorvin::fromCp1252(delivery.body));
}

// Prints each message the modem is handed with AT+CMGS, decoded, and appends
// it with the time to `path` (none when empty).
class SubmissionLog {
public:
    SubmissionLog(const std::string& path, bool quiet) : quiet_(quiet) {
        if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
        if (!path.empty() && file_ == nullptr)
            std::fprintf(stderr, "quorvin-modemsim: no se puede escribir %s: %s\n", path.c_str(),
                         std::strerror(errno));
    }
    ~SubmissionLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    SubmissionLog(const SubmissionLog&) = delete;
    SubmissionLog& operator=(const SubmissionLog&) = delete;
    bool writing() const { return file_ != nullptr; }

    void add(const modemsim::Submission& submission) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        for (const std::string& line : report_.add(submission)) {
            if (!quiet_) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
            if (file_ == nullptr) continue;
            std::fprintf(file_, "%s %s\n", stamp, line.c_str());
            std::fflush(file_);
        }
    }

private:
    bool quiet_;
    std::FILE* file_ = nullptr;
    modemsim::SubmissionReport report_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    if (options.help) {
        usage(stdout);
        return 0;
    }
    if (options.deliver) return deliver(options);
    // Block the signals before the modem's thread starts, so that only the
    // wait below receives them.
    sigset_t waitedSignals;
    sigemptyset(&waitedSignals);
    sigaddset(&waitedSignals, SIGINT);
    sigaddset(&waitedSignals, SIGTERM);
    sigaddset(&waitedSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);

    try {
        // Outlives the modem, whose thread reports to it.
        SubmissionLog submissions(options.submissions, options.quiet);
        modemsim::SimModem modem;
        modem.setQuirks(options.quirks);
        modem.setSim(options.sim);
        modem.setRegistration(options.registration);
        modem.setReportPlan(options.reports);
        modem.setExclusive(options.busy);
        if (!options.link.empty() && !modem.linkAt(options.link)) {
            std::fprintf(stderr, "quorvin-modemsim: no se puede crear el enlace %s\n", options.link.c_str());
            return 1;
        }
        // Messages of the operator's choosing, from `--deliver` (on the server's thread).
        std::unique_ptr<modemsim::ControlServer> control;
        if (!options.control.empty()) {
            control = std::make_unique<modemsim::ControlServer>(
                options.control, [&](const modemsim::Delivery& delivery) -> std::string {
                    if (!modem.pluggedIn()) return "ERROR el m\u00f3dem est\u00e1 desenchufado";
                    const int index = receiveDelivery(modem, delivery);
                    if (index < 0) return "LLENO";
                    if (!options.quiet) {
                        std::printf(
                            "+CMTI: \"SM\",%d  %s\n", index,
                            delivery.unicode ? delivery.body.c_str() : forConsole(delivery.body).c_str());
                        std::fflush(stdout);
                    }
                    return "OK " + std::to_string(index);
                });
        }
        modem.setSubmissionListener([&submissions](const modemsim::Submission& s) { submissions.add(s); });
        std::printf("%s\n", modem.devicePath().c_str());
        if (!options.link.empty()) std::printf("enlace: %s\n", options.link.c_str());
        if (control) std::printf("control: %s\n", control->path().c_str());
        if (submissions.writing()) std::printf("enviados: %s\n", options.submissions.c_str());
        std::fflush(stdout);

        std::mt19937 random(options.seeded ? options.seed : std::random_device{}());
        const auto pick = [&](const auto& list) {
            std::uniform_int_distribution<std::size_t> d(0, std::size(list) - 1);
            return list[d(random)];
        };
        if (options.pdu) modem.setTextMode(false);
        // Read long before the program ran: never to be logged.
        for (unsigned long i = 0; i < options.readBefore; ++i)
            modem.addMessage("REC READ", kDemoSenders[i % std::size(kDemoSenders)], stampNow(),
                             "LEIDO ANTES " + std::to_string(i + 1));
        // Something to list at the first supervision cycle.
        modem.addMessage("REC UNREAD", kDemoSenders[0], stampNow(), "ESTADO OK");

        using Clock = std::chrono::steady_clock;
        const auto say = [&](const std::string& text) {
            if (options.quiet) return;
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
        };
        const auto togglePlug = [&] {
            if (modem.pluggedIn()) {
                modem.hangUp();
                say("desenchufado");
            } else {
                modem.plugIn();
                say("enchufado de nuevo: " + modem.devicePath());
            }
        };
        Clock::time_point nextTraffic = Clock::now() + std::chrono::seconds(kTrafficPeriodSeconds);
        Clock::time_point nextFlap = options.upSeconds > 0
                                         ? Clock::now() + std::chrono::seconds(options.upSeconds)
                                         : Clock::time_point::max();
        for (;;) {
            const auto wait =
                std::max(std::min(nextTraffic, nextFlap) - Clock::now(), Clock::duration::zero());
            const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            const timespec period{static_cast<time_t>(waitNs / 1000000000),
                                  static_cast<long>(waitNs % 1000000000)};
            const int signal = sigtimedwait(&waitedSignals, nullptr, &period);
            if (signal == SIGINT || signal == SIGTERM) break;
            if (signal == SIGUSR1) {
                togglePlug();
                continue;
            }
            if (signal < 0 && errno != EAGAIN) continue;  // interrupted: wait again
            const Clock::time_point now = Clock::now();
            if (now >= nextFlap) {
                togglePlug();
                nextFlap =
                    now + std::chrono::seconds(modem.pluggedIn() ? options.upSeconds : options.downSeconds);
            }
            if (now < nextTraffic) continue;
            nextTraffic = now + std::chrono::seconds(kTrafficPeriodSeconds);
            // An unplugged modem receives nothing.
            if (!modem.pluggedIn()) continue;
            modem.setSignal(std::uniform_int_distribution<int>(12, 28)(random));
            const char* body = pick(kDemoBodies);
            const int index = modem.receiveMessage(pick(kDemoSenders), stampNow(), body);
            if (options.quiet) continue;
            if (index < 0) {
                std::printf("almacenamiento lleno: mensaje descartado\n");
            } else {
                std::printf("+CMTI: \"SM\",%d  %s\n", index, forConsole(body).c_str());
            }
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvin-modemsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
