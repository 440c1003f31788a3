#include "adiflib/run/write_body.h"

namespace adif::run {

StringSink::StringSink(std::string buffer, std::size_t expected_size) : body_(std::move(buffer)) {
    body_.clear();
    if (body_.capacity() < expected_size) body_.reserve(expected_size);
}

std::span<char> StringSink::next_block(std::size_t min_size) {
    // A string's new room is zeroed before it is written over; room for just what is asked
    // keeps that in the cache the writing uses next.
    block_begin_ = body_.size();
    body_.resize(block_begin_ + min_size);
    return {body_.data() + block_begin_, min_size};
}

void StringSink::block_done(std::size_t used) {
    body_.resize(block_begin_ + used);
}

void BodyWriter::next_block(std::size_t min_size) {
    if (begin_) {
        sink_.block_done(static_cast<std::size_t>(at_ - begin_));
        begin_ = at_ = end_ = nullptr;
    }
    const std::span<char> block = sink_.next_block(min_size);
    begin_ = at_ = block.data();
    end_ = block.data() + block.size();
}

void BodyWriter::finish() {
    if (begin_) sink_.block_done(static_cast<std::size_t>(at_ - begin_));
    begin_ = at_ = end_ = nullptr;
}

}  // namespace adif::run
