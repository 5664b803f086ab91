// Headless stations on the simulated modem against a private server, as an
// operator's fleet runs: quorvin-enviar --flota leaves a row and the modem
// sends it, a received message reaches the table, the state row is written,
// and a station killed again and again while it sends never sends a row
// twice and leaves none open.
#include <QProcess>
#include <map>
#include <random>

#include "settings/registry.h"
#include "tests/fleet/fleet_server.h"
#include "tests/support/sending_kill.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

class FleetHeadless : public ModemFixture {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.server.reset(); }

    void SetUp() override {
        ModemFixture::SetUp();
        QUORVIN_ENTER_SERVER(suite_, admin_);
        ASSERT_TRUE(appRegWriteDword("COMM", "Port", 0));
        writeString("Database", suite_.server->connectionString());
        writeString("Station", "norte");
        sim_->setEcho(false);
    }
    void TearDown() override {
        for (auto& p : programs_) stop(*p);
        admin_.reset();
        ModemFixture::TearDown();
    }
    static void writeString(const char* name, const std::string& value) {
        ASSERT_TRUE(
            appRegWriteValue("FLEET", name, value.c_str(), static_cast<uint32_t>(value.size() + 1), REG_SZ));
    }
    QProcess& startProgram() {
        programs_.push_back(std::make_unique<QProcess>());
        QProcess& p = *programs_.back();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(QUORVIN_PROGRAM), {"--headless", "--dir", programDir()});
        EXPECT_TRUE(p.waitForStarted(10000));
        return p;
    }
    static void stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(20000)) p.kill();
        p.waitForFinished(5000);
    }
    int count(const std::string& sql) {
        try {
            return std::stoi(admin_->value(sql));
        } catch (const std::exception&) {
            return -1;  // the schema is not made yet
        }
    }
    int enviar(const QStringList& arguments, QString& out) {
        QProcess p;
        p.start(QStringLiteral(QUORVIN_ENVIAR), arguments);
        EXPECT_TRUE(p.waitForFinished(30000));
        out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode();
    }

    static inline SuiteServer suite_;
    std::unique_ptr<PgSession> admin_;
    std::vector<std::unique_ptr<QProcess>> programs_;
};

TEST_F(FleetHeadless, ARowLeftByQuorvinEnviarIsSentAndAReceivedMessageIsStored) {
    QProcess& quorvin = startProgram();
    // The state row follows the lamp within a few seconds.
    const auto state = [&] {
        try {
            return admin_->value(
                "SELECT lamp || ' ' || sim || ' ' || network FROM quorvin.station WHERE name = 'norte'");
        } catch (const std::exception&) {
            return std::string();
        }
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return state() == "verde lista registrada"; }, 60000))
        << state() << quorvin.readAll().toStdString();

    QString out;
    ASSERT_EQ(enviar({"--flota", "+5491155550100", "Cañería rota"}, out), 0) << out.toStdString();
    EXPECT_TRUE(out.startsWith("flota: fila ")) << out.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return count("SELECT count(*) FROM quorvin.outbox WHERE state = 'enviado'") == 1; }, 60000))
        << quorvin.readAll().toStdString();
    ASSERT_EQ(sim_->submitted().size(), 1u);
    EXPECT_EQ(sim_->submitted()[0].body,
              "Ca\xF1"
              "er\xED"
              "a rota");
    EXPECT_FALSE(admin_->value("SELECT reference FROM quorvin.outbox").empty());

    // A row for another station waits for it.
    ASSERT_EQ(enviar({"--flota", "--estacion=sur", "5550101", "Para el sur"}, out), 0) << out.toStdString();

    sim_->receiveMessage("+5491155550199", "26/12/15,10:30:00-12", "Nivel alto");
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.received") == 1; }, 60000));
    EXPECT_EQ(admin_->value("SELECT station || '|' || sender || '|' || body FROM quorvin.received"),
              "norte|+5491155550199|Nivel alto");
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.outbox WHERE state = 'pendiente' AND station = 'sur'"), 1);
    EXPECT_EQ(sim_->submitted().size(), 1u);

    // What quorvin-enviar refuses leaves no row.
    struct Refusal {
        QStringList arguments;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"--flota", "55501x", "Hola"}, "no es válido"},
        {{"--flota", "5550100",
          QString::fromUtf8("Hola\x1B"
                            "AT+CMGD=1")},
         "control"},
        {{"--flota", "--esperar", "5550100", "Hola"}, "--esperar no se usa con --flota"},
        {{"--estacion=sur", "5550100", "Hola"}, "--estacion solo se usa con --flota"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(enviar(r.arguments, out), 2) << r.says;
        EXPECT_TRUE(out.contains(QString::fromUtf8(r.says))) << out.toStdString();
    }
    EXPECT_EQ(count("SELECT count(*) FROM quorvin.outbox"), 2);
}

// Killed (SIGKILL) at moments drawn from a seeded generator while rows are
// sent, and started again each time: no row is sent twice, a row in
// 'enviado' was sent once, and none is left open.
TEST_F(FleetHeadless, KillsWhileRowsAreSentSendNoneTwice) {
    constexpr int kRows = 60;
    constexpr int kKills = 5;
    QProcess& first = startProgram();
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("SELECT count(*) FROM quorvin.station") == 1; }, 60000))
        << first.readAll().toStdString();
    admin_->query(
        "INSERT INTO quorvin.outbox (number, body) SELECT '5550100', 'M' || g FROM generate_series(1, "
        "$1::integer) g",
        {std::to_string(kRows)});
    std::mt19937 moments(20261218);
    sim_->setDelayMs(5);
    QProcess* running = &first;
    for (int kill = 0; kill < kKills; ++kill) {
        ASSERT_TRUE(awaitSendingKillMoment(*sim_, moments)) << "kill " << kill;
        running->kill();
        ASSERT_TRUE(running->waitForFinished(20000));
        running = &startProgram();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return count("SELECT count(*) FROM quorvin.outbox WHERE state IN ('pendiente', 'enviando')") == 0;
        },
        120000))
        << running->readAll().toStdString();

    std::map<std::string, int> sends;
    for (const auto& s : sim_->submitted()) ++sends[s.body];
    int possiblySent = 0;
    for (const auto& row : admin_->query("SELECT body, state FROM quorvin.outbox")) {
        SCOPED_TRACE(row[0]);
        EXPECT_LE(sends[row[0]], 1) << "sent twice";
        if (row[1] == "enviado")
            EXPECT_EQ(sends[row[0]], 1);
        else {
            EXPECT_EQ(row[1], "posiblemente enviado");
            ++possiblySent;
        }
    }
    RecordProperty("possiblySent", possiblySent);
}

}  // namespace
