// The repaired text of one stretch of the input, built lazily.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace adif::detail {

// Builds the output of one stretch of the input lazily: until the first replacement nothing
// is copied, and a text that needs none comes back as it was. Replacements come in the order
// of the input.
class Output {
public:
    // `enabled`: whether the output is built at all (the diagnosis only notes changes).
    // `growth`: how many bytes the output may take for each of the input, about.
    Output(std::string_view in, std::size_t begin, bool enabled, std::size_t growth)
        : in_(in), enabled_(enabled), begin_(begin), copied_(begin), growth_(growth) {}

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
            // Decoded text may grow (each byte of a code page to up to three of UTF-8); UTF-8
            // only has its lengths rewritten, a few digits here and there.
            out_.reserve(growth_ > 1 ? rest * growth_ : rest + rest / 8 + 64);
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
    bool started_ = false;
    bool changed_ = false;
    std::size_t begin_;
    std::size_t copied_;
    std::size_t growth_;
    std::string out_;
};

}  // namespace adif::detail
