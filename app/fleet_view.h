// The fleet view: every station of the fleet's database with its lamp,
// signal, SIM, network, queue and last contact (a station silent for a
// minute shows as lost), the outgoing rows by state and the latest received
// messages, read again every few seconds on its own connection without
// holding up the window. Text from the database is shown as plain text.
#pragma once

#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "fleet/fleet_overview.h"
#include "fleet/pg_link.h"

class FleetView : public QWidget {
    Q_OBJECT
public:
    FleetView(const std::string& database, QWidget* parent = nullptr, int refreshMs = 5000);

    QTableWidget* stations() const { return stations_; }
    QTableWidget* messages() const { return messages_; }
    QLabel* status() const { return status_; }
    // Reads the fleet now (a refresh still running is let finish).
    void refresh();

private:
    void display(const quorvin::FleetOverview& overview);

    quorvin::PgLink link_;
    QTableWidget* stations_;
    QTableWidget* messages_;
    QLabel* status_;
    QTimer timer_;
    bool reading_ = false;
};
