// quorvin-enviar run as a process against a settings store and spool folder
// of the test's own; the spool that takes its files is driven by the test.
#include <gtest/gtest.h>

#include <QProcess>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outbox/spool.h"
#include "tests/settings/store_fixture.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;

class InstantSender final : public MessageSender {
public:
    SubmitOutcome send(const SpoolMessage& message, const BeforeText& beforeText) override {
        sent.push_back(message);
        beforeText();
        return outcome;
    }
    std::vector<SpoolMessage> sent;
    SubmitOutcome outcome{SubmitOutcome::Status::Sent, {77}, 1, {}};
};

class NullReport final : public SpoolReport {
public:
    void spoolLine(std::string_view, bool) override {}
};

class EnviarTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        spool_ = fs::path(dir_.path().toStdString()) / "spool";
        fs::create_directory(spool_);
    }
    void setFolder(const std::string& folder) {
        putFileText(
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\SPOOL]\n"
            "\"Folder\"=\"" +
            folder + "\"\n");
    }
    // Starts the command; `input` goes to its standard input, which is then closed.
    void start(QProcess& process, const QStringList& args, const QByteArray& input = {}) {
        process.start(QStringLiteral(QUORVIN_ENVIAR), args);
        ASSERT_TRUE(process.waitForStarted(10000));
        process.write(input);
        process.closeWriteChannel();
    }
    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    Run finish(QProcess& process) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    Run run(const QStringList& args, const QByteArray& input = {}) {
        QProcess process;
        start(process, args, input);
        return finish(process);
    }
    std::vector<std::string> spooled() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(spool_)) names.push_back(e.path().filename().string());
        return names;
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path spool_;
};

TEST_F(EnviarTest, LeavesOneCompleteFileAndNamesIt) {
    setFolder(spool_.string());
    const Run fromArgument = run({"+5491155550100", "ALARMA PUERTA"});
    EXPECT_EQ(fromArgument.status, 0) << fromArgument.err;
    const Run fromInput = run({"5550100"}, "Cañería rota\nsector 2\n");
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;

    ASSERT_EQ(spooled().size(), 2u);
    const std::string first = fromArgument.out.substr(0, fromArgument.out.find('\n'));
    const std::string second = fromInput.out.substr(0, fromInput.out.find('\n'));
    EXPECT_EQ(readFile(spool_ / first), "To: +5491155550100\n\nALARMA PUERTA\n");
    EXPECT_EQ(readFile(spool_ / second), "To: 5550100\n\nCañería rota\nsector 2\n");
}

struct RefusedUse {
    const char* why;
    QStringList args;
    QByteArray input;
    bool configured;
    std::string_view errorPart;
};

TEST_F(EnviarTest, RefusesWithAClearReasonAndLeavesNothing) {
    const RefusedUse cases[] = {
        {"no spool folder set", {"5550100", "hola"}, {}, false, "no hay carpeta de envío configurada"},
        {"empty text", {"5550100", ""}, {}, true, "el mensaje no tiene texto"},
        {"empty input", {"5550100"}, {}, true, "el mensaje no tiene texto"},
        {"number with letters", {"555ABC", "hola"}, {}, true, "el número «555ABC» no es válido"},
        {"control character", {"5550100", "hola\x1A"}, {}, true, "caracteres de control"},
        {"no number", {}, {}, true, "falta el número"},
        {"unknown option", {"--urgente", "5550100", "hola"}, {}, true, "opción desconocida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.configured)
            setFolder(spool_.string());
        else
            QFile::remove(storeFile());
        const Run r = run(c.args, c.input);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
        EXPECT_TRUE(spooled().empty());
    }
    setFolder((spool_ / "falta").string());
    const Run missing = run({"5550100", "hola"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no existe"), std::string::npos) << missing.err;
    setFolder("relativa/spool");
    const Run relative = run({"5550100", "hola"});
    EXPECT_EQ(relative.status, 2);
    EXPECT_NE(relative.err.find("no es una ruta absoluta"), std::string::npos) << relative.err;
}

TEST_F(EnviarTest, WaitsForTheOutcome) {
    setFolder(spool_.string());
    InstantSender sender;
    NullReport report;
    Spool spool(spool_.string(), {}, sender, report);

    QProcess sent;
    start(sent, {"--esperar=20", "5550100", "hola"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return spool.step(0) == SpoolStep::Worked; }, 10000));
    const Run ok = finish(sent);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("enviado (referencia 77)"), std::string::npos) << ok.out;

    sender.outcome = {SubmitOutcome::Status::Unsendable, {}, 0, "«→» (U+2192) no existe"};
    QProcess failed;
    start(failed, {"--esperar", "5550100"}, "flecha →");
    ASSERT_TRUE(QTest::qWaitFor([&] { return spool.step(0) == SpoolStep::Worked; }, 10000));
    const Run notSent = finish(failed);
    EXPECT_EQ(notSent.status, 1);
    EXPECT_NE(notSent.err.find("no se envió: «→» (U+2192) no existe"), std::string::npos) << notSent.err;

    const Run late = run({"--esperar=0", "5550100", "nadie lo toma"});
    EXPECT_EQ(late.status, 3);
    EXPECT_NE(late.err.find("sigue en la cola"), std::string::npos) << late.err;
}

struct DeliveryCase {
    const char* why;
    const char* header;  // written into the file in sent/; empty: none comes
    const char* seconds;
    int status;
    const char* says;
};
const DeliveryCase kDeliveryCases[] = {
    {"delivered", "Delivered: 2026-12-18 02:10:00 entregado: recibido por el teléfono\n", "20", 0,
     "entregado 2026"},
    {"not delivered", "Delivery-Failed: 2026-12-18 02:10:00 fallido: venció el plazo de validez\n", "20", 5,
     "no entregado: 2026-12-18 02:10:00 fallido: venció el plazo de validez"},
    {"no report in time", "", "1", 6, "sin informe de entrega"},
};

TEST_F(EnviarTest, WaitsForTheDeliveryReport) {
    setFolder(spool_.string());
    InstantSender sender;
    NullReport report;
    Spool spool(spool_.string(), {}, sender, report);
    for (const auto& c : kDeliveryCases) {
        SCOPED_TRACE(c.why);
        QProcess waiting;
        start(waiting, {"--esperar-entrega", c.seconds, "5550100", "bomba 4 parada"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return spool.step(0) == SpoolStep::Worked; }, 10000));
        // The file asked for the report.
        ASSERT_FALSE(sender.sent.empty());
        EXPECT_TRUE(sender.sent.back().reportRequested);
        // What the station writes when the report comes.
        for (const auto& e : fs::directory_iterator(spool_ / "sent")) {
            const std::string bytes = readFile(e.path());
            if (*c.header == '\0' || bytes.starts_with("Delivered") || bytes.starts_with("Delivery-Failed"))
                continue;
            std::ofstream(spool_ / ".marked") << c.header << bytes;
            fs::rename(spool_ / ".marked", e.path());
        }
        const Run done = finish(waiting);
        EXPECT_EQ(done.status, c.status) << done.err;
        EXPECT_NE((done.out + done.err).find(c.says), std::string::npos) << done.out << done.err;
    }
}

}  // namespace
}  // namespace quorvin
