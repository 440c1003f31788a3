// Whole-file reading and atomic whole-file writing for the wizard.
#pragma once

#include <QString>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

// A file that could not be read or written. The message (UTF-8) names the path and the
// system's reason, ready to be shown to the user.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The raw bytes of the file at `path`. Throws FileError when nothing is there, when it is a
// folder, or when it cannot be opened or read.
std::string read_file_bytes(const QString& path);

// Replaces the file at `path` with `parts` written one after the other, byte for byte. The
// bytes go to a temporary file that is renamed over `path` only once all of them are
// written, so a failure leaves the old file as it was and no partial file behind. Throws
// FileError.
void write_file_atomic(const QString& path, std::initializer_list<std::string_view> parts);
