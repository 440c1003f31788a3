// The run's log and progress, held back until the count of records is known.
#include "adiflib/run/held_sinks.h"

#include "adiflib/run/run_context.h"

namespace adif::run {

HeldSinks::HeldSinks(const ProgressSink& progress, const LogSink& log, bool hold)
    : progress_(progress), log_(log), holding_(hold && wanted()) {
    if (holding_ && log_)
        held_log_ = LogSink::LevelForm([this](LogLevel level, std::string_view message) {
            if (holding_)
                held_.push_back({true, std::string(level), std::string(message), 0});
            else
                _call_log(log_, level, message);
        });
}

void HeldSinks::begin(std::uint64_t total) {
    if (holding_) return;
    total_ = total;
    open_log();
}

void HeldSinks::open_log() const {
    _call_log(log_, LOG_INFO, numbered("Totale record stimati (conteggio <EOR>): ", total_));
}

void HeldSinks::record_done(std::uint64_t processed) {
    if (!holding_) {
        report(processed);
        return;
    }
    if (!progress_) return;
    if (held_.empty() || held_.back().is_log)
        held_.push_back({false, {}, {}, processed});
    else
        held_.back().processed = processed;
}

void HeldSinks::report(std::uint64_t processed) {
    if (total_ == 0 || !progress_) return;
    const auto percent = static_cast<std::int64_t>(processed * 100 / total_);
    if (percent != last_percent_) {
        last_percent_ = percent;
        progress_(percent);
    }
}

void HeldSinks::release(std::uint64_t total) {
    if (!holding_) return;
    holding_ = false;
    total_ = total;
    open_log();
    // Taken out first: a progress sink that throws ends the run here, as it would have at the
    // record it was called for.
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (const Held& h : held) {
        if (h.is_log) {
            _call_log(log_, h.level, h.message);
            continue;
        }
        for (std::uint64_t p = reported_ + 1; p <= h.processed; ++p) report(p);
        reported_ = h.processed;
    }
}

void HeldSinks::end() const {
    if (progress_) progress_(100);
}

}  // namespace adif::run
