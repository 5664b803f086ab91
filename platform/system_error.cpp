/*
 * Puts errno values and ready-made error messages into Spanish from one table that both public
 * functions search in order. systemErrorText goes by number; spanishSystemText has only the text,
 * so it asks the C library for the wording of each table entry and compares. An entry added to the
 * table therefore serves both.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace quorvin {
namespace {

struct SpanishError {
    int code;
    const char* text;
};

// The errors an operator meets with files, folders and serial devices.
constexpr SpanishError kSpanishErrors[] = {
    {EPERM, "Operación no permitida"},
    {ENOENT, "No existe el archivo o la carpeta"},
    {EIO, "Error de entrada/salida"},
    {ENXIO, "No existe el dispositivo o la dirección"},
    {EBADF, "Descriptor de archivo no válido"},
    {EAGAIN, "Recurso no disponible temporalmente"},
    {ENOMEM, "No hay memoria suficiente"},
    {EACCES, "Permiso denegado"},
    {EBUSY, "Dispositivo o recurso ocupado"},
    {EEXIST, "El archivo ya existe"},
    {EXDEV, "Enlace entre dispositivos no válido"},
    {ENODEV, "No existe el dispositivo"},
    {ENOTDIR, "No es una carpeta"},
    {EISDIR, "Es una carpeta"},
    {EINVAL, "Argumento no válido"},
    {ENFILE, "Demasiados archivos abiertos en el sistema"},
    {EMFILE, "Demasiados archivos abiertos"},
    {ENOTTY, "El dispositivo no es una terminal"},
    {ETXTBSY, "Archivo de texto ocupado"},
    {EFBIG, "Archivo demasiado grande"},
    {ENOSPC, "No queda espacio en el dispositivo"},
    {EROFS, "Sistema de archivos de solo lectura"},
    {EMLINK, "Demasiados enlaces"},
    {EPIPE, "Tubería rota"},
    {ENAMETOOLONG, "Nombre de archivo demasiado largo"},
    {ELOOP, "Demasiados niveles de enlaces simbólicos"},
    {EDQUOT, "Se ha excedido la cuota de disco"},
    {ESTALE, "Manejador de archivo NFS caducado"},
    {EHOSTDOWN, "El equipo no responde"},
};

// The wording and encoding of strerror follow the locale, so the bytes go through the local 8-bit
// decoding, not UTF-8 like the table's own texts.
QString cText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

QString systemErrorText(int code) {
    for (const SpanishError& e : kSpanishErrors)
        if (e.code == code) return QString::fromUtf8(e.text);
    return cText(code);
}

QString spanishSystemText(const QString& text) {
    for (const SpanishError& e : kSpanishErrors) {
        const QString original = cText(e.code);
        if (text == original) return QString::fromUtf8(e.text);
        // The ": " is part of the match, so a sentence that merely ends in the same words is left
        // alone.
        const QString tail = QStringLiteral(": ") + original;
        // Cuts only the C library's words, not the whole tail: "log.txt: Permission denied"
        // becomes "log.txt: Permiso denegado".
        if (text.endsWith(tail)) return text.left(text.size() - original.size()) + QString::fromUtf8(e.text);
    }
    return text;
}

}  // namespace quorvin
