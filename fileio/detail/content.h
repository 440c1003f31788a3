// The two ways a started write takes its content, shared by the system implementations of
// WriteSet::start: written out block by block on a thread of its own, or kept in memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fileio/fileio.h"

namespace trevanix::fileio::detail {

// Hands out blocks to fill and writes each finished one on a thread of its own, in order, while
// the caller fills the next. A few blocks circulate, so memory stays small however much is
// written. The first failure of `write` (or a raised stop flag) is kept and thrown by the
// caller's next call; later blocks are then dropped.
class ThreadedBlocks final : public ContentWriter {
public:
    // Writes `bytes` out whole, or throws.
    using Write = std::function<void(std::string_view bytes)>;

    static constexpr std::size_t BLOCK_SIZE = std::size_t{4} << 20;
    static constexpr std::size_t BLOCKS = 3;

    ThreadedBlocks(Write write, const std::atomic<bool>* stop, std::size_t block_size = BLOCK_SIZE);
    // Stops the thread, dropping what it has not written yet.
    ~ThreadedBlocks() override;
    ThreadedBlocks(const ThreadedBlocks&) = delete;
    ThreadedBlocks& operator=(const ThreadedBlocks&) = delete;

    std::span<char> next_block(std::size_t min_size) override;
    void block_done(std::size_t used) override;

    // Waits until every finished block is written and ends the thread; throws what failed.
    void finish();

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;  // what `data` holds
        std::size_t used = 0;  // of it, content
    };

    void run();
    void throw_if_failed();  // with the lock held

    Write write_;
    const std::atomic<bool>* stop_;
    std::size_t block_size_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> full_;   // finished, in order, for the thread
    std::vector<Block> free_;  // written, to be handed out again
    std::size_t made_ = 0;     // blocks allocated so far
    Block filling_;            // the block at the caller's, if any
    bool closing_ = false;     // no more blocks come: the thread ends once `full_` is empty
    std::exception_ptr failure_;
    std::thread thread_;
};

// Keeps the content in one string, for a stream written whole at commit.
class KeptContent final : public ContentWriter {
public:
    explicit KeptContent(std::size_t expected_size);

    std::span<char> next_block(std::size_t min_size) override;
    void block_done(std::size_t used) override;

    std::string& content() noexcept { return content_; }

private:
    std::string content_;
    std::size_t block_begin_ = 0;
};

// Appends `bytes` of a stream read up to `limit` to `data`. The room grows by doubling, as a
// string's does, but never past the limit and one byte, which is all that shows a stream too
// long: an endless stream read under a limit needs no more memory than the limit.
void append_stream_bytes(std::string& data, std::string_view bytes, std::uint64_t limit);

// How many bytes to ask a stream for next, with `held` read so far under `limit`: at most
// `chunk`, and no more than one past the limit (however large the limit).
std::size_t stream_read_size(std::uint64_t held, std::uint64_t limit, std::size_t chunk);

// Takes the content of a write that could not be started and drops it.
class DroppedContent final : public ContentWriter {
public:
    std::span<char> next_block(std::size_t min_size) override;
    void block_done(std::size_t) override {}

private:
    std::unique_ptr<char[]> scratch_;
    std::size_t size_ = 0;
};

}  // namespace trevanix::fileio::detail
