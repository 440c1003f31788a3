// The file module on POSIX systems (Linux first: unnamed temporaries, extended attributes).
#if !defined(_WIN32)

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/xattr.h>
#endif

#include "fileio/detail/commit.h"
#include "fileio/detail/content.h"
#include "fileio/detail/testing.h"
#include "fileio/fileio.h"

namespace trevanix::fileio {

namespace {

// Symbolic links followed before a path counts as a loop, as the Linux kernel does.
constexpr int MAX_LINKS = 40;
// Bytes moved by one system call, so that a stop flag is seen often and no call is too large.
constexpr std::size_t CHUNK = std::size_t{8} << 20;
constexpr std::size_t STREAM_CHUNK = std::size_t{1} << 16;

std::atomic<bool> g_unnamed_allowed{true};

[[noreturn]] void fail(Operation op, std::string_view path, int err) {
    throw FileError(op, std::string(path), std::error_code(err, std::generic_category()));
}

void check_stop(const std::atomic<bool>* stop) {
    if (stop && stop->load(std::memory_order_relaxed)) throw Stopped();
}

// ---------------------------------------------------------------------------------------
// Temporaries to remove when a signal ends the process. The table is fixed and its entries
// are atomics, so that the handler can read it at any moment without a lock.
// ---------------------------------------------------------------------------------------

constexpr int CLEANUP_SLOTS = 64;

struct CleanupSlot {
    std::atomic<bool> claimed{false};
    std::atomic<int> dir_fd{-1};  // set last: the entry counts only from then on
    char name[32] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

CleanupSlot g_cleanup[CLEANUP_SLOTS];
char g_program[64] = "trevanix";

int register_temporary(int dir_fd, const std::string& name) noexcept {
    if (name.size() >= sizeof g_cleanup[0].name) return -1;
    for (int i = 0; i < CLEANUP_SLOTS; ++i) {
        bool expected = false;
        if (!g_cleanup[i].claimed.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_cleanup[i].name, name.c_str(), name.size() + 1);
        g_cleanup[i].dir_fd.store(dir_fd, std::memory_order_release);
        return i;
    }
    return -1;  // a full table only means this temporary is not removed on a signal
}

void release_temporary(int slot) noexcept {
    if (slot < 0) return;
    g_cleanup[slot].dir_fd.store(-1, std::memory_order_release);
    g_cleanup[slot].claimed.store(false, std::memory_order_release);
}

const char* signal_name(int sig) noexcept {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "a signal";
}

void write_stderr(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

extern "C" void on_interrupt(int sig) {
    const int saved_errno = errno;
    for (CleanupSlot& slot : g_cleanup) {
        const int dir_fd = slot.dir_fd.load(std::memory_order_acquire);
        if (dir_fd >= 0) ::unlinkat(dir_fd, slot.name, 0);
    }
    write_stderr(g_program);
    write_stderr(": stopped by ");
    write_stderr(signal_name(sig));
    write_stderr("; temporary files removed\n");
    // End by the signal itself, so that a calling shell sees why the program stopped.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    errno = saved_errno;
    ::_exit(128 + sig);
}

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// Holds back the interrupting signals on this thread while a temporary is created or named
// and registered, or while the temporaries take their targets' places.
class InterruptsHeld {
public:
    InterruptsHeld() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : INTERRUPTS) sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t old_;
};

// ---------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------

struct DirAndName {
    std::string dir;
    std::string name;
};

DirAndName split(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    if (slash == 0) return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The canonical absolute form of an existing path, or the error number.
std::string real_path(const std::string& path, int& err) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        err = errno;
        return {};
    }
    std::string out(resolved);
    std::free(resolved);
    err = 0;
    return out;
}

std::string read_link(const std::string& path, int& err) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            err = errno;
            return {};
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            err = 0;
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<Kind> kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::regular;
    if (S_ISFIFO(mode)) return Kind::fifo;
    if (S_ISCHR(mode)) return Kind::character_device;
    if (S_ISSOCK(mode)) return Kind::socket;
    if (S_ISBLK(mode)) return Kind::block_device;
    return std::nullopt;
}

void take_status(Endpoint& e, const struct stat& st) {
    e.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    e.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    e.owner = static_cast<std::uint32_t>(st.st_uid);
    e.group = static_cast<std::uint32_t>(st.st_gid);
}

// Fails unless the process may write (and search) the folder, where a temporary goes.
void check_folder_writable(const std::string& dir, std::string_view path) {
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        fail(Operation::write, path, errno);
}

// ---------------------------------------------------------------------------------------
// Reading and writing through descriptors
// ---------------------------------------------------------------------------------------

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
    Descriptor(Descriptor&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), owned_(std::exchange(o.owned_, false)) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
            owned_ = std::exchange(o.owned_, false);
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes now and reports the error of the close.
    int close() noexcept {
        int err = 0;
        if (fd_ >= 0 && owned_ && ::close(fd_) != 0 && errno != EINTR) err = errno;
        fd_ = -1;
        return err;
    }
    void reset() noexcept { close(); }

private:
    int fd_ = -1;
    bool owned_ = false;
};

// Writes all of `parts` to `fd`; the error number, or 0.
int write_parts(int fd, std::span<const std::string_view> parts, const std::atomic<bool>* stop) {
    for (std::string_view part : parts) {
        const char* p = part.data();
        std::size_t left = part.size();
        while (left > 0) {
            check_stop(stop);
            const ssize_t n = ::write(fd, p, std::min(left, CHUNK));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return 0;
}

// Asks the kernel to start writing a range just written to the disk, without waiting: the
// sync before the commit then finds most of the file written already, instead of all of it
// waiting. Only a hint; where it is not had, the sync does all the work.
void start_writeback(int fd, off_t offset, off_t length) noexcept {
#if defined(__linux__)
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

int sync_file(int fd) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    if (::fsync(fd) == 0) return 0;
    // Some file systems cannot sync at all; there is nothing more to do for them.
    return errno == EINVAL || errno == ENOTSUP ? 0 : errno;
}

std::string random_hidden_name() {
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     (static_cast<std::uint64_t>(::getpid()) << 32)};
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".trevanix-";
    std::uint64_t bits = rng();
    for (int i = 0; i < 6; ++i) {
        name += ALPHABET[bits % 36];
        bits /= 36;
    }
    return name;
}

#if defined(__linux__)
// Copies the extended attributes of `from` to the file open at `to`, as far as the system lets
// this process; file capabilities are privileges and are never carried over, like setuid.
void copy_extended_attributes(const std::string& from, int to) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    names.resize(static_cast<std::size_t>(size));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        if (std::strcmp(name, "security.capability") == 0) continue;
        const ssize_t len = ::getxattr(from.c_str(), name, nullptr, 0);
        if (len < 0) continue;
        value.resize(static_cast<std::size_t>(len));
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0) continue;
        ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}
#endif

}  // namespace

// ---------------------------------------------------------------------------------------
// Locating
// ---------------------------------------------------------------------------------------

Endpoint locate_input(std::string_view path) {
    Endpoint e;
    e.path = std::string(path);
    struct stat st {};
    if (path == STANDARD_STREAM) {
        e.standard = true;
        if (::fstat(STDIN_FILENO, &st) != 0) fail(Operation::read, path, errno);
    } else if (::stat(e.path.c_str(), &st) != 0) {
        fail(Operation::read, path, errno);
    }
    if (S_ISDIR(st.st_mode)) fail(Operation::read, path, EISDIR);
    const std::optional<Kind> kind = kind_of(st.st_mode);
    // Whatever else there is cannot be opened for reading; opening says why.
    e.kind = kind.value_or(Kind::character_device);
    take_status(e, st);
    if (!e.standard) {
        int err = 0;
        e.resolved = real_path(e.path, err);
        if (err != 0) fail(Operation::read, path, err);
    }
    return e;
}

Endpoint locate_output(std::string_view path) {
    Endpoint e;
    e.path = std::string(path);
    struct stat st {};
    if (path == STANDARD_STREAM) {
        e.standard = true;
        if (::fstat(STDOUT_FILENO, &st) != 0) fail(Operation::write, path, errno);
        if (S_ISDIR(st.st_mode)) fail(Operation::write, path, EISDIR);
        e.kind = kind_of(st.st_mode).value_or(Kind::character_device);
        take_status(e, st);
        return e;
    }

    // Follow links one at a time, so that a link to a file not yet created leads to where
    // that file will be, as a shell redirection does.
    std::string at = e.path;
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) fail(Operation::write, path, errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (hops == MAX_LINKS) fail(Operation::write, path, ELOOP);
        int err = 0;
        std::string target = read_link(at, err);
        if (err != 0) fail(Operation::write, path, err);
        if (target.empty()) fail(Operation::write, path, ENOENT);
        at = target.front() == '/' ? std::move(target) : join(split(at).dir, target);
    }

    int err = 0;
    if (!exists) {
        const DirAndName parts = split(at);
        if (parts.name.empty() || parts.name == "." || parts.name == "..")
            fail(Operation::write, path, EISDIR);
        const std::string dir = real_path(parts.dir, err);
        if (err != 0) fail(Operation::write, path, err);
        struct stat dir_st {};
        if (::stat(dir.c_str(), &dir_st) != 0) fail(Operation::write, path, errno);
        if (!S_ISDIR(dir_st.st_mode)) fail(Operation::write, path, ENOTDIR);
        check_folder_writable(dir, path);
        e.kind = Kind::absent;
        e.resolved = join(dir, parts.name);
        return e;
    }

    if (S_ISDIR(st.st_mode)) fail(Operation::write, path, EISDIR);
    const std::optional<Kind> kind = kind_of(st.st_mode);
    if (!kind || *kind == Kind::block_device)
        throw FileError(Operation::write, e.path, Reason::unsupported);
    e.kind = *kind;
    take_status(e, st);
    e.resolved = real_path(at, err);
    if (err != 0) fail(Operation::write, path, err);
    // The permission a shell redirection would ask for (root has it whatever the mode says).
    if (::faccessat(AT_FDCWD, e.resolved.c_str(), W_OK, AT_EACCESS) != 0)
        fail(Operation::write, path, errno);
    if (e.kind == Kind::regular) check_folder_writable(split(e.resolved).dir, path);
    return e;
}

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

std::string read_all(const Endpoint& source, const ReadOptions& options) {
    const std::string& path = source.path;
    if (options.regular_only && source.kind != Kind::regular)
        throw FileError(Operation::read, path, Reason::not_regular);
    Descriptor fd;
    if (source.standard) {
        fd = Descriptor(STDIN_FILENO, false);
    } else {
        // Opening a FIFO waits for a writer, unless the open does not wait.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (options.regular_only ? O_NONBLOCK : 0);
        int opened;
        do {
            opened = ::open(source.resolved.c_str(), flags);
        } while (opened < 0 && errno == EINTR);
        if (opened < 0) fail(Operation::read, path, errno);
        fd = Descriptor(opened);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(Operation::read, path, errno);
    if (S_ISDIR(st.st_mode)) fail(Operation::read, path, EISDIR);
    if (options.regular_only && !S_ISREG(st.st_mode))
        throw FileError(Operation::read, path, Reason::not_regular);
    if (options.regular_only && !source.standard)
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    std::string data;
    // A regular file is read by its size (what is appended meanwhile is not read); one that
    // claims no size at all (the kernel's own files) is read like a stream.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        auto size = static_cast<std::uint64_t>(st.st_size);
        if (source.standard) {
            const off_t offset = ::lseek(fd.get(), 0, SEEK_CUR);
            if (offset > 0) size -= std::min(size, static_cast<std::uint64_t>(offset));
        }
        const auto whole = static_cast<std::size_t>(size);
        reserve_large_buffer(data, whole + 1);
        std::size_t got = 0;
        try {
            while (got < whole) {
                check_stop(options.stop);
                // The buffer grows chunk by chunk within what was reserved, so that its fresh
                // memory is taken as it is read (another thread may follow), not all before.
                const std::size_t want = std::min(whole - got, CHUNK);
                data.resize(got + want);
                const ssize_t n = ::read(fd.get(), data.data() + got, want);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail(Operation::read, path, errno);
                }
                if (n == 0) break;  // the file shrank since it was measured
                got += static_cast<std::size_t>(n);
                if (options.on_read) options.on_read(std::string_view(data.data(), got));
            }
        } catch (...) {
            if (options.on_read) options.on_read(std::string_view());  // before `data` goes
            throw;
        }
        data.resize(got);
        return data;
    }

    const std::uint64_t limit = options.stream_limit;
    char chunk[STREAM_CHUNK];
    for (;;) {
        check_stop(options.stop);
        // One byte past the limit is enough to know the stream is too long.
        const ssize_t n =
            ::read(fd.get(), chunk, detail::stream_read_size(data.size(), limit, sizeof chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(Operation::read, path, errno);
        }
        if (n == 0) break;
        detail::append_stream_bytes(data, std::string_view(chunk, static_cast<std::size_t>(n)),
                                    limit);
        if (data.size() > limit)
            throw FileError(Operation::read, path, Reason::stream_limit, limit);
    }
    return data;
}

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

namespace {

struct Pending {
    Endpoint target;
    std::vector<std::string_view> parts;  // for a stream, written at commit
    Descriptor fd;                        // the temporary, or the stream
    Descriptor dir;                       // the temporary's folder
    std::string temp_name;                // the temporary's name in `dir`, once it has one
    int slot = -1;                        // its entry in the cleanup table
    bool replaces = false;                // a temporary that takes the target's place
    bool unnamed = false;                 // a temporary with no name yet, alive through `fd` alone
    // A started write: its content comes through one of these until it is sealed.
    std::unique_ptr<detail::ThreadedBlocks> blocks;   // into the temporary
    std::unique_ptr<detail::KeptContent> kept;        // for a stream, written at commit
    std::unique_ptr<detail::DroppedContent> dropped;  // could not be started: `failure`
    std::exception_ptr failure;
    bool sealed = true;

    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        blocks.reset();  // its thread writes to `fd`
        discard();
    }

    // Removes a temporary that never took its target's place.
    void discard() noexcept {
        if (!temp_name.empty() && dir) ::unlinkat(dir.get(), temp_name.c_str(), 0);
        temp_name.clear();
        release_temporary(slot);
        slot = -1;
        fd.reset();
    }
};

bool unnamed_possible() {
#if defined(__linux__) && defined(O_TMPFILE)
    // Linking an unnamed file into a folder goes through its /proc entry (unless the process
    // holds CAP_DAC_READ_SEARCH); without /proc, every temporary is named.
    static const bool proc_there = ::access("/proc/self/fd", X_OK) == 0;
    return proc_there && g_unnamed_allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// Opens the folder that will hold the temporary; a folder the process may write but not list
// is still usable on Linux.
Descriptor open_folder(const std::string& dir, std::string_view path) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(__linux__) && defined(O_PATH)
    if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd < 0) fail(Operation::write, path, errno);
    return Descriptor(fd);
}

// Creates a named temporary and registers it for removal on a signal, the two as one step.
void create_named(Pending& p, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_hidden_name();
        InterruptsHeld held;
        const int fd =
            ::openat(p.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            p.fd = Descriptor(fd);
            p.slot = register_temporary(p.dir.get(), name);
            p.temp_name = std::move(name);
            return;
        }
        if (errno != EEXIST) fail(Operation::write, p.target.path, errno);
    }
    fail(Operation::write, p.target.path, EEXIST);
}

// Gives a complete unnamed temporary a hidden name in its folder, for the rename that follows
// at once; the error number, or 0. The caller holds the interrupting signals back until the
// rename, so the name needs no entry in the cleanup table.
int link_unnamed(Pending& p) {
#if defined(__linux__) && defined(O_TMPFILE)
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", p.fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_hidden_name();
        int rc = ::linkat(p.fd.get(), "", p.dir.get(), name.c_str(), AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST)
            rc = ::linkat(AT_FDCWD, proc, p.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW);
        if (rc == 0) {
            p.temp_name = std::move(name);
            p.unnamed = false;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
#else
    (void)p;
    return EOPNOTSUPP;
#endif
}

// The owner and group of a replaced file are kept where the process may set them (root).
bool changes_owner(const Endpoint& t) {
    return t.kind == Kind::regular && (t.owner != static_cast<std::uint32_t>(::geteuid()) ||
                                       t.group != static_cast<std::uint32_t>(::getegid()));
}

// setuid, setgid and sticky bits are never carried over to the new file.
mode_t final_mode(const Endpoint& t) {
    return static_cast<mode_t>(t.mode & 0777);
}

Descriptor connect_socket(const Endpoint& t) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (t.resolved.size() >= sizeof addr.sun_path) fail(Operation::write, t.path, ENAMETOOLONG);
    std::memcpy(addr.sun_path, t.resolved.c_str(), t.resolved.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd) fail(Operation::write, t.path, errno);
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        fail(Operation::write, t.path, errno);
    return fd;
}

// Creates the temporary that will take a regular file's place, in the same folder.
void open_replacement(Pending& p) {
    const Endpoint& t = p.target;
    const std::string dir = split(t.resolved).dir;
    p.dir = open_folder(dir, t.path);
    p.replaces = true;

    const bool existing = t.kind == Kind::regular;
    // Until its owner is right, the temporary is open to its owner alone; a new file is
    // created like one a shell makes.
    const mode_t create_mode = !existing          ? 0666
                               : changes_owner(t) ? final_mode(t) & 0700
                                                  : final_mode(t);

    bool unnamed = false;
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamed_possible()) {
        const int fd = ::openat(p.dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
        if (fd >= 0) {
            p.fd = Descriptor(fd);
            unnamed = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fail(Operation::write, t.path, errno);
        }
    }
#endif
    if (!unnamed) create_named(p, create_mode);
    // An unnamed temporary stays so, alive through its descriptor, until its commit names it
    // for the rename: a process killed before then leaves nothing behind.
    p.unnamed = unnamed;
}

// Completes a temporary that holds all its content: the replaced file's owner, attributes and
// permissions, then the data on disk.
void seal_replacement(Pending& p) {
    const Endpoint& t = p.target;
    if (t.kind == Kind::regular) {
        if (changes_owner(t) && ::fchown(p.fd.get(), t.owner, t.group) != 0)
            (void)::fchown(p.fd.get(), static_cast<uid_t>(-1), t.group);
#if defined(__linux__)
        copy_extended_attributes(t.resolved, p.fd.get());
#endif
        // A file system without permissions refuses this; the file then stays as created.
        (void)::fchmod(p.fd.get(), final_mode(t));
    }
    if (const int err = sync_file(p.fd.get()); err != 0) fail(Operation::write, t.path, err);
    // A named temporary's descriptor is no longer needed, its data being on disk.
    if (!p.unnamed) {
        if (const int err = p.fd.close(); err != 0) fail(Operation::write, t.path, err);
    }
}

// Writes the complete new content of a regular file into a temporary beside it.
void prepare_replacement(Pending& p, std::span<const std::string_view> parts,
                         const std::atomic<bool>* stop) {
    open_replacement(p);
    if (const int err = write_parts(p.fd.get(), parts, stop); err != 0)
        fail(Operation::write, p.target.path, err);
    seal_replacement(p);
}

// Opens a stream to be written at commit: standard output, a socket, a FIFO or a device.
void open_stream(Pending& p) {
    const Endpoint& t = p.target;
    if (t.standard) {
        p.fd = Descriptor(STDOUT_FILENO, false);
    } else if (t.kind == Kind::socket) {
        p.fd = connect_socket(t);
    } else {
        // Opening a FIFO waits for its reader, as a shell redirection does.
        int fd;
        do {
            fd = ::open(t.resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) fail(Operation::write, t.path, errno);
        p.fd = Descriptor(fd);
    }
}

bool is_stream(const Endpoint& t) {
    return t.standard || t.kind == Kind::socket || t.kind == Kind::fifo ||
           t.kind == Kind::character_device;
}

}  // namespace

struct WriteSet::Impl {
    std::vector<std::unique_ptr<Pending>> pending;
    const std::atomic<bool>* stop = nullptr;
};

WriteSet::WriteSet() : impl_(std::make_unique<Impl>()) {}
WriteSet::~WriteSet() = default;

void WriteSet::set_stop_flag(const std::atomic<bool>* stop) noexcept {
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
    impl_->pending.push_back(std::move(p));
}

namespace {

// Starts the write of `p`; its content comes through the writer returned. Throws FileError.
ContentWriter& start_write(Pending& p, std::size_t expected_size, const std::atomic<bool>* stop) {
    ContentWriter* writer = nullptr;
    if (is_stream(p.target)) {
        p.kept = std::make_unique<detail::KeptContent>(expected_size);
        writer = p.kept.get();
    } else if (p.target.kind == Kind::regular || p.target.kind == Kind::absent) {
        open_replacement(p);
        auto write = [fd = p.fd.get(), path = p.target.path, stop,
                      written = off_t{0}](std::string_view bytes) mutable {
            const std::string_view parts[] = {bytes};
            if (const int err = write_parts(fd, parts, stop); err != 0)
                fail(Operation::write, path, err);
            start_writeback(fd, written, static_cast<off_t>(bytes.size()));
            written += static_cast<off_t>(bytes.size());
        };
        // The writing thread is started with the interrupting signals held back, as it keeps
        // them: they reach the threads that expect them.
        InterruptsHeld held;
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
        if (p->sealed) continue;
        if (p->failure) std::rethrow_exception(p->failure);
        if (p->blocks) {
            p->blocks->finish();
            seal_replacement(*p);
        } else {
            open_stream(*p);
            p->parts.assign(1, p->kept->content());
        }
        p->sealed = true;
    }
}

void WriteSet::commit() {
    std::vector<std::unique_ptr<Pending>>& pending = impl_->pending;
    try {
        seal();
    } catch (...) {
        pending.clear();
        throw;
    }
    std::vector<std::string> paths;
    for (const auto& p : pending) paths.push_back(p->target.path);
    detail::CommitLedger ledger(std::move(paths));
    auto fail_at = [&](std::size_t i, int err) {
        // The set is over: what was not committed is removed now.
        pending.clear();
        ledger.fail(i, std::error_code(err, std::generic_category()));
    };

    // Streams first: a stream that fails (its reader gone) then leaves every file as it was.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = *pending[i];
        if (p.replaces) continue;
        int err = write_parts(p.fd.get(), p.parts, nullptr);
        if (const int close_err = p.fd.close(); err == 0) err = close_err;
        if (err != 0) fail_at(i, err);
        ledger.took_effect(i);
    }
    {
        // The temporaries take their targets' places with no interrupting signal in between.
        InterruptsHeld held;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = *pending[i];
            if (!p.replaces) continue;
            const std::string name = split(p.target.resolved).name;
            // An unnamed temporary is named only now, right before its rename: the two system
            // calls are all the time in which a kill can leave it behind.
            if (p.unnamed) {
                if (const int err = link_unnamed(p); err != 0) fail_at(i, err);
            }
            if (::renameat(p.dir.get(), p.temp_name.c_str(), p.dir.get(), name.c_str()) != 0)
                fail_at(i, errno);
            p.temp_name.clear();
            release_temporary(p.slot);
            p.slot = -1;
            p.fd.reset();
            ledger.took_effect(i);
        }
    }
    // The new names are on disk once their folders are; a folder that cannot be synced
    // changes nothing about the files themselves.
    for (auto& p : pending)
        if (p->replaces) (void)sync_file(p->dir.get());
    pending.clear();
}

void install_interrupt_cleanup(const char* program_name) {
    std::snprintf(g_program, sizeof g_program, "%s", program_name);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : INTERRUPTS) sigaddset(&action.sa_mask, sig);
    for (int sig : INTERRUPTS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

void reserve_large_buffer(std::string& buf, std::size_t capacity) {
    buf.reserve(capacity);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (capacity < 2 * huge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buf.data());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + capacity) & ~(huge - 1);
    // Only a hint: where the kernel declines, the buffer is simply made of small pages.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

namespace detail {

void set_unnamed_temporaries(bool allowed) noexcept {
    g_unnamed_allowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace detail

}  // namespace trevanix::fileio

#endif  // !_WIN32
