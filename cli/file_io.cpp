/*
 * Reads whole files into strings and replaces files in one step, reporting failures as FileError
 * with the action, the path and the system's reason. Reading takes the measured size as a hint and
 * then goes on to the real end of the data. Writing fills a temporary file beside the target and
 * renames it over the target only once it is written and closed, so a failed write leaves the old
 * content in place.
 */
#include "file_io.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace trevanix {

namespace fs = std::filesystem;

namespace {

std::string describe(std::string_view action, const fs::path& path, const std::string& reason) {
    std::string m(action);
    m += " '";
    m += path.string();
    m += "': ";
    m += reason;
    return m;
}

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

std::FILE* open_file(const fs::path& path, const char* mode) {
#if defined(_WIN32)
    std::wstring wmode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wmode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Drops the result of fclose, which is fine for reading; write_file_atomic() closes its file
// itself because a late write error can show up there.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string unique_suffix() {
    static std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    char buf[32];
    std::snprintf(buf, sizeof buf, ".tmp-%012llx",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
    return buf;
}

}  // namespace

void reserve_large_buffer(std::string& buf, std::size_t capacity) {
    buf.reserve(capacity);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (capacity < 2 * huge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buf.data());
    // Rounds the start up and the end down to 2 MiB borders, so only whole huge pages inside the
    // buffer are advised. With begin 0x300010 and capacity 0x600000, the range is 0x400000 to
    // 0x800000.
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + capacity) & ~(huge - 1);
    // Only a hint: where the kernel declines, the buffer is simply made of small pages.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

std::string read_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) throw FileError(describe("cannot read", path, ec.message()));
    if (fs::is_directory(st))
        throw FileError(describe("cannot read", path,
                                 std::make_error_code(std::errc::is_a_directory).message()));

    errno = 0;
    FilePtr f(open_file(path, "rb"));
    if (!f) throw FileError(describe("cannot read", path, errno_text(errno)));

    std::uintmax_t size_hint = fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
    if (ec) size_hint = 0;

    std::string data;
    // Must come before resize(), which writes zeros and so touches the pages for the first time;
    // the hint is meant to be in place by then.
    reserve_large_buffer(data, static_cast<std::size_t>(size_hint) + 1);
    data.resize(static_cast<std::size_t>(size_hint));
    std::size_t got = std::fread(data.data(), 1, data.size(), f.get());
    // Cuts off the zeros left if the file turned out shorter than measured.
    data.resize(got);
    // The file may have grown since it was measured, or have no size at all (a pipe).
    char chunk[1 << 16];
    while (!std::ferror(f.get()) && !std::feof(f.get())) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        data.append(chunk, n);
    }
    if (std::ferror(f.get()))
        throw FileError(describe("cannot read", path, errno_text(errno ? errno : EIO)));
    return data;
}

void write_file_atomic(const fs::path& path, std::initializer_list<std::string_view> parts) {
    std::error_code ec;
    fs::path target = path;
    // Replace what a symbolic link points to, not the link itself.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    if (fs::is_directory(target, ec))
        throw FileError(describe("cannot write", path,
                                 std::make_error_code(std::errc::is_a_directory).message()));

    fs::path temp;
    FilePtr f;
    // The x in the mode makes opening fail if the name exists, so no other file is overwritten;
    // only that case draws a new suffix, up to 64 times.
    for (int attempt = 0; attempt < 64 && !f; ++attempt) {
        temp = target;
        temp += unique_suffix();
        errno = 0;
        f.reset(open_file(temp, "wbx"));
        if (!f && errno != EEXIST)
            throw FileError(describe("cannot write", path, errno_text(errno)));
    }
    if (!f) throw FileError(describe("cannot write", path, errno_text(EEXIST)));

    // Always throws. The file is closed before removal because Windows may refuse to delete an
    // open one, and err is passed in because these calls can change errno.
    auto fail = [&](int err) {
        f.reset();
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw FileError(describe("cannot write", path, errno_text(err ? err : EIO)));
    };
    for (std::string_view part : parts) {
        // An empty view may hold a null pointer, which fwrite should not be given.
        if (part.empty()) continue;
        errno = 0;
        if (std::fwrite(part.data(), 1, part.size(), f.get()) != part.size()) fail(errno);
    }
    errno = 0;
    if (std::fflush(f.get()) != 0) fail(errno);
    errno = 0;
    // release() gives up ownership first, so neither fail() nor the destructor closes the file a
    // second time.
    if (std::fclose(f.release()) != 0) fail(errno);

    // A replaced file keeps its permissions.
    const fs::file_status old = fs::status(target, ec);
    // Set before the rename, so the new file does not appear under its final name with other
    // permissions. A failure here is ignored: rename() overwrites ec.
    if (!ec && fs::exists(old)) fs::permissions(temp, old.permissions(), ec);

    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw FileError(describe("cannot write", path, ec.message()));
    }
}

}  // namespace trevanix
