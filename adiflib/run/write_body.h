// The last stage of a conversion: the records' text written into the body, which an output
// sink receives in large blocks.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "adiflib/detail/field_rules.h"
#include "adiflib/run/record_fields.h"

namespace adif::run {

using adif::OutputSink;

// The body as one string, as convert_stream returns it.
class StringSink final : public OutputSink {
public:
    // `buffer` lends its storage; `expected_size` is what the body is likely to need, reserved
    // once so that the body is not copied as it grows.
    StringSink(std::string buffer, std::size_t expected_size);

    std::span<char> next_block(std::size_t min_size) override;
    void block_done(std::size_t used) override;

    // The body; the sink is empty afterwards.
    std::string take() noexcept { return std::move(body_); }

private:
    std::string body_;
    std::size_t block_begin_ = 0;
};

// Writes records into the blocks of a sink, each record whole, without a call to the sink
// until a block is full.
class BodyWriter {
public:
    explicit BodyWriter(OutputSink& sink) : sink_(sink) {}
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    // Appends the record's lines exactly as record_to_adi_lines writes them: the names are
    // upper-case, the values normalised and encoded already, and rec.text_size is the size of
    // the text (EncodeForOutput).
    void operator()(const RecordFields& rec) {
        char* w = room(rec.text_size);
        for (const FieldView& f : rec) w = detail::write_field_line(w, f.name, f.value, f.length);
        std::memcpy(w, "<EOR>\n", 6);
    }

    // Hands the last block to the sink. Nothing may be written afterwards.
    void finish();

private:
    // `n` bytes to write at once, taken from the block at hand or a new one.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) next_block(n);
        char* p = at_;
        at_ += n;
        return p;
    }
    void next_block(std::size_t min_size);

    OutputSink& sink_;
    char* begin_ = nullptr;  // the block at hand, or none
    char* at_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace adif::run
