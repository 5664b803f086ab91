/*
 * Runs one station on a Qt event loop: the folder is taken from the arguments and locked, the
 * station starts, and the loop runs until the close handler quits it. A refused lock or an
 * exception from the start returns 1 before the loop is entered.
 */
#include "headless/headless.h"

#include <QCoreApplication>
#include <cstdio>

#include "headless/headless_view.h"
#include "platform/named_colours.h"
#include "settings/port_names.h"
#include "station/close_signals.h"
#include "station/instance_lock.h"
#include "station/station.h"

namespace quorvin {

int runHeadless(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvin"));
    const QString folder = programFolderFromArguments(QCoreApplication::arguments());
    HeadlessView view(stdout, stderr);
    // Declared before the station, so it is destroyed after it; a refusal returns before any
    // station exists.
    InstanceLock lock;
    if (const auto refusal = lock.acquire(folder)) {
        std::fprintf(stderr, "%s\n", refusal->toUtf8().constData());
        return 1;
    }
    Station station(folder, view);
    const auto close = [&station] {
        station.close();
        QCoreApplication::quit();
    };
    CloseSignals closeSignals(close);
    try {
        station.start(kPortCount);
    } catch (const std::exception& e) {
        station.tellError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    station.addTrafficLine(QStringLiteral("Quorvin en marcha sin ventana; carpeta %1").arg(folder),
                           rgb::kNavy);
    // Why the lamp would not be lime (no port chosen, a missing device),
    // where no lamp shows it.
    if (station.link().lamp() != Lamp::Lime) station.addTrafficLine(station.link().tooltip(), rgb::kRed);
    QCoreApplication::exec();
    station.close();
    return 0;
}

}  // namespace quorvin
