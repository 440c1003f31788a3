// The caller's stop flag, looked at now and then while the repair reads a text.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>

#include "adiflib/adif.h"

namespace adif::detail {

// How often the flag is looked at: once per this much text read. The slowest reading (ill-formed
// bytes decoded one by one, under a sanitizer) still passes it in a few hundredths of a second,
// and one look per MiB costs nothing measurable.
inline constexpr std::size_t STOP_CHECK_BYTES = std::size_t{1} << 20;

// Looks at a stop flag (none: never stops) at coarse points of a pass over a text.
class StopCheck {
public:
    // `looked`, when given, hears the position of each look (tests follow the looks with it).
    explicit StopCheck(const std::atomic<bool>* flag,
                       const std::function<void(std::size_t)>* looked = nullptr) noexcept
        : flag_(flag), looked_(looked && *looked ? looked : nullptr) {
        if (!flag_) next_ = std::numeric_limits<std::size_t>::max();
    }

    // Throws Stopped when the flag is raised; looks at the first call and then once `pos` has
    // come STOP_CHECK_BYTES past the last look. One StopCheck follows one pass forward.
    void at(std::size_t pos) {
        if (pos >= next_) look(pos);
    }

    // Throws Stopped when the flag is raised.
    void now() const {
        if (flag_ && flag_->load(std::memory_order_relaxed)) throw Stopped();
    }

private:
    void look(std::size_t pos) {
        next_ = pos + STOP_CHECK_BYTES;
        if (looked_) (*looked_)(pos);
        now();
    }

    const std::atomic<bool>* flag_;
    const std::function<void(std::size_t)>* looked_;
    std::size_t next_ = 0;
};

}  // namespace adif::detail
