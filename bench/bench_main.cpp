// trevanix-bench: throughput of the conversion core on a realistic ~40 MB log and on
// hostile inputs of the same size. Every case reports bytes of input per second. After the
// runs a summary compares each hostile case with the same operation on the realistic log
// (target: at most 3x slower), shows convert_stream against its 300 MB/s target, the
// conversion with its JSON report against the conversion alone on a log that drops a million
// distinct names (target: at most 2x the time), the repaired run on a 100,000-record log
// against the default run (target: at most 1.5x), ISO-8859-1 output of a log of non-Latin
// stations against its UTF-8 output, and of single runs of millions of characters outside
// ISO-8859-1 against that log (targets: at most 3x), and the check of values against the ADIF
// tables (at most 1.3x the default run's time with it) and its fixes (1.4x).
//
// Standard Google Benchmark flags apply, e.g. --benchmark_filter=convert_stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "inputs.h"

namespace {

using bench::Input;

enum class Op {
    decode_text,
    count_eor_fast,
    read_records,
    guess_profile,
    header_lookup,
    convert_log4om,
    convert_hrd,
    convert_generic,
    convert_keep_all,
    convert_generic_report_json,
    // The opt-in reading of other programs' text, and the output texts.
    default_run,   // decode_text, then convert_stream: what a front-end does by default
    repaired_run,  // repair_text, then convert_stream with its summary
    repair_text,
    diagnose_text,
    convert_utf8_bytes,
    convert_latin1,
    // The opt-in check of values against the ADIF tables and its fixes, on records already
    // read: the time a run spends on them besides its own.
    value_check,      // ValueChecker::check on every record
    value_fix_check,  // check; fix() where the check says fixable, and check again then
    value_fix_every,  // fix() on every record, then check on the result
};

std::string op_name(Op op) {
    switch (op) {
        case Op::decode_text:
            return "decode_text";
        case Op::count_eor_fast:
            return "count_eor_fast";
        case Op::read_records:
            return "read_records";
        case Op::guess_profile:
            return "guess_profile_from_text";
        case Op::header_lookup:
            return "extract_header_value";
        case Op::convert_log4om:
            return "convert_stream/log4om";
        case Op::convert_hrd:
            return "convert_stream/hrd";
        case Op::convert_generic:
            return "convert_stream/generic";
        case Op::convert_keep_all:
            return "convert_stream/keep_all";
        case Op::convert_generic_report_json:
            return "convert_stream+report_json/generic";
        case Op::default_run:
            return "decode_text+convert_stream";
        case Op::repaired_run:
            return "repair_text+convert_stream";
        case Op::repair_text:
            return "repair_text";
        case Op::diagnose_text:
            return "diagnose_text";
        case Op::convert_utf8_bytes:
            return "convert_stream/utf8_bytes";
        case Op::convert_latin1:
            return "convert_stream/latin1";
        case Op::value_check:
            return "ValueChecker::check";
        case Op::value_fix_check:
            return "ValueChecker::check+fix";
        case Op::value_fix_every:
            return "ValueChecker::fix_every_record+check";
    }
    return "?";
}

bool is_convert(Op op) {
    return op == Op::convert_log4om || op == Op::convert_hrd || op == Op::convert_generic ||
           op == Op::convert_keep_all;
}

struct Case {
    Op op;
    Input input;
    // The case this one is measured against: the same operation on another input, another
    // operation on the same input, or both; none for the realistic cases themselves.
    std::optional<Input> baseline;
    std::optional<Op> baseline_op = std::nullopt;
    double target = 3.0;  // at most this many times the baseline's time per byte; 0: none
    // The case is a stage a run adds to its baseline: the target bounds the baseline's time
    // plus this case's, against the baseline's alone.
    bool added = false;
};

std::string case_name(Op op, Input input) {
    return op_name(op) + "/" + std::string(bench::input_name(input));
}

// Hands `text` to a function that takes its argument by value: the copy is made outside
// the timed region, and so is freeing what the function returned.
template <class F>
void run_by_value(benchmark::State& state, const std::string& text, F&& f) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = text;
        state.ResumeTiming();
        auto result = f(std::move(copy));
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        { auto discard = std::move(result); }
        state.ResumeTiming();
    }
}

// The records of `text` as a run hands them to the check: names and values as views, values
// trimmed, dates and times reduced to their digits, one record after the other.
struct RecordViews {
    std::vector<adif::Record> records;
    std::vector<adif::FieldRef> fields;
    std::vector<std::size_t> ends;
};

const RecordViews& record_views(const std::shared_ptr<const std::string>& text) {
    static std::map<const std::string*, RecordViews> cache;
    RecordViews& v = cache[text.get()];
    if (!v.records.empty()) return v;
    adif::AdiSplit split = adif::iter_adi_records(text);
    while (auto rec = split.records.next()) v.records.push_back(adif::normalize_common(*rec));
    for (const adif::Record& rec : v.records) {
        for (const adif::Field& f : rec) v.fields.push_back({f.name, f.value});
        v.ends.push_back(v.fields.size());
    }
    return v;
}

// Checks every record. With fixes, either as a run would: fix() only where the check says
// fixable, then the record checked again with the fixes applied; or fix() on every record
// first, the cost when every record has something to rewrite.
enum class FixFlow { none, where_fixable, every_record };

void run_value_check(benchmark::State& state, const RecordViews& v, FixFlow flow) {
    const adif::ValueChecker checker;
    std::vector<adif::ValueFinding> findings;
    std::vector<adif::FieldRef> fixed;
    const auto apply = [&](std::span<const adif::FieldRef> rec, const adif::RecordFix& f) {
        fixed.assign(rec.begin(), rec.end());
        for (const adif::ValueFix& x : f.fixes) {
            if (x.index == adif::ValueFix::NEW_FIELD) {
                fixed.push_back({x.field, x.to});
            } else {
                fixed[x.index].value = x.to;
            }
        }
        return std::span<const adif::FieldRef>(fixed);
    };
    for (auto _ : state) {
        std::uint64_t errors = 0, rewrites = 0;
        std::size_t begin = 0;
        for (std::size_t r = 0; r < v.ends.size(); ++r) {
            std::span<const adif::FieldRef> rec(v.fields.data() + begin, v.ends[r] - begin);
            begin = v.ends[r];
            findings.clear();
            if (flow == FixFlow::every_record) {
                const adif::RecordFix f = checker.fix(rec, adif::DateOrder::unknown);
                rewrites += f.fixes.size();
                if (!f.fixes.empty()) rec = apply(rec, f);
            }
            adif::RecordCheck c = checker.check(rec, r + 1, findings);
            if (flow == FixFlow::where_fixable && c.fixable) {
                const adif::RecordFix f = checker.fix(rec, adif::DateOrder::unknown);
                rewrites += f.fixes.size();
                if (!f.fixes.empty()) {
                    findings.clear();
                    c = checker.check(apply(rec, f), r + 1, findings);
                }
            }
            errors += c.errors;
        }
        benchmark::DoNotOptimize(errors);
        benchmark::DoNotOptimize(rewrites);
    }
}

void run_case(benchmark::State& state, Op op, Input input) {
    const std::shared_ptr<const std::string> shared = bench::input_text(input);
    const std::string& text = *shared;
    switch (op) {
        case Op::decode_text:
            run_by_value(state, text,
                         [](std::string s) { return adif::decode_text(std::move(s)); });
            break;
        case Op::count_eor_fast:
            for (auto _ : state) benchmark::DoNotOptimize(adif::count_eor_fast(text));
            break;
        case Op::read_records:
            for (auto _ : state) {
                adif::AdiSplit split = adif::iter_adi_records(shared);
                adif::Record rec;
                std::size_t fields = 0;
                while (split.records.next(rec)) fields += rec.size();
                benchmark::DoNotOptimize(fields);
            }
            break;
        case Op::guess_profile:
            for (auto _ : state) benchmark::DoNotOptimize(adif::guess_profile_from_text(text));
            break;
        case Op::header_lookup: {
            // On the realistic log, a name that is nowhere: the lookup reads it all.
            const std::string_view name = input == Input::realistic ? "NO_SUCH_FIELD" : "ADIF_VER";
            for (auto _ : state) benchmark::DoNotOptimize(adif::extract_header_value(text, name));
            break;
        }
        case Op::convert_log4om:
        case Op::convert_hrd:
        case Op::convert_generic:
        case Op::convert_keep_all: {
            const std::string_view profile = op == Op::convert_log4om ? "log4om"
                                             : op == Op::convert_hrd  ? "hrd"
                                                                      : "generic";
            const bool keep_all = op == Op::convert_keep_all;
            run_by_value(state, text, [&](std::string s) {
                return adif::convert_stream(std::move(s), profile, keep_all, std::nullopt,
                                            adif::APP_NAME, adif::APP_VERSION);
            });
            break;
        }
        case Op::convert_generic_report_json:
            // What trevanix-cli --report-json does after reading: convert, then build the file.
            run_by_value(state, text, [&](std::string s) {
                adif::ConversionResult r =
                    adif::convert_stream(std::move(s), "generic", false, std::nullopt,
                                         adif::APP_NAME, adif::APP_VERSION);
                std::string json = adif::report_json(r.report);
                return std::make_pair(std::move(r), std::move(json));
            });
            break;
        case Op::default_run:
            run_by_value(state, text, [](std::string s) {
                return adif::convert_stream(adif::decode_text(std::move(s)), "generic", false,
                                            std::nullopt, adif::APP_NAME, adif::APP_VERSION);
            });
            break;
        case Op::repaired_run:
            run_by_value(state, text, [](std::string s) {
                adif::RepairResult repaired = adif::repair_text(std::move(s));
                adif::ConversionOptions options;
                options.profile = "generic";
                options.repair = std::move(repaired.summary);
                return adif::convert_stream(std::move(repaired.text), options);
            });
            break;
        case Op::repair_text:
            run_by_value(state, text,
                         [](std::string s) { return adif::repair_text(std::move(s)); });
            break;
        case Op::diagnose_text:
            for (auto _ : state) benchmark::DoNotOptimize(adif::diagnose_text(text));
            break;
        case Op::convert_utf8_bytes:
        case Op::convert_latin1: {
            adif::ConversionOptions options;
            options.profile = "generic";
            options.output_text =
                op == Op::convert_latin1 ? adif::OutputText::latin1 : adif::OutputText::utf8_bytes;
            run_by_value(state, text, [&](std::string s) {
                return adif::convert_stream(std::move(s), options);
            });
            break;
        }
        case Op::value_check:
            run_value_check(state, record_views(shared), FixFlow::none);
            break;
        case Op::value_fix_check:
            run_value_check(state, record_views(shared), FixFlow::where_fixable);
            break;
        case Op::value_fix_every:
            run_value_check(state, record_views(shared), FixFlow::every_record);
            break;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

std::vector<Case> cases() {
    const Input R = Input::realistic;
    std::vector<Case> c;
    // Grouped by input: inputs are built on first use and only the last one is kept.
    for (Op op : {Op::decode_text, Op::count_eor_fast, Op::read_records, Op::guess_profile,
                  Op::header_lookup, Op::convert_log4om, Op::convert_hrd, Op::convert_generic,
                  Op::convert_keep_all})
        c.push_back({op, R, std::nullopt});
    c.push_back({Op::decode_text, Input::realistic_some_invalid, std::nullopt});
    c.push_back({Op::read_records, Input::realistic_record_per_line, R});
    c.push_back({Op::convert_generic, Input::realistic_record_per_line, R});

    c.push_back({Op::read_records, Input::whole_header, R});
    c.push_back({Op::convert_generic, Input::whole_header, R});
    c.push_back({Op::read_records, Input::huge_length, R});
    c.push_back({Op::convert_generic, Input::huge_length, R});
    for (Op op : {Op::read_records, Op::convert_log4om, Op::convert_hrd, Op::convert_generic,
                  Op::convert_keep_all})
        c.push_back({op, Input::many_fields, R});
    for (Op op : {Op::decode_text, Op::guess_profile, Op::read_records, Op::convert_generic})
        c.push_back({op, Input::mostly_non_ascii, R});
    for (Op op : {Op::count_eor_fast, Op::read_records, Op::guess_profile, Op::convert_generic})
        c.push_back({op, Input::lt_without_gt, R});
    for (Op op : {Op::read_records, Op::convert_generic})
        c.push_back({op, Input::lt_then_one_gt, R});
    for (Op op : {Op::count_eor_fast, Op::read_records, Op::convert_generic})
        c.push_back({op, Input::eor_only, R});
    c.push_back({Op::header_lookup, Input::adif_ver_candidates, R});
    c.push_back({Op::header_lookup, Input::adif_ver_bad_candidates, R});
    c.push_back({Op::convert_generic, Input::adif_ver_bad_candidates, R});
    // Text full of bad bytes is measured against realistic text holding some.
    c.push_back({Op::decode_text, Input::ill_formed_utf8, Input::realistic_some_invalid});
    c.push_back({Op::guess_profile, Input::ill_formed_utf8, R});
    // The JSON report of a million dropped names, against the same conversion without it.
    c.push_back({Op::convert_generic, Input::distinct_dropped_names, std::nullopt});
    c.push_back({Op::convert_generic_report_json, Input::distinct_dropped_names,
                 Input::distinct_dropped_names, Op::convert_generic, 2.0});

    // The opt-in repair: on a realistic log that needs none it must stay within 1.5x of the
    // default run. Inputs hostile in shape only are measured against the same operation on
    // that log; inputs that do need repairing (every value decoded or re-read, the whole text
    // rebuilt) are shown without a target, as they have no fast path to compare with.
    const Input L = Input::realistic_100k;
    c.push_back({Op::default_run, L, std::nullopt});
    c.push_back({Op::repaired_run, L, std::nullopt, Op::default_run, 1.5});
    c.push_back({Op::repair_text, L, std::nullopt});
    c.push_back({Op::diagnose_text, L, std::nullopt});
    c.push_back({Op::convert_utf8_bytes, L, std::nullopt, Op::default_run, 1.5});
    c.push_back({Op::convert_latin1, L, std::nullopt, Op::default_run, 1.5});
    // The check of values and its fixes, added to the default run of the same log.
    c.push_back({Op::value_check, L, std::nullopt, Op::default_run, 1.3, true});
    c.push_back({Op::value_fix_check, L, std::nullopt, Op::default_run, 1.4, true});
    c.push_back({Op::value_fix_every, L, std::nullopt, Op::default_run, 0.0, true});
    for (Op op : {Op::repair_text, Op::repaired_run})
        c.push_back({op, Input::latin1_realistic, std::nullopt});
    c.push_back({Op::repair_text, Input::realistic_some_invalid, std::nullopt});
    for (Op op : {Op::repair_text, Op::diagnose_text, Op::repaired_run})
        c.push_back({op, Input::tiny_byte_lengths, std::nullopt});
    c.push_back({Op::repair_text, Input::ill_formed_utf8, std::nullopt});
    c.push_back({Op::diagnose_text, Input::ill_formed_utf8, L});
    for (Op op : {Op::repair_text, Op::convert_latin1})
        c.push_back({op, Input::mostly_non_ascii, L});
    for (Input in : {Input::huge_length, Input::many_fields, Input::lt_without_gt, Input::eor_only,
                     Input::whole_header})
        c.push_back({Op::repair_text, in, L});

    // ISO-8859-1 output of text that is mostly outside it: a log of non-Latin stations against
    // its own UTF-8 output, and single runs of millions of characters against that log.
    const Input N = Input::realistic_non_latin;
    c.push_back({Op::convert_generic, N, std::nullopt});
    c.push_back({Op::convert_latin1, N, std::nullopt, Op::convert_generic, 3.0});
    for (Input in : {Input::han_run, Input::replacement_run})
        c.push_back({Op::convert_latin1, in, N, std::nullopt, 3.0});
    return c;
}

// Prints the usual console output and keeps each case's throughput for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            std::string name = run.benchmark_name();
            if (const auto at = name.rfind("/real_time"); at != std::string::npos) name.erase(at);
            rate_[name] = it->second.value;
        }
    }

    void print_summary(const std::vector<Case>& all) const {
        std::printf("\nSummary (MB = 10^6 bytes, wall time; noisy when the machine is busy)\n");
        std::printf("%-62s %9s  %s\n", "case", "MB/s", "target");
        for (const Case& c : all) {
            const std::string name = case_name(c.op, c.input);
            const auto it = rate_.find(name);
            if (it == rate_.end()) continue;
            const double mbs = it->second / 1e6;
            std::string verdict;
            if (c.baseline || c.baseline_op) {
                const Op base_op = c.baseline_op.value_or(c.op);
                const Input base_input = c.baseline.value_or(c.input);
                const auto base = rate_.find(case_name(base_op, base_input));
                if (base != rate_.end() && it->second > 0) {
                    const double slower =
                        c.added ? 1.0 + base->second / it->second : base->second / it->second;
                    const std::string against = c.baseline_op
                                                    ? op_name(base_op)
                                                    : std::string(bench::input_name(base_input));
                    char buf[160];
                    if (c.target > 0) {
                        std::snprintf(buf, sizeof buf,
                                      "%.2fx the time of %s per byte%s: %s (<= %gx)", slower,
                                      against.c_str(), c.added ? " with it" : "",
                                      slower <= c.target ? "ok" : "MISSED", c.target);
                    } else {
                        std::snprintf(buf, sizeof buf, "%.2fx the time of %s per byte%s", slower,
                                      against.c_str(), c.added ? " with it" : "");
                    }
                    verdict = buf;
                }
            } else if (is_convert(c.op) && c.input == Input::realistic) {
                verdict = mbs >= 300.0 ? "ok (>= 300 MB/s)" : "MISSED (>= 300 MB/s)";
            }
            std::printf("%-62s %9.1f  %s\n", name.c_str(), mbs, verdict.c_str());
        }
    }

private:
    std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::vector<Case> all = cases();
    for (const Case& c : all) {
        benchmark::RegisterBenchmark(
            case_name(c.op, c.input).c_str(),
            [c](benchmark::State& state) { run_case(state, c.op, c.input); })
            ->Unit(benchmark::kMillisecond)
            // Wall time: a large conversion reads its records on a second thread, whose work
            // the calling thread's CPU time would leave out.
            ->UseRealTime();
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(all);
    benchmark::Shutdown();
    return 0;
}
