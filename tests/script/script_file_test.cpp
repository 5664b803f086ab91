// A script file is read as it runs, piece by piece, and gives the same lines
// as the whole file split at once.
#include "script/script_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

using namespace quorvin;

namespace {

// Gives each test its own temporary folder and a way to put raw bytes into script.txt there, with
// no change of line ends.
class ScriptFileRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString write(const std::string& bytes) {
        const QString path = dir_.filePath("script.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    // Reads until next() returns std::nullopt, which uses the script up: a second call on the same
    // object would find no lines. An empty line is still a value and does not end the loop.
    static std::vector<std::string> readAll(ScriptFile& script) {
        std::vector<std::string> lines;
        while (auto line = script.next()) lines.push_back(std::move(*line));
        return lines;
    }
    QTemporaryDir dir_;
};

TEST_F(ScriptFileRead, SameLinesAsTheWholeFileSplit) {
    // The cases below place their line ends and NULs around this size, to meet the border between
    // two reads.
    const std::size_t piece = 64 * 1024;
    struct Case {
        const char* why;
        std::string bytes;
    };
    // With piece - 1 letters the CR is the last byte of the first 65536 and the LF the first of
    // the next, yet the two must count as one line end. Strings with a NUL give their length,
    // because it would otherwise cut them short before they reach the file.
    const Case cases[] = {
        {"empty file", ""},
        {"last line without an end", "ATE0"},
        {"CR LF, CR alone, LF alone", "ATE0\r\nATI\rb\nc"},
        {"empty lines", "a\r\n\r\nb\n\nc\n"},
        {"LF CR and CR CR LF", "a\n\rb\r\r\nc"},
        {"NUL ends the text", std::string("ATE0\r\nAT\0I\r\nATZ", 15)},
        {"NUL after a line end", std::string("ATE0\n\0ATZ", 9)},
        {"NUL first", std::string("\0ATE0", 5)},
        {"CR LF across two pieces", std::string(piece - 1, 'a') + "\r\nb"},
        {"CR at the end of a piece, then a line", std::string(piece - 1, 'a') + "\rb"},
        {"line across pieces", std::string(piece - 5, 'a') + "\n" + std::string(100, 'b') + "\nATI"},
        {"NUL in the second piece",
         std::string(piece - 5, 'a') + "\n" + std::string(10, 'b') + std::string("\0c", 2)},
        {"a million empty lines", std::string(1'000'000, '\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString path = write(c.bytes);
        ScriptFile script;
        QString error;
        ASSERT_EQ(script.open(path, error), ReadOutcome::Read) << error.toStdString();
        // The expected lines come from splitting the same bytes in memory, so the two ways of
        // reading are held to each other.
        const std::vector<std::string> want = splitScriptLines(c.bytes);
        // Asked before any line is read: the count must be known once open() has returned.
        EXPECT_EQ(script.lineCount(), static_cast<int>(want.size()));
        // A plain comparison, so that a mismatch does not print lines of 64 KiB.
        EXPECT_TRUE(readAll(script) == want);
        // Asking again after the end must keep giving no line.
        EXPECT_EQ(script.next(), std::nullopt);
    }
}

TEST_F(ScriptFileRead, OverlongLinesKeepTheirStart) {
    // The 5000 bytes past the limit are dropped, not handed out as another line: the count stays 3
    // and ATI still follows whole.
    const std::string longLine(kScriptLineMaxBytes + 5000, 'x');
    const QString path = write("ATE0\n" + longLine + "\nATI");
    ScriptFile script;
    QString error;
    ASSERT_EQ(script.open(path, error), ReadOutcome::Read);
    EXPECT_EQ(script.lineCount(), 3);
    EXPECT_EQ(readAll(script),
              (std::vector<std::string>{"ATE0", std::string(kScriptLineMaxBytes, 'x'), "ATI"}));
}

// A FIFO would block the program for good, /dev/zero fill its memory: only a
// regular file is opened for reading.
TEST_F(ScriptFileRead, WhatIsNotAFileIsRefusedUnopened) {
    const QString fifo = dir_.filePath("fifo.txt");
    // Mode 0600 lets the owner read the FIFO, so the refusal comes from its kind and not from a
    // lack of permission.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString toZero = dir_.filePath("zero.txt");
    ASSERT_TRUE(QFile::link("/dev/zero", toZero));
    struct Case {
        QString path;
        ReadOutcome want;
        QString error;
    };
    // A missing file has an outcome of its own and leaves the error text empty; the other three
    // fail with a reason in Spanish.
    const Case cases[] = {
        {fifo, ReadOutcome::Failed, QString::fromUtf8("es una tubería (FIFO), no un archivo")},
        {toZero, ReadOutcome::Failed, QStringLiteral("es un dispositivo, no un archivo")},
        {dir_.path(), ReadOutcome::Failed, QStringLiteral("es una carpeta, no un archivo")},
        {dir_.filePath("none.txt"), ReadOutcome::Missing, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ScriptFile script;
        QString error;
        EXPECT_EQ(script.open(c.path, error), c.want);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
