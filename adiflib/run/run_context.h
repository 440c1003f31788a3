// What every stage of one conversion may consult: the options, the profile, the input header
// and the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "adiflib/adif.h"
#include "adiflib/detail/internal.h"

namespace adif::run {

struct RunContext {
    const ConversionOptions& options;
    const ProfileRow& profile;
    // The input's header through its "<EOH>" (its USERDEFn declarations, say); empty when the
    // input has none.
    std::string_view input_header;
    const LogSink& log_sink;
    // The input's text after its header: what a stage that looks over the whole file first
    // reads (the day order of its dates, say). Only what has arrived of a text still arriving,
    // unless the run waited for the whole (it does when fixing values).
    std::string_view body = {};

    void log(LogLevel level, std::string_view message) const noexcept {
        _call_log(log_sink, level, message);
    }
};

// `text` followed by the decimal digits of `number`: the start of most of the run's messages.
inline std::string numbered(std::string_view text, std::uint64_t number) {
    std::string m(text);
    detail::append_decimal(m, number);
    return m;
}

}  // namespace adif::run
