// quorvin-enviar [--esperar[=SEGUNDOS]] NUMERO [TEXTO]: leaves a message in
// Quorvin's outgoing spool folder (the one the settings name), written under
// a dot-name, synced and renamed in, so Quorvin never takes half a file. The
// text comes from standard input when not given. With --esperar it waits for
// the outcome. With --flota the message becomes a row of the fleet's
// database instead (--estacion=NOMBRE: only that station sends it). Exit
// status: 0 left (or sent), 1 not sent, 2 nothing left (wrong use, no spool,
// bad number or text), 3 no outcome in time.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "fleet/fleet_enviar.h"
#include "outbox/spool_folder.h"
#include "outbox/spool_message.h"
#include "outbox/spool_settings.h"
#include "platform/reg_backend.h"
#include "settings/registry.h"

namespace {

using namespace quorvin;

constexpr int kLeft = 0;
constexpr int kNotSent = 1;
constexpr int kRefused = 2;
constexpr int kNoOutcome = 3;
constexpr int kDefaultWaitSeconds = 300;

const char kUsage[] =
    "Uso: quorvin-enviar [--esperar[=SEGUNDOS]] NUMERO [TEXTO]\n"
    "     quorvin-enviar --flota [--estacion=NOMBRE] NUMERO [TEXTO]\n"
    "Deja un SMS para NUMERO en la carpeta de envío de Quorvin. Sin TEXTO, el texto se lee de la\n"
    "entrada estándar (UTF-8). Con --esperar espera el resultado (300 s si no se indica).\n"
    "Con --flota lo deja en la base de datos de la flota (FLEET\\Database), para cualquier estación\n"
    "o para la que nombra --estacion, y escribe el número de la fila.\n"
    "Salida: 0 dejado (o enviado), 1 no enviado, 2 no se dejó nada, 3 sin resultado a tiempo.\n";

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
        if (const auto failed = readFile(spoolPath(spoolPath(folder, "failed"), name)))
            return fail(kNotSent,
                        "no se envió: " + spoolHeader(*failed, kReasonHeader).value_or("sin motivo"));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(kNoOutcome, "sin resultado después de " + std::to_string(seconds) +
                                        " s; el mensaje sigue en la cola como " + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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

    if (!station.empty() && !fleet) return fail(kRefused, "--estacion solo se usa con --flota");
    if (fleet && waitSeconds)
        return fail(kRefused,
                    "--esperar no se usa con --flota: el resultado queda en la fila de quorvin.outbox");
    if (fleet) return leaveInFleet(words, station);

    const SpoolSettings settings = readSpoolSettings();
    if (!settings.error.empty()) return fail(kRefused, settings.error);
    if (settings.folder.empty())
        return fail(kRefused,
                    "no hay carpeta de envío configurada: ponga su ruta en el valor \"Folder\" de la "
                    "sección SPOOL de " +
                        regStoreFile(regRootName(HKEY_CURRENT_USER)).toStdString());
    struct stat st {};
    if (::stat(settings.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(kRefused, "la carpeta de envío " + settings.folder + " no existe o no es una carpeta");

    const std::string& number = words[0];
    if (!isValidSpoolNumber(number)) return fail(kRefused, invalidNumberReason(number));

    // One byte past the limit is enough to refuse a text too long.
    const std::string file = formatSpoolFile(number, messageText(words, settings.limits.maxFileBytes));
    if (file.size() > settings.limits.maxFileBytes)
        return fail(kRefused, "el mensaje supera el tamaño máximo de " +
                                  std::to_string(settings.limits.maxFileBytes) + " bytes");
    if (const auto parsed = parseSpoolFile(file); std::holds_alternative<MalformedSpoolFile>(parsed))
        return fail(kRefused, std::get<MalformedSpoolFile>(parsed).reason);

    const std::string name = uniqueName();
    std::string error;
    if (!createFileDurably(settings.folder, name, file, error))
        return fail(kRefused, "no se puede escribir en " + settings.folder + ": " + error);
    std::cout << name << "\n" << std::flush;
    if (!waitSeconds) return kLeft;
    return waitForOutcome(settings.folder, name, *waitSeconds);
}
