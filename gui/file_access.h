// The wizard's side of the file module: QString paths in, Italian messages out.
#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fileio/fileio.h"

// A file that could not be read or written. The message (UTF-8) names the path and the
// reason, ready to be shown to the user.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The raw bytes of the regular file at `path`. Anything else (a FIFO, a device, a socket) is
// refused without being opened or waited on, so that no read holds the window. Throws
// FileError when nothing is there, when it is a folder or no regular file, or when it cannot
// be read; trevanix::fileio::Stopped once `stop` is raised. `on_read` is told the bytes read so
// far after each part, as trevanix::fileio::ReadOptions::on_read says.
std::string read_file_bytes(const QString& path, const std::atomic<bool>* stop = nullptr,
                            std::function<void(std::string_view)> on_read = {});

// Why the wizard refuses the input at `path` before reading anything: it is a FIFO, a device or
// a socket, e.g. "Il file di input è una FIFO, non un file normale.". Looks at what the path
// names without opening it. Empty for anything else (the other checks and the reading say
// what is wrong with a missing file or a folder).
QString special_input_problem(const QString& path);

// Replaces the file at `path` with `parts` written one after the other, byte for byte, by the
// file module's rules: a complete, synced temporary takes the old file's place (keeping its
// permissions), a link is followed, a FIFO or a device is written directly. A failure leaves
// the old file as it was and no temporary behind. Throws FileError, or Stopped.
void write_file_atomic(const QString& path, std::initializer_list<std::string_view> parts,
                       const std::atomic<bool>* stop = nullptr);

// The replacement of the file at `path` by the same rules as write_file_atomic, its content
// given while it is made: a conversion writes its output into it, block by block, and the
// file takes its place only at commit(). A path that cannot be written fails at commit(), as
// write_file_atomic fails once the content is complete; a failure while writing (a full disk)
// is thrown by the next call. Errors are FileError with the wizard's message; a raised `stop`
// ends the write with Stopped.
class OutputFile final : public trevanix::fileio::ContentWriter {
public:
    OutputFile(const QString& path, std::size_t expected_size,
               const std::atomic<bool>* stop = nullptr);

    std::span<char> next_block(std::size_t min_size) override;
    void block_done(std::size_t used) override;
    // Completes the write and puts the file in its place. Throws FileError, or Stopped.
    void commit();

private:
    QString path_;
    trevanix::fileio::WriteSet writes_;
    trevanix::fileio::ContentWriter* content_ = nullptr;
    std::exception_ptr unwritable_;  // why the path cannot be written, found before the content
    std::string dropped_;            // a block for content that cannot be written
};

// Why a report must not be written to `report_path`: it is the input or the output of the run
// (same file, or the same place for a file not created yet). An empty text when neither.
QString report_target_conflict(const QString& report_path, const QString& run_input,
                               const QString& run_output);
