// The file module on Windows: the same rules with the system's own calls. A temporary is
// marked for deletion from the moment it is created, so that the system removes it if the
// process ends before the commit; ReplaceFileW keeps the replaced file's attributes and ACL.
#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include "fileio/detail/commit.h"
#include "fileio/detail/content.h"
#include "fileio/detail/testing.h"
#include "fileio/fileio.h"

namespace trevanix::fileio {

namespace {

// Upper bound of one WriteFile or disk ReadFile call. The stop flag is looked at between calls, so
// this also bounds how much is moved before a stop is noticed: a 20 MiB part goes out as 8, 8 and
// 4 MiB.
constexpr DWORD CHUNK = DWORD{8} << 20;
constexpr DWORD STREAM_CHUNK = DWORD{1} << 16;

// Takes the code as an argument, so callers must fetch GetLastError() before another system call
// can overwrite it.
[[noreturn]] void fail(Operation op, std::string_view path, DWORD err) {
    throw FileError(op, std::string(path),
                    std::error_code(static_cast<int>(err), std::system_category()));
}

[[noreturn]] void fail(Operation op, std::string_view path, std::errc err) {
    throw FileError(op, std::string(path), std::make_error_code(err));
}

void check_stop(const std::atomic<bool>* stop) {
    // A null flag means the work cannot be stopped. Relaxed order is enough because only the
    // flag's own value matters; no other data is read on the strength of it.
    if (stop && stop->load(std::memory_order_relaxed)) throw Stopped();
}

std::wstring widen(std::string_view s) {
    // The conversion call reports a length of zero as an error, so empty text is answered here.
    // Below, the first call only measures and the second fills; with the length passed explicitly
    // no terminator is counted, so `w` holds exactly the text.
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// Sole holder of a system handle, closed on destruction only if owned. The standard streams are
// wrapped with `owned` false, so dropping the wrapper leaves them open for the rest of the
// process.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h, bool owned = true) : h_(h), owned_(owned) {}
    Handle(Handle&& o) noexcept
        : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)), owned_(std::exchange(o.owned_, false)) {}
    Handle& operator=(Handle&& o) noexcept {
        // Without this check a self-assignment would close the handle and then keep nothing.
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
            owned_ = std::exchange(o.owned_, false);
        }
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    // Both values mean "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, while
    // GetStdHandle may also give null.
    explicit operator bool() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void reset() noexcept {
        if (*this && owned_) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    bool owned_ = false;
};

std::wstring final_path(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        // On success `n` leaves out the terminator and is below the buffer size; when the buffer
        // is too small, `n` is the size needed and the loop tries again with room to spare. An
        // empty result means failure, which resolved_path answers with the full path.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

std::wstring full_path(const std::wstring& path) {
    // The measuring call counts the terminator, the filling call does not: for "C:\a.txt" they
    // give 9 and 8, hence the final resize to `got`.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring buf(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, buf.data(), nullptr);
    buf.resize(got);
    return buf;
}

std::wstring folder_of(const std::wstring& path) {
    // The separator is dropped: "C:\logs\a.adi" gives "C:\logs", and open_replacement puts a
    // separator back. A bare name gives ".", the current folder.
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    return path.substr(0, slash);
}

// Kind, identity and attributes of an open handle.
void take_status(Endpoint& e, HANDLE h) {
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: {
            e.kind = Kind::regular;
            BY_HANDLE_FILE_INFORMATION info{};
            if (GetFileInformationByHandle(h, &info)) {
                // The file index comes in two halves: high 1 and low 2 make 4294967298. It
                // identifies a file only within its volume, so the serial number goes with it. If
                // the query fails, `id` keeps its default.
                e.id = FileId{info.dwVolumeSerialNumber,
                              (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
            }
            break;
        }
        case FILE_TYPE_PIPE:
            e.kind = Kind::fifo;
            break;
        // Whatever is neither disk nor pipe lands here, the console included, and is_stream then
        // has it written directly instead of replaced.
        default:
            e.kind = Kind::character_device;
            break;
    }
}

std::wstring random_hidden_name() {
    thread_local std::mt19937_64 rng{std::random_device{}() ^ GetCurrentProcessId()};
    static constexpr wchar_t ALPHABET[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring name = L".trevanix-";
    std::uint64_t bits = rng();
    // Reads the random number as six base-36 digits, lowest first: 37 would give "bbaaaa". Names
    // can repeat, so the caller must create the file in a way that fails if it exists.
    for (int i = 0; i < 6; ++i) {
        name += ALPHABET[bits % 36];
        bits /= 36;
    }
    return name;
}

// Returns 0 or the system's error code, leaving the caller to name the path; only a stop leaves by
// exception, possibly with part of the content written.
DWORD write_parts(HANDLE h, std::span<const std::string_view> parts,
                  const std::atomic<bool>* stop) {
    for (std::string_view part : parts) {
        const char* p = part.data();
        std::size_t left = part.size();
        while (left > 0) {
            check_stop(stop);
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, CHUNK));
            if (!WriteFile(h, p, want, &n, nullptr)) return GetLastError();
            // A call that succeeds without writing would otherwise repeat forever.
            if (n == 0) return ERROR_WRITE_FAULT;
            p += n;
            left -= n;
        }
    }
    return 0;
}

bool set_delete_on_close(HANDLE h, bool on) {
    // Works on the open handle, which must have been opened with DELETE access. The mark can be
    // taken back until the handle is closed.
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

namespace {

// "-": standard input or output (`which`) as located.
Endpoint locate_standard(std::string_view path, DWORD which, Operation op) {
    Endpoint e;
    e.path = std::string(path);
    // `resolved` stays empty for a standard stream; read_all and open_stream look at this flag
    // first and never open a path for it.
    e.standard = true;
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) fail(op, path, ERROR_INVALID_HANDLE);
    take_status(e, h);
    return e;
}

// The file at `wide` opened only to learn about it; opening follows symbolic links to their
// targets.
Handle open_for_status(const std::wstring& wide) {
    // Asks for attributes only and shares everything, so it gets along with other users of the
    // file. FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened at all; without it the
    // callers could not report is_a_directory.
    return Handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Where the file opened from `wide` lies: its final path, else the full path of `wide`.
std::string resolved_path(HANDLE h, const std::wstring& wide) {
    std::string resolved = narrow(final_path(h));
    if (resolved.empty()) resolved = narrow(full_path(wide));
    return resolved;
}

}  // namespace

Endpoint locate_input(std::string_view path) {
    if (path == STANDARD_STREAM) return locate_standard(path, STD_INPUT_HANDLE, Operation::read);
    Endpoint e;
    e.path = std::string(path);
    const std::wstring wide = widen(path);
    // Held only while the status is taken. read_all opens the file anew from `resolved`, so a link
    // is followed here, once.
    const Handle h = open_for_status(wide);
    if (!h) fail(Operation::read, path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        fail(Operation::read, path, std::errc::is_a_directory);
    take_status(e, h.get());
    e.resolved = resolved_path(h.get(), wide);
    return e;
}

Endpoint locate_output(std::string_view path) {
    if (path == STANDARD_STREAM) return locate_standard(path, STD_OUTPUT_HANDLE, Operation::write);
    Endpoint e;
    e.path = std::string(path);
    const std::wstring wide = widen(path);
    const Handle h = open_for_status(wide);
    if (!h) {
        const DWORD err = GetLastError();
        // Only a missing last component may mean a file still to be created; a missing folder on
        // the way gives a different code and fails here.
        if (err != ERROR_FILE_NOT_FOUND) fail(Operation::write, path, err);
        const std::wstring full = full_path(wide);
        // The folder is checked now, so that an impossible target is reported before any content
        // is produced for it.
        const DWORD dir_attributes = GetFileAttributesW(folder_of(full).c_str());
        if (dir_attributes == INVALID_FILE_ATTRIBUTES) fail(Operation::write, path, GetLastError());
        if (!(dir_attributes & FILE_ATTRIBUTE_DIRECTORY))
            fail(Operation::write, path, std::errc::not_a_directory);
        e.kind = Kind::absent;
        e.resolved = narrow(full);
        return e;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h.get(), &info)) {
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            fail(Operation::write, path, std::errc::is_a_directory);
        // A read-only file is refused, as the shell refuses to redirect into it.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            fail(Operation::write, path, ERROR_ACCESS_DENIED);
    }
    take_status(e, h.get());
    e.resolved = resolved_path(h.get(), wide);
    return e;
}

std::string read_all(const Endpoint& source, const ReadOptions& options) {
    const std::string& path = source.path;
    // Judges the kind found when the source was located; the handle is checked again after
    // opening, since the path may name something else by then.
    if (options.regular_only && source.kind != Kind::regular)
        throw FileError(Operation::read, path, Reason::not_regular);
    Handle h;
    if (source.standard) {
        h = Handle(GetStdHandle(STD_INPUT_HANDLE), false);
    } else {
        // Deletion is not shared, so the file cannot be deleted or replaced by others while it is
        // being read, though it can still be written to.
        h = Handle(CreateFileW(widen(source.resolved).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }
    if (!h) fail(Operation::read, path, GetLastError());
    if (options.regular_only && GetFileType(h.get()) != FILE_TYPE_DISK)
        throw FileError(Operation::read, path, Reason::not_regular);

    std::string data;
    LARGE_INTEGER size{};
    // Disk files of known size are read in place, without regard to `stream_limit`. A size of zero
    // goes to the stream loop below, which reads until the end whatever the reported size.
    if (GetFileType(h.get()) == FILE_TYPE_DISK && GetFileSizeEx(h.get(), &size) &&
        size.QuadPart > 0) {
        const auto whole = static_cast<std::size_t>(size.QuadPart);
        // The full capacity is taken up front because `on_read` is handed views into `data`; a
        // reallocation would leave earlier views dangling.
        data.reserve(whole + 1);
        std::size_t got = 0;
        try {
            while (got < whole) {
                check_stop(options.stop);
                DWORD n = 0;
                const DWORD want = static_cast<DWORD>(std::min<std::size_t>(whole - got, CHUNK));
                // Grows within what was reserved: the bytes read stay where they are.
                data.resize(got + want);
                if (!ReadFile(h.get(), data.data() + got, want, &n, nullptr))
                    fail(Operation::read, path, GetLastError());
                // The file is shorter than its reported size, for instance cut meanwhile: what was
                // read is the result. Bytes added past `whole` are not read.
                if (n == 0) break;
                got += n;
                // Passes everything read so far, not just the new piece: after pieces of 8 and 4
                // MiB the second view is 12 MiB long.
                if (options.on_read) options.on_read(std::string_view(data.data(), got));
            }
        } catch (...) {
            // The empty view tells the receiver to let go of the views it was given, whose bytes
            // vanish as the exception leaves.
            if (options.on_read) options.on_read(std::string_view());  // before `data` goes
            throw;
        }
        // Cuts the tail that the last resize added but no read filled.
        data.resize(got);
        return data;
    }

    const std::uint64_t limit = options.stream_limit;
    char chunk[STREAM_CHUNK];
    for (;;) {
        check_stop(options.stop);
        DWORD n = 0;
        const auto want =
            static_cast<DWORD>(detail::stream_read_size(data.size(), limit, sizeof chunk));
        if (!ReadFile(h.get(), chunk, want, &n, nullptr)) {
            const DWORD err = GetLastError();
            // On a pipe, the writer closing its end shows up as an error rather than as a read of
            // zero bytes.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;  // the writer is done
            fail(Operation::read, path, err);
        }
        if (n == 0) break;
        detail::append_stream_bytes(data, std::string_view(chunk, n), limit);
        // Checked after each append, so text longer than the limit is never returned; exactly
        // `limit` bytes are still accepted.
        if (data.size() > limit)
            throw FileError(Operation::read, path, Reason::stream_limit, limit);
    }
    return data;
}

namespace {

// One target of a WriteSet, from preparation to commit. `h` is either the stream itself or the
// temporary, told apart by `replaces`.
struct Pending {
    Endpoint target;
    // Views, not copies: the bytes they refer to must live until the commit has written them.
    std::vector<std::string_view> parts;  // for a stream, written at commit
    Handle h;
    std::wstring temp;  // the temporary's full path
    bool replaces = false;
    // A started write: its content comes through one of these until it is sealed.
    std::unique_ptr<detail::ThreadedBlocks> blocks;   // into the temporary
    std::unique_ptr<detail::KeptContent> kept;        // for a stream, written at commit
    std::unique_ptr<detail::DroppedContent> dropped;  // could not be started: `failure`
    std::exception_ptr failure;
    // True from the outset for prepare, which is given its whole content; start clears it and seal
    // sets it again.
    bool sealed = true;

    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // A temporary still open is marked for deletion: closing it removes it.
    ~Pending() {
        blocks.reset();  // its thread writes to `h`
        h.reset();
    }
};

// Creates the temporary that will take a regular file's place, in the same folder.
void open_replacement(Pending& p) {
    const Endpoint& t = p.target;
    // The same folder means the same volume, so the commit can move the file into place instead of
    // copying it. `resolved` has links followed, so the link stays and the file behind it is
    // replaced.
    const std::wstring dir = folder_of(widen(t.resolved));
    p.replaces = true;
    // Only a name already taken is worth another try; any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && !p.h; ++attempt) {
        p.temp = dir + L"\\" + random_hidden_name();
        // CREATE_NEW never opens an existing file, sharing of 0 keeps others out while the content
        // is written, and DELETE access is needed for the deletion mark.
        p.h = Handle(CreateFileW(p.temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (!p.h && GetLastError() != ERROR_FILE_EXISTS)
            fail(Operation::write, t.path, GetLastError());
    }
    if (!p.h) fail(Operation::write, t.path, ERROR_FILE_EXISTS);
    if (!set_delete_on_close(p.h.get(), true)) fail(Operation::write, t.path, GetLastError());
}

// Puts a temporary's content on disk once it holds all of it.
void seal_replacement(Pending& p) {
    // Must precede the replacement: otherwise a power failure could leave the target's name on
    // content that never reached the disk.
    if (!FlushFileBuffers(p.h.get())) fail(Operation::write, p.target.path, GetLastError());
}

void prepare_replacement(Pending& p, std::span<const std::string_view> parts,
                         const std::atomic<bool>* stop) {
    open_replacement(p);
    if (const DWORD err = write_parts(p.h.get(), parts, stop); err != 0)
        fail(Operation::write, p.target.path, err);
    seal_replacement(p);
}

bool is_stream(const Endpoint& t) {
    return t.standard || t.kind == Kind::fifo || t.kind == Kind::character_device;
}

// Opens a stream to be written at commit: standard output, a pipe or a device.
void open_stream(Pending& p) {
    const Endpoint& t = p.target;
    if (t.standard) {
        // Not owned: resetting `h` after the commit must not close the process's standard output.
        p.h = Handle(GetStdHandle(STD_OUTPUT_HANDLE), false);
        return;
    }
    p.h =
        Handle(CreateFileW(widen(t.resolved).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!p.h) fail(Operation::write, t.path, GetLastError());
}

// Puts a complete temporary in its target's place; the error, or 0.
DWORD replace_target(Pending& p) {
    // Zeroed times mean "leave as they are" to the system. The attributes need
    // FILE_ATTRIBUTE_NORMAL to clear the hidden flag, because zero there would also mean no
    // change.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(p.h.get(), FileBasicInfo, &basic, sizeof basic) ||
        !set_delete_on_close(p.h.get(), false))
        return GetLastError();
    // The handle shares nothing, so it must be closed before the file can be moved. The deletion
    // mark is already off; closing now keeps the file, and from here on a failure has to delete it
    // by name.
    p.h.reset();
    const std::wstring target = widen(p.target.resolved);
    BOOL ok;
    // An existing target is exchanged, and trouble carrying over its attributes or ACL does not
    // stop the exchange. For an absent one the move has no leave to overwrite, so it fails if a
    // file has appeared there since it was located.
    if (p.target.kind == Kind::regular)
        ok = ReplaceFileW(target.c_str(), p.temp.c_str(), nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                          nullptr);
    else
        ok = MoveFileExW(p.temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (ok) return 0;
    // Saved before DeleteFileW can overwrite it.
    const DWORD err = GetLastError();
    DeleteFileW(p.temp.c_str());
    return err;
}

}  // namespace

struct WriteSet::Impl {
    // In the order of the prepare and start calls; the positions are also the indexes given to the
    // commit ledger. Held by pointer so that a Pending stays put as the vector grows.
    std::vector<std::unique_ptr<Pending>> pending;
    const std::atomic<bool>* stop = nullptr;
};

WriteSet::WriteSet() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete. Dropping a set that was not committed closes its
// temporaries and so removes them.
WriteSet::~WriteSet() = default;

void WriteSet::set_stop_flag(const std::atomic<bool>* stop) noexcept {
    // Read when a write is prepared or started, so a flag set later does not reach writes already
    // begun.
    impl_->stop = stop;
}

void WriteSet::prepare(const Endpoint& target, std::span<const std::string_view> parts) {
    auto p = std::make_unique<Pending>();
    p->target = target;
    if (is_stream(target)) {
        open_stream(*p);
        p->parts.assign(parts.begin(), parts.end());
    } else if (target.kind == Kind::regular || target.kind == Kind::absent) {
        prepare_replacement(*p, parts, impl_->stop);
    } else {
        throw FileError(Operation::write, target.path, Reason::unsupported);
    }
    // Reached only on success: a target that fails leaves the set as it was, and its temporary
    // goes with `p`.
    impl_->pending.push_back(std::move(p));
}

namespace {

// Starts the write of `p`; its content comes through the writer returned. Throws FileError.
ContentWriter& start_write(Pending& p, std::size_t expected_size, const std::atomic<bool>* stop) {
    ContentWriter* writer = nullptr;
    if (is_stream(p.target)) {
        // Nothing is opened yet; the content gathers in memory until seal opens the stream.
        p.kept = std::make_unique<detail::KeptContent>(expected_size);
        writer = p.kept.get();
    } else if (p.target.kind == Kind::regular || p.target.kind == Kind::absent) {
        open_replacement(p);
        // Captures the bare handle, so the ThreadedBlocks holding this function must be gone
        // before `h` is closed; Pending's destructor sees to that order.
        auto write = [h = p.h.get(), path = p.target.path, stop](std::string_view bytes) {
            const std::string_view parts[] = {bytes};
            if (const DWORD err = write_parts(h, parts, stop); err != 0)
                fail(Operation::write, path, err);
        };
        p.blocks = std::make_unique<detail::ThreadedBlocks>(std::move(write), stop);
        writer = p.blocks.get();
    } else {
        throw FileError(Operation::write, p.target.path, Reason::unsupported);
    }
    return *writer;
}

}  // namespace

ContentWriter& WriteSet::start(const Endpoint& target, std::size_t expected_size) {
    auto p = std::make_unique<Pending>();
    p->target = target;
    ContentWriter* writer = nullptr;
    try {
        writer = &start_write(*p, expected_size, impl_->stop);
    } catch (const FileError&) {
        // A FileError is kept for seal to throw, and the caller gets a writer all the same, so it
        // can produce its content without handling the failure midway.
        p->failure = std::current_exception();
        p->dropped = std::make_unique<detail::DroppedContent>();
        writer = p->dropped.get();
    }
    p->sealed = false;
    impl_->pending.push_back(std::move(p));
    return *writer;
}

void WriteSet::seal() {
    for (auto& p : impl_->pending) {
        // Makes a repeated call harmless: commit seals again even if the caller already did.
        if (p->sealed) continue;
        if (p->failure) std::rethrow_exception(p->failure);
        if (p->blocks) {
            // All blocks must be in the file before it is flushed.
            p->blocks->finish();
            seal_replacement(*p);
        } else {
            open_stream(*p);
            // The view points into `kept`, which lives in the same Pending until the commit clears
            // the set.
            p->parts.assign(1, p->kept->content());
        }
        p->sealed = true;
    }
}

void WriteSet::commit() {
    std::vector<std::unique_ptr<Pending>>& pending = impl_->pending;
    try {
        // Sealing comes before anything is written to a target, so a failed start, a failed write
        // to a temporary or a stream that cannot be opened leaves every target untouched.
        seal();
    } catch (...) {
        pending.clear();
        throw;
    }
    std::vector<std::string> paths;
    for (const auto& p : pending) paths.push_back(p->target.path);
    detail::CommitLedger ledger(std::move(paths));
    // The loops rely on `ledger.fail` not returning: the set has been emptied and their `p` no
    // longer exists.
    auto fail_at = [&](std::size_t i, DWORD err) {
        // The set is over: what was not committed is removed now.
        pending.clear();
        ledger.fail(i, std::error_code(static_cast<int>(err), std::system_category()));
    };
    // Streams go first, so if one fails no file has been replaced yet. For a file, "-" and another
    // file, the order is 1, then 0 and 2.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = *pending[i];
        if (p.replaces) continue;
        // No stop flag here: once the commit is writing to its targets it is not interrupted.
        if (const DWORD err = write_parts(p.h.get(), p.parts, nullptr); err != 0) fail_at(i, err);
        p.h.reset();
        ledger.took_effect(i);
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = *pending[i];
        if (!p.replaces) continue;
        if (const DWORD err = replace_target(p); err != 0) fail_at(i, err);
        ledger.took_effect(i);
    }
    pending.clear();
}

// Nothing to install, since the deletion mark already has the system remove temporaries when the
// process ends.
void install_interrupt_cleanup(const char*) {}

void reserve_large_buffer(std::string& buf, std::size_t capacity) {
    buf.reserve(capacity);
}

namespace detail {

void set_unnamed_temporaries(bool) noexcept {}

}  // namespace detail

}  // namespace trevanix::fileio

#endif  // _WIN32
