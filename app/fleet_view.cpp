/*
 * Shows a fleet's stations and received messages in two read-only tables, with a status line above
 * them for totals or the last failure. The timer and the link's connected callback both lead to
 * refresh(), which reopens a dropped link or starts one read. The read's callback hands its result
 * to display(), which rewrites both tables. reading_ spans the time from request to answer, so
 * reads never overlap.
 */
#include "app/fleet_view.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace {

QTableWidget* table(QWidget* parent, const QStringList& headers) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Plain text, whatever it holds: a table item never reads markup.
void put(QTableWidget* t, int row, int column, const std::string& text) {
    // The table owns the item and deletes the one it replaces. The row must already exist, so
    // display() sets the row count first.
    t->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
}

// Loss is tested first, so a silent station turns gray whatever lamp it last reported. Any
// unlisted lamp text, empty included, gives red.
QColor lampColour(const quorvin::FleetStationRow& s) {
    if (s.lost) return Qt::gray;
    if (s.lamp == "verde") return QColor(0, 255, 0);
    if (s.lamp == "amarillo") return Qt::yellow;
    return Qt::red;
}

}  // namespace

FleetView::FleetView(const std::string& database, QWidget* parent, int refreshMs)
    : QWidget(parent), link_(database) {
    setWindowTitle(QStringLiteral("Quorvin - Flota"));
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(QStringLiteral("Conectando con la base de datos de la flota..."), this);
    status_->setTextFormat(Qt::PlainText);
    stations_ = table(this, {"Estación", "Estado", "Señal", "SIM", "Red", "En cola", "Por subir",
                             "Último contacto", "Motivo"});
    messages_ = table(this, {"Estación", "Remitente", "Fecha", "Texto", "Recibido"});
    layout->addWidget(status_);
    layout->addWidget(stations_);
    layout->addWidget(messages_);
    resize(900, 520);
    // Both callbacks are in place before open() is called below, so neither outcome can go
    // unheard.
    link_.onConnected = [this] { refresh(); };
    link_.onLost = [this](const std::string& why) {
        // A read cut off by the loss may never answer; left set, the flag would make every later
        // refresh() return early.
        reading_ = false;
        status_->setText(QString::fromStdString("No se puede llegar a la base de datos de la flota: " + why));
    };
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start(refreshMs);
    link_.open();
}

void FleetView::refresh() {
    if (!link_.connected()) {
        // A timer tick on a dead link only tries to reconnect; onConnected then calls refresh()
        // again for the read.
        link_.open();
        return;
    }
    if (reading_) return;
    reading_ = true;
    quorvin::readFleetOverview(
        link_, 50, [this](const quorvin::FleetOverview& overview, const std::string& error) {
            // Cleared before the error check, so a failed read does not block the next tick. On
            // failure the tables keep their previous rows.
            reading_ = false;
            if (!error.empty()) {
                status_->setText(
                    QString::fromStdString("La base de datos de la flota no respondió: " + error));
                return;
            }
            display(overview);
        });
}

void FleetView::display(const quorvin::FleetOverview& overview) {
    stations_->setRowCount(static_cast<int>(overview.stations.size()));
    int row = 0;
    int lost = 0;
    for (const auto& s : overview.stations) {
        lost += s.lost;
        put(stations_, row, 0, s.name);
        put(stations_, row, 1,
            s.lost ? "perdida (" + std::to_string(s.silentSeconds) + " s sin noticias)" : s.lamp);
        // The item exists because put() has just created it.
        stations_->item(row, 1)->setBackground(lampColour(s));
        put(stations_, row, 2, s.signal);
        put(stations_, row, 3, s.sim);
        put(stations_, row, 4, s.network);
        put(stations_, row, 5, std::to_string(s.queue));
        put(stations_, row, 6, std::to_string(s.backlog));
        put(stations_, row, 7, s.lastContact);
        put(stations_, row, 8, s.link);
        ++row;
    }
    messages_->setRowCount(static_cast<int>(overview.messages.size()));
    row = 0;
    for (const auto& m : overview.messages) {
        put(messages_, row, 0, m.station);
        put(messages_, row, 1, m.sender);
        put(messages_, row, 2, m.stamp);
        put(messages_, row, 3, m.body);
        put(messages_, row, 4, m.receivedAt);
        ++row;
    }
    QString line =
        QStringLiteral("%1 estaciones, %2 perdidas. Envíos:").arg(overview.stations.size()).arg(lost);
    if (overview.outbox.empty()) line += QStringLiteral(" ninguno");
    for (const auto& [state, n] : overview.outbox)
        line += QStringLiteral(" %1 %2,").arg(QString::fromStdString(state)).arg(n);
    // Each state adds a trailing comma, and the last is cut: states a=2 and b=5 end the line as
    // "Envíos: a 2, b 5".
    if (line.endsWith(',')) line.chop(1);
    status_->setText(line);
}
