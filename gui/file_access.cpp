/*
 * Bridges the wizard's QString paths and Italian messages to the fileio module: a path is encoded
 * by module_path, located as an input or output endpoint, then read, written or compared. Where
 * reading or writing fails, fail() turns the module's error into the wizard's FileError. The two
 * functions that only examine paths swallow that error and return a text, empty when they have
 * nothing to object. OutputFile spreads one write over several calls, and holds back an error met
 * at construction until commit().
 */
#include "file_access.h"

#include <QFile>

#include <optional>
#include <system_error>

#include "fileio/fileio.h"

namespace fileio = trevanix::fileio;

namespace {

// The module's form of a path. A lone "-" is a file of that name here, not a standard stream.
std::string module_path(const QString& path) {
    const QString file = path == QStringLiteral("-") ? QStringLiteral("./-") : path;
#if defined(_WIN32)
    return file.toStdString();
#else
    // encodeName() gives the bytes Qt itself uses for file names on this platform, while
    // toStdString() in the other branch always gives UTF-8.
    return QFile::encodeName(file).toStdString();
#endif
}

QString reason_text(const fileio::FileError& e) {
    switch (e.reason()) {
        case fileio::Reason::stream_limit:
            return QStringLiteral("il flusso supera %1 byte, il limite di lettura.")
                .arg(QString::number(e.limit()));
        case fileio::Reason::unsupported:
            return QStringLiteral(
                "non è un file normale, una FIFO, un dispositivo a caratteri o un socket.");
        case fileio::Reason::not_regular:
            return QStringLiteral("non è un file normale.");
        case fileio::Reason::system:
            break;
    }
    // The specific wordings are for reading only. A write that fails with
    // no_such_file_or_directory keeps the system's text, since there it is typically a folder of
    // the path that is missing.
    if (e.operation() == fileio::Operation::read) {
        // Comparing with std::errc goes through the error category, so a native system code that
        // maps to this condition matches too.
        if (e.code() == std::errc::no_such_file_or_directory)
            return QStringLiteral("il file non esiste.");
        if (e.code() == std::errc::is_a_directory)
            return QStringLiteral("è una cartella, non un file.");
    }
    return QString::fromStdString(e.code().message()).trimmed();
}

// Being [[noreturn]], it lets callers that return a value end their catch blocks without a return
// statement.
[[noreturn]] void fail(const QString& path, const fileio::FileError& e) {
    const QString text = e.operation() == fileio::Operation::read
                             ? QStringLiteral("Impossibile leggere \"%1\": %2")
                             : QStringLiteral("Impossibile scrivere \"%1\": %2");
    // Both texts go into one arg() call, which replaces the markers in a single pass: a path such
    // as "a%2.adi" keeps its "%2", whereas chained arg() calls would put the reason inside the
    // path.
    throw FileError(text.arg(path, reason_text(e)).toStdString());
}

}  // namespace

std::string read_file_bytes(const QString& path, const std::atomic<bool>* stop,
                            std::function<void(std::string_view)> on_read) {
    try {
        return fileio::read_all(fileio::locate_input(module_path(path)),
                                {fileio::DEFAULT_STREAM_LIMIT, stop, true, std::move(on_read)});
    } catch (const fileio::FileError& e) {
        fail(path, e);
    }
}

QString special_input_problem(const QString& path) {
    fileio::Kind kind = fileio::Kind::regular;
    try {
        kind = fileio::locate_input(module_path(path)).kind;
    } catch (const fileio::FileError&) {
        return {};
    }
    switch (kind) {
        case fileio::Kind::fifo:
            return QStringLiteral("Il file di input è una FIFO, non un file normale.");
        case fileio::Kind::character_device:
        case fileio::Kind::block_device:
            return QStringLiteral("Il file di input è un dispositivo, non un file normale.");
        case fileio::Kind::socket:
            return QStringLiteral("Il file di input è un socket, non un file normale.");
        case fileio::Kind::regular:
        case fileio::Kind::absent:
            break;
    }
    return {};
}

void write_file_atomic(const QString& path, std::initializer_list<std::string_view> parts,
                       const std::atomic<bool>* stop) {
    try {
        fileio::write_file(fileio::locate_output(module_path(path)), parts, stop);
    } catch (const fileio::FileError& e) {
        fail(path, e);
    }
}

OutputFile::OutputFile(const QString& path, std::size_t expected_size,
                       const std::atomic<bool>* stop)
    : path_(path) {
    writes_.set_stop_flag(stop);
    try {
        // content_ points at the writer that start() returns by reference and is not deleted here.
        // If locating or starting throws, it stays null, and that null is what switches
        // next_block() and block_done() to discarding.
        content_ = &writes_.start(fileio::locate_output(module_path(path)), expected_size);
    } catch (const fileio::FileError&) {
        unwritable_ = std::current_exception();
    }
}

std::span<char> OutputFile::next_block(std::size_t min_size) {
    if (!content_) {
        // The discard buffer only grows, and the span covers all of it: after a request for 4096
        // bytes, one for 1024 still gets 4096. Growing it can invalidate a span handed out
        // earlier.
        if (dropped_.size() < min_size) dropped_.resize(min_size);
        return dropped_;
    }
    try {
        return content_->next_block(min_size);
    } catch (const fileio::FileError& e) {
        fail(path_, e);
    }
}

void OutputFile::block_done(std::size_t used) {
    if (!content_) return;
    try {
        content_->block_done(used);
    } catch (const fileio::FileError& e) {
        fail(path_, e);
    }
}

void OutputFile::commit() {
    try {
        // Rethrown inside the try block, so that the stored error passes through the same catch as
        // a failed commit and gets the same message.
        if (unwritable_) std::rethrow_exception(unwritable_);
        writes_.commit();
    } catch (const fileio::FileError& e) {
        fail(path_, e);
    }
}

QString report_target_conflict(const QString& report_path, const QString& run_input,
                               const QString& run_output) {
    std::optional<fileio::Endpoint> report;
    try {
        report = fileio::locate_output(module_path(report_path));
    } catch (const fileio::FileError&) {
        return {};  // writing it fails on its own, with its own reason
    }
    const QString message = QStringLiteral("Impossibile scrivere \"%1\": %2");
    try {
        if (fileio::writes_collide(*report, fileio::locate_input(module_path(run_input))))
            return message.arg(report_path,
                               QStringLiteral("è il file di input della conversione."));
    } catch (const fileio::FileError&) {
        // An input that is gone cannot be overwritten.
    }
    // A try block of its own, so that a failed lookup of the input does not skip the check against
    // the output.
    try {
        if (fileio::writes_collide(*report, fileio::locate_input(module_path(run_output))))
            return message.arg(report_path,
                               QStringLiteral("è il file di output della conversione."));
    } catch (const fileio::FileError&) {
    }
    return {};
}
