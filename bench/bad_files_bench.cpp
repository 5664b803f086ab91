// Large and odd files the operator may hand the program: a 50 MB settings
// file (the first value read, then 100 more, as start-up reads several), a
// 200 MB command.txt (refused unread), and a 100 MB script of empty lines
// (read as it runs: the time to open and count it, to take every line, and
// the peak memory, which must not follow the file's size).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "platform/profile.h"
#include "script/script_file.h"
#include "settings/registry.h"

namespace {

using bench::ms;
using bench::peakRssKb;

bool writeFile(const QString& path, const std::string& head, std::size_t bytes, char fill) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(head.data(), static_cast<qint64>(head.size()));
    const std::string chunk(1 << 20, fill);
    for (std::size_t done = head.size(); done < bytes; done += chunk.size())
        file.write(chunk.data(), static_cast<qint64>(std::min(chunk.size(), bytes - done)));
    return file.error() == QFileDevice::NoError;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quorvin");
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", temp.path().toLocal8Bit());
    const long rssStart = peakRssKb();

    // A settings file swollen by hand to 50 MB of comment lines after its values.
    QDir().mkpath(temp.path() + "/quorvin");
    const std::string head =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]\n"
        "\"Port\"=dword:00000003\n";
    if (!writeFile(temp.path() + "/quorvin/HKEY_CURRENT_USER.reg", head + "; ", 50u << 20, 'x')) return 1;
    QElapsedTimer clock;
    clock.start();
    const int port = quorvin::appRegReadDword("COMM", "Port");
    const double first = ms(clock);
    clock.restart();
    for (int i = 0; i < 100; ++i) quorvin::appRegReadDword("COMM", "Port");
    const double more = ms(clock);
    std::printf("settings file of 50 MB: first value %.0f ms (Port=%d), 100 more values %.2f ms in all\n",
                first, port, more);

    const QString presets = temp.path() + "/command.txt";
    if (!writeFile(presets, "[COMANDOS]\nCMD1=ESTADO\n", 200u << 20, ';')) return 1;
    clock.restart();
    const quorvin::ProfileText text = quorvin::readProfileFile(presets);
    std::printf("command.txt of 200 MB: refused in %.2f ms (%s)\n", ms(clock),
                text.refusal.toLocal8Bit().constData());
    QFile::remove(presets);

    const QString script = temp.path() + "/script.txt";
    if (!writeFile(script, "", 100u << 20, '\n')) return 1;
    const long rssBefore = peakRssKb();
    clock.restart();
    quorvin::ScriptFile file;
    QString why;
    if (file.open(script, why) != quorvin::ReadOutcome::Read) return 1;
    const double opened = ms(clock);
    clock.restart();
    long lines = 0;
    while (file.next()) ++lines;
    std::printf(
        "script of 100 MB of empty lines: opened and counted in %.0f ms (%d lines), every line taken in "
        "%.0f ms (%ld), peak RSS %.1f MB before the script, %.1f MB after (%.1f MB at start)\n",
        opened, file.lineCount(), ms(clock), lines, rssBefore / 1024.0, peakRssKb() / 1024.0,
        rssStart / 1024.0);
    return 0;
}
