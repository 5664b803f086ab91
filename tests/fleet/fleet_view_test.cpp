// The fleet view on a real server: every station with its state, a station
// silent for more than a minute shown as lost, the latest messages as plain
// text.
#include "app/fleet_view.h"

#include "settings/registry.h"
#include "tests/fleet/fleet_server.h"
#include "tests/support/window_fixture.h"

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

namespace {

class FleetWindow : public WindowFixture {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.server.reset(); }
    void SetUp() override {
        WindowFixture::SetUp();
        QUORVIN_ENTER_SERVER(suite_, admin_);
    }
    static inline SuiteServer suite_;
    std::unique_ptr<PgSession> admin_;
};

// The main window's fleet view (F8) opens when a database is named, and
// says why not otherwise.
TEST_F(FleetWindow, F8OpensTheFleetView) {
    createForm();
    EXPECT_EQ(form_->openFleetView(), nullptr);
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_TRUE(dialogs_.messages[0].startsWith("No hay base de datos de flota configurada"));

    const std::string database = suite_.server->connectionString();
    ASSERT_TRUE(appRegWriteValue("FLEET", "Database", database.c_str(),
                                 static_cast<uint32_t>(database.size() + 1), REG_SZ));
    FleetView* view = form_->openFleetView();
    EXPECT_EQ(dialogs_.messages.size(), 1u);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    // No station has made the tables yet: the view says what the database answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->status()->text().contains("no respondió"); }, 20000))
        << view->status()->text().toStdString();
}

}  // namespace
