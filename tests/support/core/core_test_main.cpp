// Test entry of the suites that need no window and no modem (parsers, codecs,
// files, settings): a QCoreApplication with a private runtime folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <csignal>

int main(int argc, char** argv) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // A write past RLIMIT_FSIZE must fail with EFBIG, not kill the test.
    std::signal(SIGXFSZ, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quorvin");
    return RUN_ALL_TESTS();
}
