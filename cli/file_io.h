// Whole-file reading and atomic whole-file writing for the command-line converter.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trevanix {

// A file operation that failed; the message names the file and the system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the regular file at `path`, read whole.
std::string read_file(const std::filesystem::path& path);

// Replaces (or creates) the file at `path` with the concatenation of `parts`, atomically:
// the bytes go to a temporary file in the same folder, which is then renamed over the
// target. On failure the target is untouched and the temporary file is removed.
void write_file_atomic(const std::filesystem::path& path,
                       std::initializer_list<std::string_view> parts);

// Reserves `capacity` bytes in `buf` and, where the platform supports it, asks for the
// storage to be backed by huge pages: a large fresh buffer then faults in far fewer pages.
void reserve_large_buffer(std::string& buf, std::size_t capacity);

}  // namespace trevanix
