// The parts of the file module that do not depend on the platform: errors and their messages,
// which located files meet, the bookkeeping of a commit, and the one-write shortcut.
#include "fileio/fileio.h"

#include "fileio/detail/commit.h"
#include "fileio/detail/content.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace trevanix::fileio {

namespace {

// Puts failures into words, decides whether two located files are one, and moves content to a
// write. In the threaded path a block goes from `next_block` to the caller, through `block_done`
// into `full_`, to `run` and `write_`, then into `free_` for reuse. One mutex guards the queues
// and the kept failure, and `changed_` wakes both sides. `finish` has to follow the last block, or
// the destructor drops what is still queued.
std::string system_text(std::error_code code) {
    std::string text = code.message();
    // Some system message tables end their texts with a period and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// `code` is used for Reason::system alone and `limit` for Reason::stream_limit alone, so the
// constructors pass an empty value for the other.
std::string describe(Operation op, const std::string& path, Reason reason, std::error_code code,
                     std::uint64_t limit) {
    std::string m = op == Operation::read ? "cannot read '" : "cannot write '";
    m += path;
    m += "': ";
    switch (reason) {
        case Reason::system:
            m += system_text(code);
            break;
        case Reason::stream_limit:
            m += "longer than ";
            m += std::to_string(limit);
            m += " bytes, the limit for a stream";
            break;
        case Reason::unsupported:
            m += "not a regular file, a FIFO, a character device or a socket";
            break;
        case Reason::not_regular:
            m += "not a regular file";
            break;
    }
    return m;
}

}  // namespace

FileError::FileError(Operation op, std::string path, std::error_code code)
    : std::runtime_error(describe(op, path, Reason::system, code, 0)),
      op_(op),
      path_(std::move(path)),
      reason_(Reason::system),
      code_(code),
      limit_(0) {}

FileError::FileError(Operation op, std::string path, Reason reason, std::uint64_t limit)
    : std::runtime_error(describe(op, path, reason, {}, limit)),
      op_(op),
      path_(std::move(path)),
      reason_(reason),
      code_(),
      limit_(limit) {}

// Copying `cause` keeps its message, path and code, so a handler for FileError sees the write that
// failed.
CommitError::CommitError(const FileError& cause, std::vector<std::string> done,
                         std::vector<std::string> not_done)
    : FileError(cause), done_(std::move(done)), not_done_(std::move(not_done)) {}

// `paths_` is declared before `took_effect_` and so is built first: the size comes from the filled
// member, not from the parameter just moved from.
detail::CommitLedger::CommitLedger(std::vector<std::string> paths)
    : paths_(std::move(paths)), took_effect_(paths_.size(), false) {}

void detail::CommitLedger::took_effect(std::size_t i) {
    took_effect_[i] = true;
    done_.push_back(paths_[i]);
}

// With paths a, b, c, where c took effect and a now fails, done is {c} and not_done is {a, b}. The
// failing path is put in first and skipped in the loop.
void detail::CommitLedger::fail(std::size_t i, std::error_code code) const {
    const FileError cause(Operation::write, paths_[i], code);
    if (done_.empty()) throw cause;
    std::vector<std::string> not_done{paths_[i]};
    for (std::size_t j = 0; j < paths_.size(); ++j)
        if (j != i && !took_effect_[j]) not_done.push_back(paths_[j]);
    throw CommitError(cause, done_, std::move(not_done));
}

bool same_file(const Endpoint& a, const Endpoint& b) noexcept {
    if (a.id && b.id) return *a.id == *b.id;
    // Two files still to be created are one file when they will be created at one place.
    if (!a.id && !b.id) return !a.resolved.empty() && a.resolved == b.resolved;
    // One existed when located and the other did not: they count as two files.
    return false;
}

bool writes_collide(const Endpoint& a, const Endpoint& b) noexcept {
    return same_file(a, b) && a.kind != Kind::character_device;
}

void write_file(const Endpoint& target, std::initializer_list<std::string_view> parts,
                const std::atomic<bool>* stop) {
    // Leaving by an exception destroys the set, which removes a temporary not committed. `parts`
    // outlive the commit, as a stream needs.
    WriteSet writes;
    writes.set_stop_flag(stop);
    writes.prepare(target, parts);
    writes.commit();
}

void ContentWriter::append(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::span<char> block = next_block(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    block_done(bytes.size());
}

// `thread_` is the last member declared, so the mutex, the queues and the flags exist before `run`
// starts using them.
detail::ThreadedBlocks::ThreadedBlocks(Write write, const std::atomic<bool>* stop,
                                       std::size_t block_size)
    : write_(std::move(write)), stop_(stop), block_size_(block_size), thread_([this] { run(); }) {}

// A block already being written is still completed, as the join waits for it. After `finish` the
// thread is no longer joinable and there is nothing to wait for.
detail::ThreadedBlocks::~ThreadedBlocks() {
    {
        std::lock_guard lock(mutex_);
        full_.clear();
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void detail::ThreadedBlocks::throw_if_failed() {
    if (failure_) std::rethrow_exception(failure_);
}

std::span<char> detail::ThreadedBlocks::next_block(std::size_t min_size) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped();
    std::unique_lock lock(mutex_);
    if (filling_.data) free_.push_back(std::move(filling_));  // handed back unused
    // The first three blocks are handed out without waiting for a write. After that the caller
    // waits until `run` returns one, or until a failure means none is needed.
    changed_.wait(lock, [&] { return failure_ || !free_.empty() || made_ < BLOCKS; });
    throw_if_failed();
    Block block;
    if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
    } else {
        ++made_;
    }
    // A large allocation must not hold up the writing thread, which needs the lock to give blocks
    // back.
    lock.unlock();
    // A new block has size 0, so asking for 1 byte allocates `block_size_`. With 4 MiB blocks,
    // asking for 6 MiB allocates 6 MiB.
    if (block.size < min_size) {
        // A block grows for a piece larger than itself and keeps that size.
        block.size = std::max(min_size, block_size_);
        block.data.reset();
        block.data = std::make_unique_for_overwrite<char[]>(block.size);
    }
    block.used = 0;
    // No lock is needed here: `run` does not touch `filling_`, only the caller's side does.
    filling_ = std::move(block);
    return {filling_.data.get(), filling_.size};
}

void detail::ThreadedBlocks::block_done(std::size_t used) {
    {
        std::lock_guard lock(mutex_);
        filling_.used = std::min(used, filling_.size);
        full_.push_back(std::move(filling_));
        // The move empties only the pointer; size and used would keep their old values.
        filling_ = Block{};
    }
    changed_.notify_all();
}

// The thread drains `full_` before it ends. A failure in the last blocks shows up only here, as no
// `next_block` follows them.
void detail::ThreadedBlocks::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    throw_if_failed();
}

void detail::ThreadedBlocks::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !full_.empty() || closing_; });
        if (full_.empty()) return;
        Block block = std::move(full_.front());
        full_.pop_front();
        // After a failure the rest is dropped: the write is lost anyway.
        const bool write = !failure_;
        // The write runs unlocked, so the caller can fill and queue other blocks meanwhile.
        lock.unlock();
        std::exception_ptr failed;
        if (write) {
            try {
                if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped();
                write_(std::string_view(block.data.get(), block.used));
            } catch (...) {
                // An exception leaving the thread's function would end the process, so it is
                // carried to the caller through `failure_`.
                failed = std::current_exception();
            }
        }
        lock.lock();
        if (failed && !failure_) failure_ = failed;
        free_.push_back(std::move(block));
        changed_.notify_all();
    }
}

detail::KeptContent::KeptContent(std::size_t expected_size) {
    reserve_large_buffer(content_, expected_size);
}

std::span<char> detail::KeptContent::next_block(std::size_t min_size) {
    // Room for just what is asked: the string's new room is zeroed before it is written over,
    // and so stays in the cache the writing uses next.
    block_begin_ = content_.size();
    content_.resize(block_begin_ + min_size);
    return {content_.data() + block_begin_, min_size};
}

// Cuts off the room not used: 100 bytes asked for and 60 used leave the string 60 bytes longer
// than before.
void detail::KeptContent::block_done(std::size_t used) {
    content_.resize(block_begin_ + std::min(used, content_.size() - block_begin_));
}

void detail::append_stream_bytes(std::string& data, std::string_view bytes, std::uint64_t limit) {
    const std::size_t needed = data.size() + bytes.size();
    if (needed > data.capacity()) {
        // With limit 100, 60 bytes held in a capacity of 60 and 30 more coming, needed is 90,
        // doubled 120 and most 101, so 101 are reserved. At the largest limit, adding one would
        // wrap to 0.
        const std::uint64_t most = limit < needed ? needed : limit + (limit < UINT64_MAX ? 1 : 0);
        const std::uint64_t doubled =
            std::max<std::uint64_t>(needed, 2 * std::uint64_t{data.capacity()});
        // A string asked for a little more room takes twice its room: a new one reserved from
        // empty takes exactly what is asked.
        std::string larger;
        larger.reserve(static_cast<std::size_t>(std::min(doubled, most)));
        larger.append(data);
        data.swap(larger);
    }
    data.append(bytes);
}

std::size_t detail::stream_read_size(std::uint64_t held, std::uint64_t limit, std::size_t chunk) {
    const std::uint64_t room = limit > held ? limit - held : 0;  // before the limit is passed
    // With limit 100 and 90 held, room is 10 and 11 bytes are asked for. One is added only when
    // room is below `chunk`, so the sum cannot overflow or exceed `chunk`.
    return room < chunk ? static_cast<std::size_t>(room) + 1 : chunk;
}

// The same scratch memory is handed out again and again, and grows only for a larger request.
std::span<char> detail::DroppedContent::next_block(std::size_t min_size) {
    if (size_ < min_size) {
        scratch_.reset();
        scratch_ = std::make_unique_for_overwrite<char[]>(min_size);
        size_ = min_size;
    }
    return {scratch_.get(), size_};
}

void write_standard_output(std::string_view text) {
    // Cleared so that an error left by an earlier call is not reported as this one's.
    errno = 0;
    const bool taken = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Text may still sit in the stream's buffer after fwrite, so a full disk may show only at the
    // flush. ferror also catches a failure from earlier output.
    if (std::fflush(stdout) == 0 && taken && !std::ferror(stdout)) return;
    const int error = errno != 0 ? errno : EIO;
    throw FileError(Operation::write, "standard output",
                    std::error_code(error, std::generic_category()));
}

}  // namespace trevanix::fileio
