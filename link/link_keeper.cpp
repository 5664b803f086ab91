#include "link/link_keeper.h"

#include <QFile>
#include <QStringList>

#include "platform/system_error.h"

namespace quorvin {
namespace {

QString holderList(const std::vector<DeviceHolder>& holders) {
    QStringList names;
    for (const DeviceHolder& h : holders)
        names << QStringLiteral("%1 (pid %2)").arg(QString::fromLocal8Bit(h.name)).arg(h.pid);
    return names.join(QStringLiteral(", "));
}

constexpr std::string_view kModemManager = "ModemManager";

bool heldByModemManager(const std::vector<DeviceHolder>& holders) {
    for (const DeviceHolder& h : holders)
        if (h.name == kModemManager) return true;
    return false;
}

QString busyText(const LinkReason& r) {
    QString text = r.holders.empty()
                       ? QStringLiteral("El dispositivo %1 está ocupado por otro programa.").arg(r.device)
                       : QStringLiteral("El dispositivo %1 está ocupado por otro programa: %2.")
                             .arg(r.device, holderList(r.holders));
    // Another user's descriptors cannot be read: ModemManager runs as root.
    if (r.holders.empty() && !r.suspects.empty())
        text +=
            QStringLiteral(" %1 está en marcha y suele tomar los módems USB.").arg(holderList(r.suspects));
    if (!r.lockFile.isEmpty())
        text +=
            QStringLiteral(
                " El archivo de bloqueo %1 está vacío y ningún programa lo tiene abierto: lo dejó un "
                "programa que terminó de golpe. Se quita en unos segundos; si no se puede, bórrelo a mano.")
                .arg(r.lockFile);
    if (heldByModemManager(r.holders) || heldByModemManager(r.suspects))
        text += QStringLiteral(
            " ModemManager toma los módems que reconoce: deténgalo (systemctl stop ModemManager) o haga que "
            "deje el dispositivo con una regla udev ENV{ID_MM_DEVICE_IGNORE}=\"1\".");
    return text;
}

QString permissionText(const LinkReason& r) {
    if (r.detail.isEmpty()) return QStringLiteral("Sin permiso para abrir %1.").arg(r.device);
    return QStringLiteral(
               "Sin permiso para abrir %1: el usuario debe pertenecer al grupo %2 (adduser $USER %2, y "
               "volver a "
               "iniciar la sesión).")
        .arg(r.device, r.detail);
}

// What keeps an answering modem from receiving, in a clause.
QString cannotReceiveText(LinkState state) {
    switch (state) {
        case LinkState::SimMissing:
            return QStringLiteral("no tiene SIM o no la detecta");
        case LinkState::SimPin:
            return QStringLiteral("la SIM espera su PIN");
        case LinkState::SimPuk:
            return QStringLiteral("la SIM está bloqueada y espera su PUK");
        case LinkState::SimCode:
            return QStringLiteral("la SIM espera un código de desbloqueo");
        case LinkState::SimFailure:
            return QStringLiteral("la SIM falla");
        case LinkState::SimBusy:
            return QStringLiteral("la SIM está ocupada (se está iniciando)");
        case LinkState::NotRegistered:
            return QStringLiteral("no está registrado en la red");
        case LinkState::Searching:
            return QStringLiteral("está buscando red");
        case LinkState::Denied:
            return QStringLiteral("la red ha rechazado el registro");
        default:
            return {};
    }
}

// The reason an answering modem shows: the SIM first, then the network.
LinkReason receivingReason(const Readiness& readiness, const QString& device) {
    LinkReason r;
    r.device = device;
    r.state = LinkState::Answering;
    if (readiness.sim && *readiness.sim != SimState::Ready) {
        constexpr LinkState kSim[] = {LinkState::Answering, LinkState::SimPin,     LinkState::SimPuk,
                                      LinkState::SimCode,   LinkState::SimMissing, LinkState::SimFailure,
                                      LinkState::SimBusy};
        r.state = kSim[static_cast<int>(*readiness.sim)];
        return r;
    }
    if (!readiness.registration) return r;
    switch (*readiness.registration) {
        case Registration::NotRegistered:
            r.state = LinkState::NotRegistered;
            break;
        case Registration::Searching:
            r.state = LinkState::Searching;
            break;
        case Registration::Denied:
            r.state = LinkState::Denied;
            break;
        case Registration::Roaming:
            r.detail = QStringLiteral("Registrado en una red en itinerancia (roaming).");
            break;
        case Registration::Unknown:
            r.detail = QStringLiteral("El módem no sabe si está registrado en la red.");
            break;
        case Registration::Home:
            break;
    }
    return r;
}

}  // namespace

bool cannotReceive(LinkState state) { return !cannotReceiveText(state).isEmpty(); }

Lamp lampOf(LinkState state) {
    switch (state) {
        case LinkState::Opened:
        case LinkState::Silent:
        case LinkState::SimMissing:
        case LinkState::SimPin:
        case LinkState::SimPuk:
        case LinkState::SimCode:
        case LinkState::SimFailure:
        case LinkState::SimBusy:
        case LinkState::NotRegistered:
        case LinkState::Searching:
        case LinkState::Denied:
            return Lamp::Yellow;
        case LinkState::Answering:
            return Lamp::Lime;
        case LinkState::NoChoice:
        case LinkState::Missing:
        case LinkState::Busy:
        case LinkState::NoPermission:
        case LinkState::CannotOpen:
        case LinkState::Lost:
            return Lamp::Red;
    }
    return Lamp::Red;
}

bool isLinkFailure(LinkState state) {
    return state != LinkState::Opened && state != LinkState::Answering && !cannotReceive(state);
}

QString describeLink(const LinkReason& r) {
    switch (r.state) {
        case LinkState::NoChoice:
            return QStringLiteral("No hay ningún puerto elegido.");
        case LinkState::Missing:
            return QStringLiteral("No existe el dispositivo %1.").arg(r.device);
        case LinkState::Busy:
            return busyText(r);
        case LinkState::NoPermission:
            return permissionText(r);
        case LinkState::CannotOpen:
            return QStringLiteral("No se puede abrir %1: %2.").arg(r.device, r.detail);
        case LinkState::Lost:
            return QStringLiteral("Se perdió el enlace con %1: %2.").arg(r.device, r.detail);
        case LinkState::Opened:
            return QStringLiteral("Puerto %1 abierto; esperando la respuesta del módem.").arg(r.device);
        case LinkState::Silent:
            return QStringLiteral("El módem no responde en %1 desde las %2.")
                .arg(r.device, r.since.toString(QStringLiteral("HH:mm:ss")));
        case LinkState::Answering:
            return r.detail.isEmpty() ? QStringLiteral("El módem responde en %1.").arg(r.device)
                                      : QStringLiteral("El módem responde en %1. %2").arg(r.device, r.detail);
        default:
            return QStringLiteral("El módem responde en %1, pero %2: no puede recibir SMS.")
                .arg(r.device, cannotReceiveText(r.state));
    }
}

QString linkBackLine(const LinkReason& r) {
    return QStringLiteral("Enlace restablecido: el módem responde en %1.").arg(r.device);
}

LinkKeeper::LinkKeeper(ModemPort& port, ModemChannel& channel, ReadRecovery& recovery, PortDirectory& ports,
                       LinkView& view, SignalView& signal)
    : port_(port), channel_(channel), recovery_(recovery), ports_(ports), view_(view), signal_(signal) {
    portFailed_ =
        QObject::connect(&port_, &ModemPort::failed, &port_, [this](PortFailure why) { portFailed(why); });
}

LinkKeeper::~LinkKeeper() { QObject::disconnect(portFailed_); }

void LinkKeeper::choose(int index) {
    // A pick while a command waits may cut a listing, as a failure would.
    const bool cut = port_.connected() && channel_.commandInFlight();
    port_.close();
    channel_.endWait();
    if (cut) {
        recovery_.linkCut(channel_.receivePath());
    } else {
        channel_.receivePath().restartLink();
    }
    index_ = index;
    retrying_ = false;
    if (index_ < 0) {
        show({});
        return;
    }
    open();
}

void LinkKeeper::close() {
    // Nothing is tried again: a tick during the closing (an error box keeps
    // the timers alive) must not open a returned modem and have it mark
    // messages read that can no longer be saved.
    retrying_ = false;
    const bool cut = port_.connected() && channel_.commandInFlight();
    port_.close();
    channel_.endWait();
    // A message being listed has been marked read by the modem: log the
    // lines that came in whole rather than lose it, and what was held back.
    // A listing cut so leaves the ledger unsure: the next start fetches the
    // rest.
    if (cut) {
        recovery_.linkCut(channel_.receivePath());
    } else {
        channel_.receivePath().restartLink();
    }
    recovery_.release();
}

bool LinkKeeper::reopen() {
    if (port_.connected()) return true;
    if (!retrying_ || index_ < 0) return false;
    return open();
}

bool LinkKeeper::open() {
    noteSettings();
    retrying_ = true;
    const std::string device = ports_.devicePath(index_);
    // Nothing there yet: no attempt to open, only the reason.
    if (const int error = deviceStatErrno(device)) {
        show(openFailure(error, device, {}));
        return false;
    }
    channel_.receivePath().restartLink();
    port_.setDevice(device);
    QString systemText;
    int error = 0;
    bool opened = port_.open(&systemText, &error);
    // A program killed while writing its lock file leaves it empty, and Qt
    // takes that for another program's lock for 30 s while nobody holds the
    // port: such a file is removed once it is clearly nobody's.
    if (!opened && classifyDeviceErrno(error) == DeviceProblem::Busy &&
        removeAbandonedLockFile(portLockFilePath(device)))
        opened = port_.open(&systemText, &error);
    if (!opened) {
        show(openFailure(error, device, systemText));
        return false;
    }
    retrying_ = false;
    ++openings_;
    readiness_ = {};  // another modem, or the same one after a loss: asked afresh
    ports_.remember(index_);
    LinkReason nowOpen;
    nowOpen.state = LinkState::Opened;
    nowOpen.device = QFile::decodeName(QByteArray::fromStdString(device));
    show(nowOpen);
    return true;
}

LinkReason LinkKeeper::openFailure(int error, const std::string& device, const QString& systemText) const {
    LinkReason r;
    r.device = QFile::decodeName(QByteArray::fromStdString(device));
    r.detail = systemText.isEmpty() ? systemErrorText(error) : spanishSystemText(systemText);
    switch (classifyDeviceErrno(error)) {
        case DeviceProblem::None:
        case DeviceProblem::Other:
            r.state = LinkState::CannotOpen;
            break;
        case DeviceProblem::Missing:
            r.state = LinkState::Missing;
            r.detail.clear();
            break;
        case DeviceProblem::Busy:
            r.state = LinkState::Busy;
            r.detail.clear();
            // Looking through every process is done when the device turns
            // busy, not at every attempt while it stays so.
            if (reason_.state == LinkState::Busy && reason_.device == r.device) {
                r.holders = reason_.holders;
                r.suspects = reason_.suspects;
            } else {
                r.holders = findDeviceHolders(device);
                if (r.holders.empty()) r.suspects = findProcesses(kModemManager);
            }
            if (r.holders.empty()) {
                const std::string lock = portLockFilePath(device);
                if (isAbandonedLockFile(lock))
                    r.lockFile = QFile::decodeName(QByteArray::fromStdString(lock));
            }
            break;
        case DeviceProblem::NoPermission:
            r.state = LinkState::NoPermission;
            r.detail = QString::fromLocal8Bit(deviceGroupName(device));
            break;
    }
    return r;
}

void LinkKeeper::portFailed(PortFailure why) {
    // The message being captured is held until the read listing after the
    // link's return shows it whole.
    recovery_.linkCut(channel_.receivePath());
    retrying_ = true;
    LinkReason lost;
    lost.state = LinkState::Lost;
    lost.device = QFile::decodeName(QByteArray::fromStdString(port_.device()));
    switch (why) {
        case PortFailure::Write:
            lost.detail = QStringLiteral("error al escribir en el puerto");
            break;
        case PortFailure::Gone:
            lost.detail = QStringLiteral("el dispositivo dejó de estar disponible");
            break;
        case PortFailure::Read:
            lost.detail = QStringLiteral("el dispositivo se desconectó o no se puede leer");
            break;
    }
    show(lost);
}

void LinkKeeper::linkChecked(Lamp lamp) {
    LinkReason r = reason_;
    switch (lamp) {
        case Lamp::Red:
            // The reason the port is closed stands; a port closed by no known
            // failure counts as lost.
            if (!isLinkFailure(r.state)) {
                r.state = LinkState::Lost;
                r.detail = QStringLiteral("puerto cerrado");
            }
            break;
        case Lamp::Yellow:
            if (r.state != LinkState::Silent) {
                r.state = LinkState::Silent;
                r.since = QTime::currentTime();
            }
            r.detail.clear();
            r.holders.clear();
            break;
        case Lamp::Lime:
            r = receivingReason(readiness_, reason_.device);
            break;
    }
    // The SIM and the network are asked again when the modem answers again.
    if (lamp != Lamp::Lime) readiness_ = {};
    show(r);
}

void LinkKeeper::readinessChecked(const Readiness& readiness) {
    readiness_ = readiness;
    if (lampOf(reason_.state) == Lamp::Lime || cannotReceive(reason_.state))
        show(receivingReason(readiness_, reason_.device));
}

bool LinkKeeper::canSend() const { return !cannotReceive(receivingReason(readiness_, {}).state); }

QString LinkKeeper::tooltip() const {
    QString text = describeLink(reason_);
    if (retrying_ && index_ >= 0) text += QStringLiteral("\nSe vuelve a probar cada segundo.");
    if (!settingsProblem_.isEmpty()) text += QLatin1Char('\n') + settingsProblem_;
    return text;
}

void LinkKeeper::show(LinkReason reason) {
    reason_ = std::move(reason);
    const Lamp lamp = lampOf(reason_.state);
    view_.showLink(lamp, tooltip());
    if (lamp != Lamp::Lime) signal_.showSignalCaption(kUnknownSignal);
    if (isLinkFailure(reason_.state) || cannotReceive(reason_.state)) {
        if (anyLogged_ && reason_.sameAs(logged_)) return;
        view_.linkNote(describeLink(reason_), false);
    } else if (reason_.state == LinkState::Answering) {
        // The lamp turning lime is a line too: the first time the modem
        // answers, and each time it answers again after a logged reason.
        if (anyLogged_ && logged_.state == LinkState::Answering && logged_.device == reason_.device) return;
        const bool after = anyLogged_ && (isLinkFailure(logged_.state) || cannotReceive(logged_.state));
        // A first answer is told once the SIM is known: a SIM that keeps the
        // modem from receiving is told instead.
        if (!after && !readiness_.sim) return;
        view_.linkNote(!after ? describeLink(reason_)
                       : isLinkFailure(logged_.state)
                           ? linkBackLine(reason_)
                           : QStringLiteral("El módem ya puede recibir SMS en %1.").arg(reason_.device),
                       true);
    } else {
        return;
    }
    logged_ = reason_;
    anyLogged_ = true;
}

void LinkKeeper::noteSettings() {
    const QString problem = ports_.problem();
    if (problem == settingsProblem_) return;
    settingsProblem_ = problem;
    if (!problem.isEmpty()) view_.linkNote(problem, false);
}

}  // namespace quorvin
