#include "file_access.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>

namespace {

[[noreturn]] void fail(const QString& message) {
    throw FileError(message.toStdString());
}

[[noreturn]] void fail_read(const QString& path, const QString& reason) {
    fail(QStringLiteral("Impossibile leggere \"%1\": %2").arg(path, reason));
}

[[noreturn]] void fail_write(const QString& path, const QString& reason) {
    fail(QStringLiteral("Impossibile scrivere \"%1\": %2").arg(path, reason));
}

}  // namespace

std::string read_file_bytes(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) fail_read(path, QStringLiteral("il file non esiste."));
    if (info.isDir()) fail_read(path, QStringLiteral("è una cartella, non un file."));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail_read(path, file.errorString());

    std::string bytes;
    if (const qint64 size = file.size(); size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        const qint64 got = file.read(bytes.data(), size);
        if (got < 0) fail_read(path, file.errorString());
        bytes.resize(static_cast<std::size_t>(got));
    }
    // Whatever the size did not announce: a file that grew, or one without a known size.
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const qint64 got = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (got < 0) fail_read(path, file.errorString());
        if (got == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

void write_file_atomic(const QString& path, std::initializer_list<std::string_view> parts) {
    QSaveFile file(path);
    // Unbuffered: every write reaches the file at once and reports its own failure. With a
    // buffer the last bytes go out while commit() closes the file, and a failure there (a
    // full disk) would not stop the rename of a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail_write(path, file.errorString());
    for (std::string_view part : parts) {
        const auto size = static_cast<qint64>(part.size());
        if (file.write(part.data(), size) != size) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail_write(path, reason);
        }
    }
    if (!file.commit()) fail_write(path, file.errorString());
}
