// quorvin-enviar [--esperar[=SEGUNDOS]] [--esperar-entrega SEGUNDOS] [--ajustes=CARPETA] NUMERO [TEXTO]:
// leaves a message in Quorvin's outgoing spool folder (the one the settings
// name), written under a dot-name, synced and renamed in, so Quorvin never
// takes half a file. The text comes from standard input when not given. A
// text the modem's mode cannot carry is refused at once. With --esperar it
// waits for the outcome; with --esperar-entrega the file asks for a status
// report and the command waits for it. The settings are the user's own;
// without a spool folder there, those of the installed service; --ajustes
// names another settings folder. With --flota the message becomes a row of
// the fleet's database instead (--estacion=NOMBRE: only that station sends
// it). Exit status: see kUsage.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QRandomGenerator>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "fleet/fleet_enviar.h"
#include "inbox/pdu_settings.h"
#include "outbox/modem_sender.h"
#include "outbox/sent_delivery.h"
#include "outbox/spool_folder.h"
#include "outbox/spool_message.h"
#include "outbox/spool_settings.h"
#include "settings/reg_file.h"
#include "settings/registry.h"

namespace {

using namespace quorvin;

// Exit statuses. A caller may send again on 1, never on 4 (it may have gone).
constexpr int kLeft = 0;
constexpr int kNotSent = 1;
constexpr int kRefused = 2;
constexpr int kNoOutcome = 3;
constexpr int kUncertain = 4;
constexpr int kDefaultWaitSeconds = 300;

// The installed service's settings folder (its XDG_CONFIG_HOME).
constexpr char kServiceSettings[] = "/var/lib/quorvin/config";

const char kUsage[] =
    "Uso: quorvin-enviar [--esperar[=SEGUNDOS]] [--esperar-entrega SEGUNDOS] [--ajustes=CARPETA]\n"
    "                      NUMERO [TEXTO]\n"
    "     quorvin-enviar --flota [--estacion=NOMBRE] [--ajustes=CARPETA] NUMERO [TEXTO]\n"
    "Deja un SMS para NUMERO en la carpeta de envío de Quorvin. Sin TEXTO, el texto se lee de la\n"
    "entrada estándar (UTF-8). Con --esperar espera el resultado (300 s si no se indica).\n"
    "Los ajustes son los del usuario (~/.config/quorvin) o, si no nombran carpeta de envío, los\n"
    "del servicio (/var/lib/quorvin/config/quorvin); --ajustes=CARPETA usa CARPETA/quorvin.\n"
    "Salida: 0 dejado (o enviado), 1 no enviado (se puede volver a enviar), 2 no se dejó nada,\n"
    "3 sin resultado a tiempo (sigue en la cola), 4 posiblemente enviado (no lo vuelva a enviar\n"
    "sin comprobar si llegó).\n"
    "Con --esperar-entrega SEGUNDOS pide un informe de entrega y lo espera: 0 entregado,\n"
    "5 no entregado, 6 sin informe a tiempo (1, 3 y 4 como arriba si no llegó a enviarse).\n"
    "Con --flota lo deja en la base de datos de la flota (FLEET\\Database), para cualquier estación\n"
    "o para la que nombra --estacion, y escribe el número de la fila.\n";

int fail(int status, const std::string& message) {
    std::cerr << "quorvin-enviar: " << message << "\n";
    return status;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A name no other drop takes: time, process and a random part.
std::string uniqueName() {
    return "enviar-" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString() + "-" +
           std::to_string(::getpid()) + "-" +
           QString::number(QRandomGenerator::system()->generate(), 16).toStdString();
}

int waitForOutcome(const std::string& folder, const std::string& name, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // A file appears in sent/ or failed/ only whole: it is renamed there.
        if (const auto sent = readFile(spoolPath(spoolPath(folder, "sent"), name))) {
            const auto reference = spoolHeader(*sent, kReferenceHeader);
            std::cout << "enviado"
                      << (reference && !reference->empty() ? " (referencia " + *reference + ")" : "") << "\n";
            return kLeft;
        }
        if (const auto failed = readFile(spoolPath(spoolPath(folder, "failed"), name))) {
            const std::string reason = spoolHeader(*failed, kReasonHeader).value_or("sin motivo");
            // The reason of an uncertain outcome starts with "posiblemente enviado".
            if (spoolHeader(*failed, kUncertainHeader)) return fail(kUncertain, reason);
            return fail(kNotSent, "no se envió: " + reason);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(kNoOutcome, "sin resultado después de " + std::to_string(seconds) +
                                        " s; el mensaje sigue en la cola como " + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

constexpr int kNotDelivered = 5;
constexpr int kNoReport = 6;

// Waits, on the event loop, until the file in sent/ holds the delivery's
// outcome, the file lands in failed/, or `seconds` have passed. The folders
// are watched; a slow look every two seconds covers a folder made after the
// watch began.
int waitForDelivery(const std::string& folder, const std::string& name, int seconds) {
    const std::string sent = spoolPath(spoolPath(folder, "sent"), name);
    const std::string failed = spoolPath(spoolPath(folder, "failed"), name);
    std::optional<int> status;
    const auto look = [&] {
        if (const auto bytes = readFile(sent)) {
            if (const auto when = spoolHeader(*bytes, kDeliveredHeader)) {
                std::cout << "entregado " << *when << "\n";
                status = kLeft;
            } else if (const auto why = spoolHeader(*bytes, kDeliveryFailedHeader)) {
                status = fail(kNotDelivered, "no entregado: " + *why);
            }
        } else if (const auto bytes = readFile(failed)) {
            const std::string reason = spoolHeader(*bytes, kReasonHeader).value_or("sin motivo");
            status = spoolHeader(*bytes, kUncertainHeader) ? fail(kUncertain, reason)
                                                           : fail(kNotSent, "no se envió: " + reason);
        }
    };
    QEventLoop loop;
    QFileSystemWatcher watcher;
    for (const std::string& path : {folder, spoolPath(folder, "sent"), spoolPath(folder, "failed")})
        watcher.addPath(QString::fromStdString(path));
    const auto check = [&] {
        look();
        if (status) loop.quit();
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, &loop, check);
    again.start(2000);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(seconds * 1000);
    look();
    if (!status) loop.exec();
    if (status) return *status;
    if (readFile(sent))
        return fail(kNoReport,
                    "enviado, pero sin informe de entrega después de " + std::to_string(seconds) + " s");
    return fail(kNoOutcome, "sin resultado después de " + std::to_string(seconds) +
                                " s; el mensaje sigue en la cola como " + name);
}

// The text from the arguments or standard input, at most `limit` bytes and one more.
std::string messageText(const std::vector<std::string>& words, std::size_t limit) {
    if (words.size() == 2) return words[1];
    std::string text(limit + 1, '\0');
    std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::cin.gcount()));
    return text;
}

int leaveInFleet(const std::vector<std::string>& words, const std::string& station) {
    const std::string& number = words[0];
    if (!isValidSpoolNumber(number)) return fail(kRefused, invalidNumberReason(number));
    const SpoolLimits limits;
    const std::string file = formatSpoolFile(number, messageText(words, limits.maxFileBytes));
    if (file.size() > limits.maxFileBytes)
        return fail(kRefused, "el mensaje supera el tamaño máximo de " + std::to_string(limits.maxFileBytes) +
                                  " bytes");
    // The same checks as a spooled file: UTF-8, no control characters.
    const auto parsed = parseSpoolFile(file);
    if (const auto* bad = std::get_if<MalformedSpoolFile>(&parsed)) return fail(kRefused, bad->reason);
    std::string error;
    const std::string id = insertFleetRow({number, std::get<SpoolMessage>(parsed).text, station}, error);
    if (id.empty()) return fail(kRefused, error);
    std::cout << "flota: fila " << id << "\n" << std::flush;
    return kLeft;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The settings are the program's own: the same store and key as Quorvin's.
    QCoreApplication::setApplicationName(QStringLiteral("Quorvin"));

    std::optional<int> waitSeconds;
    std::optional<std::string> settingsFolder;
    std::optional<int> deliverySeconds;
    bool fleet = false;
    std::string station;
    std::vector<std::string> words;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help" || arg == "--ayuda")) {
            std::cout << kUsage;
            return kLeft;
        } else if (options && arg == "--esperar") {
            waitSeconds = kDefaultWaitSeconds;
        } else if (options && arg.starts_with("--esperar=")) {
            const std::string value = arg.substr(10);
            if (value.empty() || value.size() > 6 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return fail(kRefused, "--esperar= lleva un número de segundos, no «" + value + "»");
            waitSeconds = std::stoi(value);
        } else if (options && arg.starts_with("--ajustes=") && arg.size() > 10) {
            settingsFolder = arg.substr(10);
        } else if (options && arg == "--ajustes" && i + 1 < argc) {
            settingsFolder = argv[++i];
        } else if (options && (arg == "--esperar-entrega" || arg.starts_with("--esperar-entrega="))) {
            std::string value = arg.size() > 17 ? arg.substr(18) : (i + 1 < argc ? argv[++i] : "");
            if (value.empty() || value.size() > 6 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return fail(kRefused, "--esperar-entrega lleva un número de segundos, no «" + value + "»");
            deliverySeconds = std::stoi(value);
        } else if (options && arg == "--flota") {
            fleet = true;
        } else if (options && arg.starts_with("--estacion=")) {
            station = arg.substr(11);
        } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return fail(kRefused, "opción desconocida «" + arg + "»\n" + kUsage);
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty() || words.size() > 2)
        return fail(kRefused, std::string("falta el número o sobran argumentos\n") + kUsage);

    // The settings store lives in $XDG_CONFIG_HOME/quorvin.
    if (settingsFolder) ::setenv("XDG_CONFIG_HOME", settingsFolder->c_str(), 1);

    if (!station.empty() && !fleet) return fail(kRefused, "--estacion solo se usa con --flota");
    if (fleet && (waitSeconds || deliverySeconds))
        return fail(kRefused,
                    "--esperar no se usa con --flota: el resultado queda en la fila de quorvin.outbox");
    if (fleet) return leaveInFleet(words, station);

    const std::string ownStore = regStoreFile(regRootName(HKEY_CURRENT_USER)).toStdString();
    SpoolSettings settings = readSpoolSettings();
    PduSettings modem = pduSettingsFromStore();
    if (!settingsFolder && settings.folder.empty() && settings.error.empty()) {
        // Run by another program on a machine with the service installed.
        ::setenv("XDG_CONFIG_HOME", kServiceSettings, 1);
        settings = readSpoolSettings();
        modem = pduSettingsFromStore();
    }
    if (!settings.error.empty()) return fail(kRefused, settings.error);
    if (settings.folder.empty())
        return fail(kRefused,
                    "no hay carpeta de envío configurada: ponga su ruta en el valor \"Folder\" de la "
                    "sección SPOOL de " +
                        ownStore + " (o use --ajustes=CARPETA)");
    struct stat st {};
    if (::stat(settings.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(kRefused, "la carpeta de envío " + settings.folder + " no existe o no es una carpeta");

    const std::string& number = words[0];
    if (!isValidSpoolNumber(number)) return fail(kRefused, invalidNumberReason(number));

    // One byte past the limit is enough to refuse a text too long.
    const std::string text = messageText(words, settings.limits.maxFileBytes);
    // Asking for a status report is one more header of the dropper's own.
    const std::string file = (deliverySeconds ? spoolHeaderLine(kReportHeader, "yes") : std::string()) +
                             formatSpoolFile(number, text);
    if (file.size() > settings.limits.maxFileBytes)
        return fail(kRefused, "el mensaje supera el tamaño máximo de " +
                                  std::to_string(settings.limits.maxFileBytes) + " bytes");
    const auto parsed = parseSpoolFile(file);
    if (std::holds_alternative<MalformedSpoolFile>(parsed))
        return fail(kRefused, std::get<MalformedSpoolFile>(parsed).reason);
    // What the modem's mode cannot carry would only end in failed/.
    if (const std::string why =
            unsendableReason(std::get<SpoolMessage>(parsed), modem.format, settings.limits.maxParts);
        !why.empty())
        return fail(kRefused, why);

    const std::string name = uniqueName();
    std::string error;
    if (!createFileDurably(settings.folder, name, file, error))
        return fail(kRefused, "no se puede escribir en " + settings.folder + ": " + error);
    std::cout << name << "\n" << std::flush;
    if (deliverySeconds) return waitForDelivery(settings.folder, name, *deliverySeconds);
    if (!waitSeconds) return kLeft;
    return waitForOutcome(settings.folder, name, *waitSeconds);
}
