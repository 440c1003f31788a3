// The conversion run with its tuning exposed, for tests that drive both ways of reading.
#pragma once

#include <cstddef>

#include "adiflib/adif.h"

namespace adif::detail {

struct RunTuning {
    // Bodies of at least this many bytes are read on a second thread.
    std::size_t threaded_from_bytes = std::size_t{1} << 20;
    std::size_t records_per_batch = 512;
};

// convert_stream with explicit tuning; the result does not depend on it.
ConversionResult convert(std::string input_text, std::string_view profile, bool keep_all,
                         const std::optional<std::string>& adif_ver_forced,
                         std::string_view program_id, std::string_view program_version,
                         const ProgressSink& progress_cb, const LogSink& log_cb,
                         std::string body_buffer, const RunTuning& tuning);
ConversionResult convert(std::string input_text, const ConversionOptions& options,
                         const ProgressSink& progress_cb, const LogSink& log_cb,
                         std::string body_buffer, const RunTuning& tuning);
ConversionResult convert_view(std::string_view input_text, const ConversionOptions& options,
                              const ProgressSink& progress_cb, const LogSink& log_cb,
                              std::string body_buffer, const RunTuning& tuning);

// convert_into with explicit tuning.
RunOutput convert_into(std::string_view input_text, const ConversionOptions& options,
                       const ProgressSink& progress_cb, const LogSink& log_cb, OutputSink& sink,
                       const RunTuning& tuning);
RunOutput convert_into(ArrivingText& input_text, const ConversionOptions& options,
                       const ProgressSink& progress_cb, const LogSink& log_cb, OutputSink& sink,
                       const RunTuning& tuning);
// Both: over `arriving` when given, else over `whole`.
RunOutput convert_into(ArrivingText* arriving, std::string_view whole,
                       const ConversionOptions& options, const ProgressSink& progress_cb,
                       const LogSink& log_cb, OutputSink& sink, const RunTuning& tuning);

}  // namespace adif::detail
