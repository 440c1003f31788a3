// The repaired text of one stretch of the input, built lazily.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace adif::detail {

// What the output of a stretch reserves once it starts. Decoded text: twice the input, which holds
// accented Latin text (two bytes of UTF-8 for one of a code page) without a second allocation;
// text of three-byte characters grows past it once. UTF-8 only has lengths rewritten, a digit
// here and there: an eighth more, and a little for a short stretch.
inline constexpr std::size_t DECODED_GROWTH = 2;
inline constexpr std::size_t REWRITTEN_SHARE = 8;
inline constexpr std::size_t REWRITTEN_SLACK = 64;

// Builds the output of one stretch of the input lazily: until the first replacement nothing
// is copied, and a text that needs none comes back as it was. Replacements come in the order
// of the input.
class Output {
public:
    // `enabled`: whether the output is built at all (the diagnosis only notes changes).
    // `decoding`: whether the text is decoded from a code page, or only has lengths rewritten.
    Output(std::string_view in, std::size_t begin, bool enabled, bool decoding)
        : in_(in), enabled_(enabled), decoding_(decoding), begin_(begin), copied_(begin) {}

    void replace(std::size_t from, std::size_t to, std::string_view text) {
        if (std::string* out = begin(from)) *out += text;
        end(to);
    }

    // Starts replacing the input from `from`: the replacement is appended to the string
    // returned (null when no output is built); end() says where the input resumes.
    std::string* begin(std::size_t from) {
        changed_ = true;
        if (!enabled_) return nullptr;
        if (!started_) {
            started_ = true;
            const std::size_t rest = in_.size() - begin_;
            out_.reserve(decoding_ ? rest * DECODED_GROWTH
                                   : rest + rest / REWRITTEN_SHARE + REWRITTEN_SLACK);
        }
        out_.append(in_.data() + copied_, from - copied_);
        return &out_;
    }
    void end(std::size_t to) noexcept {
        if (enabled_) copied_ = to;
    }

    bool changed() const noexcept { return changed_; }
    bool enabled() const noexcept { return enabled_; }

    // The output of the stretch up to `end`, its buffer handed over.
    std::string take(std::size_t end) {
        if (!started_) return std::string(in_.substr(begin_, end - begin_));
        out_.append(in_.data() + copied_, end - copied_);
        return std::move(out_);
    }

    // The output of the stretch up to `end`, appended to `result`.
    void append_to(std::string& result, std::size_t end) const {
        if (started_) {
            result += out_;
            result.append(in_.data() + copied_, end - copied_);
        } else {
            result.append(in_.data() + begin_, end - begin_);
        }
    }

private:
    std::string_view in_;
    bool enabled_;
    bool decoding_;
    bool started_ = false;
    bool changed_ = false;
    std::size_t begin_;
    std::size_t copied_;
    std::string out_;
};

}  // namespace adif::detail
