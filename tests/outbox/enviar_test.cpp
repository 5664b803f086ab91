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

// Plays the modem's side for a Spool: it keeps each message, runs the callback that comes before
// the text without looking at its result, and returns whatever outcome the test has set. One spool
// step so ends at once with a chosen result.
class InstantSender final : public MessageSender {
public:
    SubmitOutcome send(const SpoolMessage& message, const BeforeText& beforeText) override {
        sent.push_back(message);
        beforeText();
        return outcome;
    }
    std::vector<SpoolMessage> sent;
    // Sent with reference 77 in one part and no detail. The delivery test relies on this default;
    // the outcome test overwrites it for each case.
    SubmitOutcome outcome{SubmitOutcome::Status::Sent, {77}, 1, {}};
};

class NullReport final : public SpoolReport {
public:
    void spoolLine(std::string_view, bool) override {}
};

// Gives each test a spool folder beside its settings store and runs the real command as a child
// process. A test writes the store before starting the command. One that waits for an outcome also
// builds a Spool on the same folder and steps it between start() and finish().
class EnviarTest : public StoreFixture {
protected:
    // The base class goes first because spool_ is built from its dir_. The folder starts empty, so
    // spooled() shows only what the command left.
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
        // ASSERT_TRUE needs a void function and leaves only start(), not the test that called it.
        ASSERT_TRUE(process.waitForStarted(10000));
        process.write(input);
        // Closing the channel gives the command its end of input, so a call without a text
        // argument can finish reading.
        process.closeWriteChannel();
    }
    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // Waits up to 20 seconds while Qt events are still handled, then takes both streams. EXPECT is
    // used because ASSERT cannot leave a function that returns a value.
    Run finish(QProcess& process) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    // For calls that end by themselves. A command that waits for the spool needs start() and
    // finish() apart, since run() blocks the thread that would step the spool.
    Run run(const QStringList& args, const QByteArray& input = {}) {
        QProcess process;
        start(process, args, input);
        return finish(process);
    }
    // Counts every entry, folders and dot files too, in no set order. Tests therefore check the
    // number of names or take a name from the command's output.
    std::vector<std::string> spooled() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(spool_)) names.push_back(e.path().filename().string());
        return names;
    }
    // Binary mode keeps the line ends as written, so contents can be compared byte for byte. A
    // file that cannot be opened reads as an empty string.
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
    // With a number alone the text is read from standard input. Its final newline is not doubled:
    // this text ends in one and the argument above has none, yet both files end in exactly one.
    const Run fromInput = run({"5550100"}, "Cañería rota\nsector 2\n");
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;

    ASSERT_EQ(spooled().size(), 2u);
    // The first line of output is the file's name within the spool folder, which tells the two
    // files apart whatever order the folder lists them in.
    const std::string first = fromArgument.out.substr(0, fromArgument.out.find('\n'));
    const std::string second = fromInput.out.substr(0, fromInput.out.find('\n'));
    EXPECT_EQ(readFile(spool_ / first), "To: +5491155550100\n\nALARMA PUERTA\n");
    EXPECT_EQ(readFile(spool_ / second), "To: 5550100\n\nCañería rota\nsector 2\n");
}

struct RefusedUse {
    const char* why;
    QStringList args;
    QByteArray input;
    // False removes the store file before the run, so no spool folder is set.
    bool configured;
    std::string_view errorPart;
};

TEST_F(EnviarTest, RefusesWithAClearReasonAndLeavesNothing) {
    // An empty text argument and an empty standard input must give the same reason. All rows end
    // with status 2, so only the part of the error text shows which check refused the call.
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
        // The store is written again for each configured row because the unconfigured one deletes
        // it.
        if (c.configured)
            setFolder(spool_.string());
        else
            QFile::remove(storeFile());
        const Run r = run(c.args, c.input);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
        EXPECT_TRUE(spooled().empty());
    }
    // This folder is named but never created: the command must refuse it with status 2.
    setFolder((spool_ / "falta").string());
    const Run missing = run({"5550100", "hola"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no existe"), std::string::npos) << missing.err;
    setFolder("relativa/spool");
    const Run relative = run({"5550100", "hola"});
    EXPECT_EQ(relative.status, 2);
    EXPECT_NE(relative.err.find("no es una ruta absoluta"), std::string::npos) << relative.err;
}

// Each outcome has its own exit status: a caller that sends again on 1 must
// never do so for a message that may have gone (4).
struct WaitedOutcome {
    const char* why;
    SubmitOutcome outcome;
    int status;
    std::string_view said;  // on standard output for 0, on standard error otherwise
};

TEST_F(EnviarTest, WaitsForTheOutcomeAndTellsItByItsStatus) {
    using Status = SubmitOutcome::Status;
    // Sent ends with 0, NotSent and Unsendable both with 1, and Uncertain with 4. The two that
    // share 1 differ in wording: only NotSent tells the number of tries.
    const WaitedOutcome cases[] = {
        {"sent", {Status::Sent, {77}, 1, {}}, 0, "enviado (referencia 77)"},
        {"refused by the modem at every try",
         {Status::NotSent, {}, 0, "texto no aceptado"},
         1,
         "no se envió: el módem no aceptó el mensaje en 1 intentos: texto no aceptado"},
        {"cannot go as it is",
         {Status::Unsendable, {}, 0, "el número no se puede escribir"},
         1,
         "no se envió: el número no se puede escribir"},
        {"may have gone",
         {Status::Uncertain, {}, 0, "el módem no respondió después de recibir el texto"},
         4,
         "posiblemente enviado: el módem no respondió"},
    };
    setFolder(spool_.string());
    InstantSender sender;
    NullReport report;
    SpoolLimits limits;
    // With one try the first NotSent is already final, so a single step settles the message and
    // the text says "en 1 intentos".
    limits.tries = 1;
    Spool spool(spool_.string(), limits, sender, report);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sender.outcome = c.outcome;
        QProcess waiting;
        start(waiting, {"--esperar=20", "5550100", "hola"});
        // The child may not have left its file yet, so the step is repeated until one finds work.
        // The outcome must be set before this, as the sender returns it during the step.
        ASSERT_TRUE(QTest::qWaitFor([&] { return spool.step(0) == SpoolStep::Worked; }, 10000));
        const Run r = finish(waiting);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << r.out << r.err;
    }

    // Nobody steps the spool here, so the file stays in the queue and a wait of 0 seconds ends
    // with status 3.
    const Run late = run({"--esperar=0", "5550100", "nadie lo toma"});
    EXPECT_EQ(late.status, 3);
    EXPECT_NE(late.err.find("sigue en la cola"), std::string::npos) << late.err;
}

// What the modem's mode cannot carry is refused before anything is left.
TEST_F(EnviarTest, RefusesAtOnceWhatTheModemsModeCannotCarry) {
    const struct {
        const char* why;
        const char* format;  // MODEM\Format
        // Null leaves MaxParts out of the store; the last row then meets the maximum of 255.
        const char* maxParts;
        // Lengths sit just past a limit where one is tested. 80 braces at two each plus one letter
        // make 161; 400 letters at 153 a part need 3 parts; 153 * 255 + 1 letters need 256.
        std::string text;
        std::string_view errorPart;
    } cases[] = {
        {"text mode, a character Windows-1252 lacks", "Text", nullptr, "flecha →", "«→» (U+2192) no existe"},
        {"text mode, longer than one message", "Text", nullptr, std::string(161, 'a'),
         "el texto ocupa 161 caracteres y en modo texto un mensaje lleva 160"},
        {"text mode, extension characters count two", "Text", nullptr, std::string(80, '{') + "a",
         "ocupa 161 caracteres"},
        {"PDU mode, more parts than set", "PDU", "00000002", std::string(400, 'a'),
         "el texto necesita 3 partes y el máximo es 2"},
        {"PDU mode, more than 255 parts", "PDU", nullptr, std::string(153 * 255 + 1, 'a'),
         "el texto necesita 256 partes y el máximo es 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string store =
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\SPOOL]\n"
            "\"Folder\"=\"" +
            spool_.string() + "\"\n";
        // A dword in this file format is hexadecimal, hence the eight digits in the table.
        if (c.maxParts) store += std::string("\"MaxParts\"=dword:") + c.maxParts + "\n";
        store += std::string(
                     "\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\MODEM]\n"
                     "\"Format\"=\"") +
                 c.format + "\"\n";
        putFileText(store);
        const Run r = run({"5550100"}, QByteArray::fromStdString(c.text));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
        EXPECT_TRUE(spooled().empty());
    }
    // Within the limits it is left.
    putFileText(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\SPOOL]\n"
        "\"Folder\"=\"" +
        spool_.string() + "\"\n");
    // Exactly 160 letters, one fewer than the refused row, with no MODEM section in the store.
    EXPECT_EQ(run({"5550100"}, QByteArray(160, 'a')).status, 0);
}

// Another settings folder, such as the service's, named on the command line.
TEST_F(EnviarTest, ReadsTheSettingsFolderItIsGiven) {
    // Without the user's own store, only the folder given by the option can name the spool.
    QFile::remove(storeFile());
    const fs::path service = fs::path(dir_.path().toStdString()) / "servicio";
    fs::create_directories(service / "quorvin");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // command runs. The option names the folder above "quorvin", not the file.
    std::ofstream(service / "quorvin" / "HKEY_CURRENT_USER.reg")
        << "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\SPOOL]\n"
           "\"Folder\"=\""
        << spool_.string() << "\"\n";
    EXPECT_EQ(run({"5550100", "hola"}).status, 2) << "the user's own settings name no spool";
    const Run r = run({"--ajustes=" + QString::fromStdString(service.string()), "5550100", "hola"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(spooled().size(), 1u);
}

// One ending of the wait for a delivery report: status 0 for delivered, 5 for failed, 6 when no
// report comes within the given seconds.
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
            // Files marked in earlier cases are still in sent/ and already begin with a result, so
            // they are passed over. An empty header marks nothing, which lets the wait run out.
            if (*c.header == '\0' || bytes.starts_with("Delivered") || bytes.starts_with("Delivery-Failed"))
                continue;
            // The marked copy is written under another name and then renamed over the original, so
            // the waiting command never reads a half-written file.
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
