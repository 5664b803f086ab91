/*
 * Checks that failures of the system reach the operator in Spanish. The first test goes from errno
 * codes, and from the English text of strerror, to the same Spanish wording. The second provokes a
 * real failure by limiting the file size and follows the message through appending and through
 * atomic replacement.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/growing_file.h"
#include "tests/support/file_size_limit.h"

using namespace quorvin;

TEST(SystemError, TextsTheOperatorReadsAreSpanish) {
    struct Case {
        int code;
        const char* want;
    };
    const Case cases[] = {
        {ENOSPC, "No queda espacio en el dispositivo"},
        {EFBIG, "Archivo demasiado grande"},
        {EACCES, "Permiso denegado"},
        {EROFS, "Sistema de archivos de solo lectura"},
        {ENOENT, "No existe el archivo o la carpeta"},
        {EBUSY, "Dispositivo o recurso ocupado"},
        {EIO, "Error de entrada/salida"},
        {EDQUOT, "Se ha excedido la cuota de disco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(systemErrorText(c.code), QString::fromUtf8(c.want));
        // The same text where a library built it from strerror.
        const QString english = QString::fromLocal8Bit(std::strerror(c.code));
        EXPECT_EQ(spanishSystemText(english), QString::fromUtf8(c.want));
        // Only the system's part at the end is replaced; the words before it stay as they were.
        EXPECT_EQ(spanishSystemText("Cannot write x: " + english),
                  "Cannot write x: " + QString::fromUtf8(c.want));
    }
    // Text that holds no known system message passes through unchanged.
    EXPECT_EQ(spanishSystemText("algo que no es del sistema"), "algo que no es del sistema");
}

// A save that fails because the file may not grow says so in Spanish, by
// both ways a file is written.
TEST(SystemError, FailedSavesTellTheReasonInSpanish) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("rxsms.dat");
    ASSERT_TRUE(writeFileAtomically(path, "ab"));
    std::string bytes;
    FileStamp stamp;
    QString error;
    // The stamp must come from the file as just written, because the append below is given it
    // along with the path.
    ASSERT_EQ(readWholeFile(path, bytes, stamp, error), ReadOutcome::Read);

    // Set only after the first file is written and read. Both attempts below would reach 8 bytes:
    // 2 + 6 by the append, 8 by the replacement.
    quorvin::testing::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.active());
    EXPECT_EQ(appendDurably(path, stamp, "cdefgh", error), AppendOutcome::Failed);
    EXPECT_EQ(error, "Archivo demasiado grande");
    // Cleared so that the text checked next cannot be left over from the append.
    error.clear();
    EXPECT_FALSE(writeFileAtomically(path, "abcdefgh", &error));
    // Only the ending is compared, since this message may carry more in front of the reason.
    EXPECT_TRUE(error.endsWith("Archivo demasiado grande")) << error.toStdString();
}
