// The conversion run: one pass over the records of an input text under a profile.
#include <unordered_map>

#include "adiflib/internal.h"
#include "adiflib/profiles_internal.h"

namespace adif {

void _call_log(const LogSink& sink, LogLevel level, std::string_view message) noexcept {
    if (sink.level_form_) {
        try {
            sink.level_form_(level, message);
            return;
        } catch (...) {
        }
        try {
            sink.level_form_(level, message);
        } catch (...) {
        }
        return;
    }
    if (sink.line_form_) {
        try {
            std::string line;
            line.reserve(level.size() + message.size() + 3);
            line += '[';
            line += level;
            line += "] ";
            line += message;
            sink.line_form_(line);
        } catch (...) {
        }
    }
}

namespace {

// Counts per name, in the order each name was first counted.
class Counter {
public:
    void add(std::string&& name) {
        auto [it, inserted] = index_.try_emplace(name, counts_.size());
        if (inserted)
            counts_.emplace_back(std::move(name), 1);
        else
            ++counts_[it->second].second;
    }
    CountMap take() { return std::move(counts_); }

private:
    std::unordered_map<std::string, std::size_t> index_;
    CountMap counts_;
};

std::string message(std::string_view text, std::uint64_t number) {
    std::string m(text);
    detail::append_decimal(m, number);
    return m;
}

bool is_profile(std::string_view p) {
    return p == "hrd" || p == "log4om" || p == "generic";
}

}  // namespace

ConversionResult convert_stream(std::string input_text, std::string_view profile_name,
                                bool keep_all, const std::optional<std::string>& adif_ver_forced,
                                std::string_view program_id, std::string_view program_version,
                                const ProgressSink& progress_cb, const LogSink& log_cb,
                                std::string body_buffer) {
    const std::string profile = normalize_profile_name(profile_name);
    if (!is_profile(profile)) throw ConversionError(std::string(INVALID_PROFILE_MESSAGE));

    const std::uint64_t total = count_eor_fast(input_text);
    _call_log(log_cb, LOG_INFO, message("Totale record stimati (conteggio <EOR>): ", total));

    const std::size_t input_size = input_text.size();
    AdiSplit split = iter_adi_records(std::move(input_text));

    std::string adif_ver;
    if (adif_ver_forced && !adif_ver_forced->empty()) {
        adif_ver = *adif_ver_forced;
    } else if (auto found = extract_adif_ver_from_header(split.header)) {
        adif_ver = std::move(*found);
    } else {
        adif_ver = default_adif_ver_for_profile(profile);
    }
    std::string header = make_header(adif_ver, program_id, program_version);

    static const detail::DropSet log4om_fields(PROFILE_LOG4OM_DROP_FIELDS, false);
    static const detail::DropSet hrd_fields(PROFILE_HRD_DROP_FIELDS, false);
    static const detail::DropSet generic_fields(PROFILE_GENERIC_DROP_FIELDS, false);
    static const detail::DropSet generic_prefixes(PROFILE_GENERIC_DROP_PREFIXES, true);
    const detail::DropSet* field_set = profile == "hrd"      ? &hrd_fields
                                       : profile == "log4om" ? &log4om_fields
                                                             : &generic_fields;
    const detail::DropSet* prefix_set = profile == "generic" ? &generic_prefixes : nullptr;

    // The output is about the size of the input; reserving a margin once keeps the body from
    // being copied as it grows. Untouched capacity costs no memory.
    std::string body = std::move(body_buffer);
    body.clear();
    const std::size_t estimate = input_size + input_size / 4 + 4096;
    if (body.capacity() < estimate) body.reserve(estimate);

    std::uint64_t processed = 0;
    std::uint64_t warnings = 0;
    std::uint64_t errors = 0;
    std::int64_t last_percent = -1;
    Counter dropped_fields;
    Counter dropped_prefixes;
    const std::function<void(std::string &&)> count_field = [&](std::string&& name) {
        dropped_fields.add(std::move(name));
    };
    const std::function<void(std::string &&)> count_prefix = [&](std::string&& name) {
        dropped_prefixes.add(std::move(name));
    };

    Record rec;
    while (split.records.next(rec)) {
        ++processed;
        const std::size_t mark = body.size();
        try {
            detail::normalize_in_place(rec);
            if (keep_all) {
                detail::upper_names_in_place(rec);
            } else {
                detail::drop_in_place(rec, *field_set, count_field);
                if (prefix_set) detail::drop_in_place(rec, *prefix_set, count_prefix);
            }
            if (!rec.contains("CALL") || !rec.contains("QSO_DATE")) {
                ++warnings;
                if (warnings <= 20)
                    _call_log(log_cb, LOG_WARN,
                              message("Record ", processed) + ": manca CALL o QSO_DATE");
            }
            append_adi_lines(body, rec);
        } catch (const std::exception& e) {
            body.resize(mark);
            ++errors;
            _call_log(log_cb, LOG_ERROR, message("Errore record ", processed) + ": " + e.what());
        } catch (...) {
            body.resize(mark);
            ++errors;
            _call_log(log_cb, LOG_ERROR,
                      message("Errore record ", processed) + ": errore sconosciuto");
        }

        if (total > 0 && progress_cb) {
            const auto percent = static_cast<std::int64_t>(processed * 100 / total);
            if (percent != last_percent) {
                last_percent = percent;
                progress_cb(percent);
            }
        }
        if (processed % 500 == 0)
            _call_log(log_cb, LOG_INFO, message("Elaborati ", processed) + " record...");
    }
    if (progress_cb) progress_cb(100);

    ConversionReport report;
    report.profile = profile;
    report.keep_all = keep_all;
    report.adif_ver = std::move(adif_ver);
    report.records_processed = processed;
    report.warnings = warnings;
    report.errors = errors;
    report.dropped_fields = dropped_fields.take();
    report.dropped_prefixes = dropped_prefixes.take();
    return ConversionResult{std::move(header), std::move(body), std::move(report)};
}

}  // namespace adif
