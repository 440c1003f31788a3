// fileio: how TREVANIX reads a log and writes its files, for the command line and the wizard.
//
// Rules that hold for every write: a path is located (links followed, kind known) before any
// file of a run is touched, so two writes to one file can be refused before work starts; a
// regular file is replaced only once its new content is complete and on disk, through a
// temporary in the same folder that never outlives the run; FIFOs, character devices and
// sockets are written directly and never replaced. Standard C++ with POSIX or Win32 inside;
// paths and messages are UTF-8.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace trevanix::fileio {

// The path that names standard input (as an input) or standard output (as an output).
inline constexpr std::string_view STANDARD_STREAM = "-";

// How much a stream (a pipe, a device, standard input) may hold when read whole.
inline constexpr std::uint64_t DEFAULT_STREAM_LIMIT = std::uint64_t{4} << 30;

enum class Operation { read, write };

// Why an operation failed.
enum class Reason {
    system,        // the system's own error, in FileError::code()
    stream_limit,  // a stream went on past the reading limit
    unsupported,   // a kind of file this program never writes (a block device)
    not_regular,   // a read asked for a regular file, and this is none
};

// A file that could not be read or written. what() is the English message
// "cannot read 'PATH': REASON" (or "cannot write"); front-ends may word their own from the parts.
class FileError : public std::runtime_error {
public:
    FileError(Operation op, std::string path, std::error_code code);
    FileError(Operation op, std::string path, Reason reason, std::uint64_t limit = 0);

    Operation operation() const noexcept { return op_; }
    // The path as the caller gave it.
    const std::string& path() const noexcept { return path_; }
    Reason reason() const noexcept { return reason_; }
    std::error_code code() const noexcept { return code_; }
    // The reading limit that a stream went past (Reason::stream_limit).
    std::uint64_t limit() const noexcept { return limit_; }

private:
    Operation op_;
    std::string path_;
    Reason reason_;
    std::error_code code_;
    std::uint64_t limit_;
};

// A commit that failed after some of its writes took effect.
class CommitError : public FileError {
public:
    CommitError(const FileError& cause, std::vector<std::string> done,
                std::vector<std::string> not_done);

    // Paths (as given) whose new content is in place, in the order they were committed.
    const std::vector<std::string>& done() const noexcept { return done_; }
    // Paths left as they were, the failed one first.
    const std::vector<std::string>& not_done() const noexcept { return not_done_; }

private:
    std::vector<std::string> done_;
    std::vector<std::string> not_done_;
};

// Thrown when the caller's stop flag was raised while reading or writing.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

// What a path names (for "-": what standard input or output is).
enum class Kind {
    regular,  // an existing regular file
    absent,   // nothing there yet: a new file
    fifo,
    character_device,
    socket,
    block_device,  // read as a stream, never written
};

// What identifies a file while it exists: device and inode (volume and file index on Windows).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// A path as located for reading or writing.
struct Endpoint {
    std::string path;       // as given
    std::string resolved;   // absolute, symbolic links followed; empty for a standard stream
    bool standard = false;  // "-": standard input or output, used as it is
    Kind kind = Kind::absent;
    std::optional<FileId> id;  // while something exists there
    // Of an existing file, as found: permission bits, owner and group (POSIX).
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// Locates a file to read: "-" is standard input. Throws FileError: nothing there (also a
// dangling link or a loop), a folder, or no access.
Endpoint locate_input(std::string_view path);

// Locates where a write will land: "-" is standard output; a symbolic link is followed to its
// target, also when that does not exist yet. Throws FileError for a link loop, a folder, a
// missing or unwritable folder, a target the user may not write, or a block device.
Endpoint locate_output(std::string_view path);

// True when `a` and `b` are one file: same device and inode, or the same resolved path for
// two files not yet created.
bool same_file(const Endpoint& a, const Endpoint& b) noexcept;

// True when two writes to `a` and `b` (or a write to `a` and the reading of `b`) would meet in
// one file. A character device (a terminal, the null device) takes any number of writers.
bool writes_collide(const Endpoint& a, const Endpoint& b) noexcept;

struct ReadOptions {
    std::uint64_t stream_limit = DEFAULT_STREAM_LIMIT;
    const std::atomic<bool>* stop = nullptr;  // checked between chunks
    // Read a regular file only: anything else is refused (Reason::not_regular) without being
    // waited on, also when the path was swapped since it was located (a FIFO is opened
    // without waiting for a writer, and what was opened is checked).
    bool regular_only = false;
    // Told, on the reading thread, after each chunk of a regular file, all the bytes read so
    // far: they stay where they are in the string read_all returns, so another thread may go
    // on reading them. When the reading fails, it is told an empty view before those bytes
    // are freed: a thread that follows them must be done with them when the call returns.
    // Not called for a stream, whose bytes move as they grow.
    std::function<void(std::string_view)> on_read = {};
};

// The bytes of `source`: a regular file by its size, a stream up to the limit (FileError with
// Reason::stream_limit past it). Throws FileError, or Stopped.
std::string read_all(const Endpoint& source, const ReadOptions& options = {});

// The content of one write, given piece by piece while it is made (a conversion's output, block
// by block) instead of whole: see WriteSet::start(). The caller asks for a block, fills it from
// its start and says how much of it holds content before it asks for the next one. A failure of
// the writing (a full disk) or a raised stop flag is thrown by the next call.
class ContentWriter {
public:
    virtual ~ContentWriter() = default;

    // Room for at least `min_size` bytes after what was given so far.
    virtual std::span<char> next_block(std::size_t min_size) = 0;
    // The block handed out last holds `used` bytes of content at its start.
    virtual void block_done(std::size_t used) = 0;
    // Gives `bytes` whole, through a block of its own.
    void append(std::string_view bytes);
};

// The writes of one run: each is prepared completely (a temporary written and synced, or a
// stream opened) before any takes effect, so a failure while preparing leaves every target as
// it was. Temporaries not committed are removed when the set is destroyed.
class WriteSet {
public:
    WriteSet();
    ~WriteSet();
    WriteSet(const WriteSet&) = delete;
    WriteSet& operator=(const WriteSet&) = delete;

    // Raised, the flag stops a write between chunks (Stopped).
    void set_stop_flag(const std::atomic<bool>* stop) noexcept;

    // Prepares writing `parts`, one after the other, to `target` (from locate_output). A stream
    // is written only at commit(): its parts must stay alive until then. Throws FileError.
    void prepare(const Endpoint& target, std::span<const std::string_view> parts);
    void prepare(const Endpoint& target, std::initializer_list<std::string_view> parts) {
        prepare(target, std::span<const std::string_view>(parts.begin(), parts.size()));
    }

    // Starts a write to `target` (from locate_output) whose content is given through the
    // returned writer, which lives as long as the set. A regular file's temporary is created
    // at once and takes each finished block on a thread of its own while the caller fills the
    // next, so the whole content is never held in memory; a stream's content is kept until
    // commit(), as prepare() keeps it, so that a run that fails writes nothing into a pipe
    // (`expected_size` is then reserved for it). A write that cannot be started (its temporary
    // cannot be created) drops its content and fails in seal(), where prepare() would have
    // failed once the content was complete; a failure while writing (a full disk) is thrown
    // by the writer's next call.
    ContentWriter& start(const Endpoint& target, std::size_t expected_size = 0);

    // Completes the started writes, in the order they were started, as prepare() leaves a
    // write: a temporary holds all its content, synced; a stream is opened. commit() does it
    // for those still open. Throws FileError, or Stopped.
    void seal();

    // Makes every prepared write take effect: streams first, then each temporary takes the
    // place of its target. Throws FileError when nothing took effect, CommitError when some did;
    // either way the temporaries left are removed and the set is empty.
    void commit();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Prepares and commits one write.
void write_file(const Endpoint& target, std::initializer_list<std::string_view> parts,
                const std::atomic<bool>* stop = nullptr);

// Writes `text` to standard output and flushes it. Throws FileError (path "standard output")
// when the stream does not take it whole, a full disk or a closed stream: a short answer such
// as a program's --version is then not taken for one given.
void write_standard_output(std::string_view text);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporaries of unfinished writes, print
// "PROGRAM: stopped by SIGNAL; temporary files removed" and end the process by that signal
// (a signal that was ignored stays ignored); ignores SIGXFSZ and SIGPIPE, so that a write past
// the file-size limit or into a closed pipe fails with an error of its own. Does nothing on
// Windows, where unfinished temporaries are deleted by the system when the process ends.
void install_interrupt_cleanup(const char* program_name);

// Reserves `capacity` bytes in `buf` and, where the platform supports it, asks for the storage
// to be backed by huge pages: a large fresh buffer then faults in far fewer pages.
void reserve_large_buffer(std::string& buf, std::size_t capacity);

}  // namespace trevanix::fileio
