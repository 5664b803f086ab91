// The fleet view on a real server: every station with its state, a station
// silent for more than a minute shown as lost, the latest messages as plain
// text.
#include "app/fleet_view.h"

#include "tests/fleet/fleet_server.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

using FleetViewTest = FleetServer;

TEST_F(FleetViewTest, ShowsEveryStationTheLostOnesAndTheLatestMessages) {
    ScriptedSender sender;
    auto s = station(sender);
    s->setStateSource(
        [] { return FleetStationState{"verde", "El módem responde", "-75 dBm", "lista", "registrada", {}}; });
    ASSERT_TRUE(waitUp(*s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.station") == 1; }, 20000));
    admin_->query(
        "INSERT INTO quorvin.station (name, lamp, link, signal, sim, network, queue, backlog, updated_at) "
        "VALUES ('sur', 'verde', '', '', '', '', 0, 0, now() - interval '2 minutes')");
    s->messageSaved({"+5491155550100", "26/12/18,01:00:00-12", "<b>ALARMA</b> & <i>puerta</i>"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 1; }, 20000));

    FleetView view(server_->connectionString(), nullptr, 100);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.stations()->rowCount() == 2 && view.messages()->rowCount() == 1; }, 20000))
        << view.status()->text().toStdString();
    EXPECT_EQ(view.stations()->item(0, 0)->text(), "norte");
    EXPECT_EQ(view.stations()->item(0, 1)->text(), "verde");
    EXPECT_EQ(view.stations()->item(0, 2)->text(), "-75 dBm");
    EXPECT_EQ(view.stations()->item(1, 0)->text(), "sur");
    EXPECT_TRUE(view.stations()->item(1, 1)->text().startsWith("perdida"))
        << view.stations()->item(1, 1)->text().toStdString();
    EXPECT_EQ(view.messages()->item(0, 3)->text(), "<b>ALARMA</b> & <i>puerta</i>");
    EXPECT_TRUE(view.status()->text().startsWith("2 estaciones, 1 perdidas"))
        << view.status()->text().toStdString();
}

}  // namespace
