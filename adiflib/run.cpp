// The conversion run: one pass over the records of an input text under a profile.
//
// The run is a pipeline: the records are read into batches of field views (run/read_records),
// each record goes through the stages of run/record_stages (normalisation, the profile, the
// value fixes and check when asked for, the CALL and QSO_DATE warning, the output text) and is
// written into the body's blocks
// (run/write_body). This file strings them together and keeps the run's own rules: the
// messages, the progress, the failures of one record, the stop flag and the report.
#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <span>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/profiles_internal.h"
#include "adiflib/detail/run_internal.h"
#include "adiflib/run/held_sinks.h"
#include "adiflib/run/read_records.h"
#include "adiflib/run/record_fields.h"
#include "adiflib/run/record_stages.h"
#include "adiflib/run/run_context.h"
#include "adiflib/run/write_body.h"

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

// Runs the stages on one record. A failure there is the record's own: counted, logged and the
// record left out of the body. Running out of memory, or being stopped, ends the run.
bool take_record(run::RecordStages& stages, run::RecordFields& rec, std::uint64_t& errors,
                 const run::RunContext& context) {
    try {
        stages(rec);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Stopped&) {
        throw;
    } catch (const std::exception& e) {
        ++errors;
        context.log(LOG_ERROR, run::numbered("Errore record ", rec.number()) + ": " + e.what());
    } catch (...) {
        ++errors;
        context.log(LOG_ERROR,
                    run::numbered("Errore record ", rec.number()) + ": errore sconosciuto");
    }
    return false;
}

// The input's declarations of the user-defined fields that the output keeps: the first of each
// name, unless the profile drops the name. A declaration whose value could not stand in a
// header line (it holds '<', '>' or a line break) is left out: written, it could end the
// output's header early.
std::vector<UserDefinedField> kept_user_fields(std::string_view input_header,
                                               const detail::RoleTable& roles) {
    std::vector<UserDefinedField> kept;
    std::vector<std::string> names;
    for (UserDefinedField& f : parse_userdefs(input_header)) {
        std::string name = to_upper(f.name);
        const detail::Role role = roles.role(name);
        if (role == detail::Role::drop_by_name || role == detail::Role::drop_by_prefix) continue;
        if (!fits_header_line(f.value)) continue;
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(std::move(name));
        kept.push_back(std::move(f));
    }
    return kept;
}

}  // namespace

ConversionResult detail::convert(std::string input_text, const ConversionOptions& options,
                                 const ProgressSink& progress_cb, const LogSink& log_cb,
                                 std::string body_buffer, const RunTuning& tuning) {
    return convert_view(input_text, options, progress_cb, log_cb, std::move(body_buffer), tuning);
}

ConversionResult detail::convert_view(std::string_view whole, const ConversionOptions& options,
                                      const ProgressSink& progress_cb, const LogSink& log_cb,
                                      std::string body_buffer, const RunTuning& tuning) {
    // The output is about the size of the input; a margin reserved once keeps the body from
    // being copied as it grows. Untouched capacity costs no memory.
    run::StringSink sink(std::move(body_buffer), whole.size() + whole.size() / 4 + 4096);
    RunOutput out = convert_into(whole, options, progress_cb, log_cb, sink, tuning);
    return ConversionResult{std::move(out.header), sink.take(), std::move(out.report)};
}

namespace {

// A record holding this much text waits for the whole text before it is worked on, while the
// log is held.
constexpr std::size_t LONG_RECORD_BYTES = std::size_t{64} << 10;

std::size_t record_bytes(const run::RecordFields& rec) noexcept {
    std::size_t bytes = 0;
    for (const run::FieldView& f : rec) bytes += f.name.size() + f.value.size();
    return bytes;
}

// Where the records start: just past the header, or past the byte-order marks when there is no
// header. Over a text still arriving, waits until that is certain: the first part that holds
// the header's end tells it; without one, the whole text does.
std::size_t body_start(const ArrivingText* arriving, ArrivingText::View& arrived) {
    for (;;) {
        const std::string_view text = strip_bom(arrived.text);
        const std::size_t header_len = detail::header_length(text);
        if (arrived.complete || header_len > 0)
            return arrived.text.size() - text.size() + header_len;
        do {
            arrived = arriving->wait_beyond(arrived.text.size());
        } while (!arrived.complete);
    }
}

}  // namespace

RunOutput detail::convert_into(std::string_view whole, const ConversionOptions& options,
                               const ProgressSink& progress_cb, const LogSink& log_cb,
                               OutputSink& sink, const RunTuning& tuning) {
    return convert_into(nullptr, whole, options, progress_cb, log_cb, sink, tuning);
}

RunOutput detail::convert_into(ArrivingText& arriving, const ConversionOptions& options,
                               const ProgressSink& progress_cb, const LogSink& log_cb,
                               OutputSink& sink, const RunTuning& tuning) {
    return convert_into(&arriving, {}, options, progress_cb, log_cb, sink, tuning);
}

RunOutput detail::convert_into(ArrivingText* arriving, std::string_view given,
                               const ConversionOptions& options, const ProgressSink& progress_cb,
                               const LogSink& log_cb, OutputSink& sink, const RunTuning& tuning) {
    const ProfileRow* profile = find_profile(options.profile);
    if (!profile) throw ConversionError(std::string(INVALID_PROFILE_MESSAGE));
    const OutputText output = options.output_text;

    ArrivingText::View arrived = arriving ? arriving->now() : ArrivingText::View{given, true};
    const std::size_t body_begin = body_start(arriving, arrived);
    // The fixes may vote on the whole body's dates: they wait for the whole text.
    while (!arrived.complete && options.fix_values)
        arrived = arriving->wait_beyond(arrived.text.size());
    const std::string_view whole = arrived.text;
    const std::string_view text = strip_bom(whole);
    const std::size_t header_len = body_begin - (whole.size() - text.size());
    // The count of records opens the log and measures the progress: over a text still
    // arriving, both are held until the whole text is there to count.
    run::HeldSinks sinks(progress_cb, log_cb, !arrived.complete);
    const run::RunContext context{options, *profile, text.substr(0, header_len), sinks.log_sink(),
                                  whole.substr(body_begin)};
    const RoleTable roles = options.keep_all
                                ? RoleTable({}, {})
                                : RoleTable(profile->drop_fields, profile->drop_prefixes);

    // The records are read by the same scanner the public record source uses, into views
    // instead of copies. A large body, or one still arriving, is read on a second thread while
    // this one counts the record ends and then writes; everything the caller sees (the sinks, their
    // order, the result) happens here, on the calling thread, exactly as without that thread.
    detail::DamageWatch damage;
    run::ReadingWatch watching{&damage, options.damage_seen, std::nullopt};
    run::ReadingWatch* const watch = options.watch_damage ? &watching : nullptr;
    run::BatchSource batches =
        arriving ? run::BatchSource(*arriving, arrived, body_begin, roles,
                                    tuning.threaded_from_bytes, tuning.records_per_batch, watch)
                 : run::BatchSource(whole, body_begin, roles, tuning.threaded_from_bytes,
                                    tuning.records_per_batch, watch);

    // Counted only for what uses it: the first log line and the progress.
    sinks.begin(sinks.wanted() && !sinks.holding() ? count_eor_fast(whole) : 0);
    // Once the whole text has arrived, its count lets the held lines go: looked at before each
    // record. A long record, which may take a while to work on (a value transliterated piece by
    // piece), waits for the whole text first, so that the lines held go before it.
    auto release_when_whole = [&](const run::RecordFields* rec) {
        if (!sinks.holding()) return;
        if (rec && !arriving->whole() && record_bytes(*rec) >= LONG_RECORD_BYTES)
            while (!arriving->wait_beyond(arriving->now().text.size()).complete) {
            }
        if (arriving->whole()) sinks.release(count_eor_fast(arriving->now().text));
    };
    if (options.repair) {
        const std::string effect = repair_effect(*options.repair);
        context.log(LOG_INFO,
                    "Riparazione del testo: " +
                        (effect.empty() ? std::string("nessuna modifica necessaria") : effect));
    }
    if (output != OutputText::utf8_chars)
        context.log(LOG_INFO, "Testo in uscita: " + std::string(output_text_label(output)));

    std::string adif_ver;
    if (options.adif_ver_forced && !options.adif_ver_forced->empty()) {
        adif_ver = *options.adif_ver_forced;
    } else if (auto found = extract_adif_ver_from_header(context.input_header)) {
        adif_ver = std::move(*found);
    } else {
        adif_ver = std::string(profile->default_adif_ver);
    }
    std::string header = make_header(adif_ver, options.program_id, options.program_version, output,
                                     kept_user_fields(context.input_header, roles));
    sink.start(header);

    run::RecordWorkspace workspace(roles);
    run::RecordStages stages(context);
    run::BodyWriter write(sink);
    std::uint64_t processed = 0;
    std::uint64_t errors = 0;
    while (!batches.exhausted()) {
        if (options.stop && options.stop->load(std::memory_order_relaxed)) throw Stopped();
        run::Batch& batch = batches.next();
        std::size_t begin = 0;
        for (const run::RecordEnd& r : batch.records) {
            run::RecordFields rec(++processed,
                                  std::span(batch.fields.data() + begin, r.end - begin), r.roles,
                                  workspace);
            begin = r.end;
            release_when_whole(&rec);
            // Written outside the record's guard: a sink that fails ends the run.
            if (take_record(stages, rec, errors, context)) write(rec);

            sinks.record_done(processed);
            if (processed % 500 == 0)
                context.log(LOG_INFO, run::numbered("Elaborati ", processed) + " record...");
        }
        if (batch.error) std::rethrow_exception(batch.error);
    }
    write.finish();
    batches.close();
    // The reading reached the end: the text is whole.
    release_when_whole(nullptr);

    ConversionReport report;
    report.profile = std::string(profile->name);
    report.keep_all = options.keep_all;
    report.adif_ver = std::move(adif_ver);
    report.records_processed = processed;
    report.errors = errors;
    if (options.repair || output != OutputText::utf8_chars) {
        RepairReport& repairs = report.repairs.emplace();
        repairs.repaired = options.repair.has_value();
        if (options.repair) repairs.input = *options.repair;
        repairs.output_text = output;
    }
    stages.finish(report);
    sinks.end();
    return RunOutput{std::move(header), std::move(report), std::move(watching.diagnosis)};
}

ConversionResult detail::convert(std::string input_text, std::string_view profile, bool keep_all,
                                 const std::optional<std::string>& adif_ver_forced,
                                 std::string_view program_id, std::string_view program_version,
                                 const ProgressSink& progress_cb, const LogSink& log_cb,
                                 std::string body_buffer, const RunTuning& tuning) {
    ConversionOptions options;
    options.profile = std::string(profile);
    options.keep_all = keep_all;
    options.adif_ver_forced = adif_ver_forced;
    options.program_id = std::string(program_id);
    options.program_version = std::string(program_version);
    return convert(std::move(input_text), options, progress_cb, log_cb, std::move(body_buffer),
                   tuning);
}

ConversionResult convert_stream(std::string input_text, std::string_view profile, bool keep_all,
                                const std::optional<std::string>& adif_ver_forced,
                                std::string_view program_id, std::string_view program_version,
                                const ProgressSink& progress_cb, const LogSink& log_cb,
                                std::string body_buffer) {
    return detail::convert(std::move(input_text), profile, keep_all, adif_ver_forced, program_id,
                           program_version, progress_cb, log_cb, std::move(body_buffer),
                           detail::RunTuning{});
}

ConversionResult convert_stream(std::string input_text, const ConversionOptions& options,
                                const ProgressSink& progress_cb, const LogSink& log_cb,
                                std::string body_buffer) {
    return detail::convert(std::move(input_text), options, progress_cb, log_cb,
                           std::move(body_buffer), detail::RunTuning{});
}

ConversionResult convert_stream_view(std::string_view input_text, const ConversionOptions& options,
                                     const ProgressSink& progress_cb, const LogSink& log_cb,
                                     std::string body_buffer) {
    return detail::convert_view(input_text, options, progress_cb, log_cb, std::move(body_buffer),
                                detail::RunTuning{});
}

RunOutput convert_into(std::string_view input_text, const ConversionOptions& options,
                       const ProgressSink& progress_cb, const LogSink& log_cb, OutputSink& output) {
    return detail::convert_into(input_text, options, progress_cb, log_cb, output,
                                detail::RunTuning{});
}

RunOutput convert_into(ArrivingText& input_text, const ConversionOptions& options,
                       const ProgressSink& progress_cb, const LogSink& log_cb, OutputSink& output) {
    return detail::convert_into(input_text, options, progress_cb, log_cb, output,
                                detail::RunTuning{});
}

}  // namespace adif
