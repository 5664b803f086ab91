// What the program sets up for itself at start, seen from outside in the
// running program: this test process ignores SIGXFSZ and may install
// translations of its own, so only the program's own start-up path counts.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace {

QByteArray procFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The signals the process ignores, from the SigIgn line of its status.
quint64 ignoredSignals(qint64 pid) {
    for (const QByteArray& line : procFile(pid, "status").split('\n'))
        if (line.startsWith("SigIgn:")) return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return 0;
}

TEST(ProgramStartUp, IgnoresSigxfszAndSpeaksSpanish) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QUORVIN_PROGRAM_DIR", dir.filePath("program"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // An ignored signal stays ignored across exec: the program must get the
    // default action, as from a shell, and ignore SIGXFSZ by itself.
    program.setChildProcessModifier([] { ::signal(SIGXFSZ, SIG_DFL); });
    program.start(QStringLiteral(QUORVIN_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const qint64 pid = program.processId();

    const QString spanish = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_es.qm";
    const bool translationsInstalled = QFile::exists(spanish);
    // Qt maps a loaded translation into memory; the offscreen plug-in is
    // loaded once the application object exists, after the signal is set.
    const QByteArray mark = translationsInstalled ? QFile::encodeName(spanish) : QByteArray("libqoffscreen");
    const bool up = QTest::qWaitFor([&] { return procFile(pid, "maps").contains(mark); }, 20000);
    const quint64 ignored = ignoredSignals(pid);
    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();

    ASSERT_TRUE(up) << "the program never got to " << mark.toStdString();
    EXPECT_TRUE(ignored & (quint64{1} << (SIGXFSZ - 1)))
        << "a file-size limit would end the program instead of failing its save";
    if (!translationsInstalled)
        GTEST_SKIP() << "Qt's Spanish translations are not installed (qt6-translations-l10n)";
}

}  // namespace
