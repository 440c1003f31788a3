// The run's log and progress, held back while the run converts a text that has not arrived
// whole: the first log line counts the whole text's record ends, and the progress is a share
// of that count. Once the count is known, what was held is delivered in the order it came,
// and the rest goes straight through. The sinks see the same calls, in the same order and on
// the same thread, as in a run over the whole text given at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"

namespace adif::run {

class HeldSinks {
public:
    // `hold`: the count of records is not known yet; release() gives it.
    HeldSinks(const ProgressSink& progress, const LogSink& log, bool hold);
    HeldSinks(const HeldSinks&) = delete;
    HeldSinks& operator=(const HeldSinks&) = delete;

    // Whether the run reports at all: a log or a progress sink is given.
    bool wanted() const noexcept { return static_cast<bool>(log_) || static_cast<bool>(progress_); }
    bool holding() const noexcept { return holding_; }

    // The sink the run's log lines go through, for the whole run.
    const LogSink& log_sink() const noexcept { return held_log_ ? held_log_ : log_; }

    // Opens the log with the count of records, unless that waits for release().
    void begin(std::uint64_t total);
    // Reports the progress after the record numbered `processed`.
    void record_done(std::uint64_t processed);
    // The count of records is known: the log opens with it, then what was held follows.
    void release(std::uint64_t total);
    // The progress sink's last 100, at the end of the run.
    void end() const;

private:
    struct Held {
        bool is_log = false;
        std::string level;            // a log line's
        std::string message;          // a log line's
        std::uint64_t processed = 0;  // a progress report's: every record up to this one
    };

    void open_log() const;
    void report(std::uint64_t processed);

    const ProgressSink& progress_;
    const LogSink& log_;
    LogSink held_log_;
    bool holding_;
    std::vector<Held> held_;
    std::uint64_t total_ = 0;
    std::uint64_t reported_ = 0;  // the records whose progress has gone out
    std::int64_t last_percent_ = -1;
};

}  // namespace adif::run
