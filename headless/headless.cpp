#include "headless/headless.h"

#include <QCoreApplication>
#include <cstdio>

#include "headless/headless_view.h"
#include "settings/port_names.h"
#include "station/close_signals.h"
#include "station/instance_lock.h"

namespace quorvin {

int runHeadless(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvin"));
    const QString folder = programFolderFromArguments(QCoreApplication::arguments());
    HeadlessView view(stdout, stderr);
    InstanceLock lock;
    if (const auto refusal = lock.acquire(folder)) {
        std::fprintf(stderr, "%s\n", refusal->toUtf8().constData());
        return 1;
    }
    Station station(folder, view);
    // The same day files as the window's log, from the same settings.
    view.setTrafficRecord(&station.trafficRecord());
    const auto close = [&station] {
        station.close();
        QCoreApplication::quit();
    };
    CloseSignals closeSignals(close);
    try {
        station.start(kPortCount);
    } catch (const std::exception& e) {
        view.showError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    view.smsLogNote(QStringLiteral("Quorvin en marcha sin ventana; carpeta %1").arg(folder));
    // Why the lamp would not be lime (no port chosen, a missing device),
    // where no lamp shows it.
    if (station.link().lamp() != Lamp::Lime) view.linkNote(station.link().tooltip(), false);
    QCoreApplication::exec();
    station.close();
    return 0;
}

}  // namespace quorvin
