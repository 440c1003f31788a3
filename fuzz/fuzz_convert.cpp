// Raw bytes -> decode_text -> convert_stream, checked step by step against the reference
// reader and normaliser in reference.h, then the output re-read with the core's own reader.
// The same run written into an output sink of small blocks must give the same text, and so
// must the run begun over a text of which only a start has arrived.
//
// The first byte chooses the run: bits 0-1 the profile (3 = a name that is no profile),
// bit 2 a loose spelling of it (capitals, blanks around), bit 3 keep-all, bits 4-5 the
// forced version (none, empty, plain, blank-padded), bits 6-7 the log sink (none, level
// form, line form, level form that always throws). The rest is the file's content.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/run_internal.h"
#include "adiflib/run/write_body.h"
#include "reference.h"

namespace {

using ref::check;

constexpr std::string_view PROGRAM_ID = "TREVANIX";
constexpr std::string_view PROGRAM_VERSION = "1.1.0";

enum class LogForm { none, level, line, throwing };

struct Options {
    std::string profile;    // as passed to convert_stream
    std::string canonical;  // the profile it names, or empty for an invalid name
    bool keep_all = false;
    std::optional<std::string> forced;
    LogForm log_form = LogForm::none;
};

Options options_from(std::uint8_t b) {
    static constexpr std::string_view NAMES[] = {"log4om", "hrd", "generic", "nessuno"};
    Options o;
    const std::size_t p = b & 3u;
    o.canonical = p < 3 ? std::string(NAMES[p]) : std::string();
    o.profile = std::string(NAMES[p]);
    if (b & 4u) o.profile = " " + adif::to_upper(o.profile) + "\t";
    o.keep_all = (b & 8u) != 0;
    switch ((b >> 4) & 3u) {
        case 0:
            break;
        case 1:
            o.forced = "";
            break;
        case 2:
            o.forced = "3.1.4";
            break;
        default:
            o.forced = " 3.1.6 ";
            break;
    }
    o.log_form = static_cast<LogForm>((b >> 6) & 3u);
    return o;
}

bool same_record(const adif::Record& got, const ref::Fields& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i].name != want[i].first || got[i].value != want[i].second) return false;
    return true;
}

bool has_field(const ref::Fields& rec, std::string_view name) {
    for (const auto& f : rec)
        if (f.first == name) return true;
    return false;
}

void count_into(adif::CountMap& counts, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        bool found = false;
        for (auto& [k, v] : counts) {
            if (k == n) {
                ++v;
                found = true;
                break;
            }
        }
        if (!found) counts.emplace_back(n, 1);
    }
}

// Whether "<EOH>" stands in `s`, its letters in either case.
bool contains_eoh(std::string_view s) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
        if (s[i] == '<' && upper(s[i + 1]) == 'E' && upper(s[i + 2]) == 'O' &&
            upper(s[i + 3]) == 'H' && s[i + 4] == '>')
            return true;
    }
    return false;
}

// Reads `text` with the core's reader and requires exactly `want`, in order.
void require_records(const std::string& text, const std::vector<ref::Fields>& want,
                     std::string_view what) {
    adif::AdiSplit split = adif::iter_adi_records(text);
    adif::Record rec;
    std::size_t i = 0;
    while (split.records.next(rec)) {
        check(i < want.size(), what);
        check(same_record(rec, want[i]), what);
        ++i;
    }
    check(i == want.size(), what);
    check(!split.records.next(rec) && rec.empty(),
          "record source: a further request after the end");
    check(!split.records.next().has_value(), "record source: optional form after the end");
}

struct Expected {
    std::string adif_ver;
    std::string header;
    std::string body;
    adif::ConversionReport report;
    std::vector<ref::Fields> written;  // the records of the body that hold a field
    std::vector<std::pair<std::string, std::string>> log;
    std::vector<std::int64_t> progress;
};

Expected expect(const Options& opt, const ref::Read& input, std::uint64_t total) {
    Expected e;
    if (opt.forced && !opt.forced->empty()) {
        e.adif_ver = *opt.forced;
    } else if (auto v = ref::header_value(input.header, "ADIF_VER"); v && !ref::trim(*v).empty()) {
        e.adif_ver = std::string(ref::trim(*v));
    } else {
        e.adif_ver = opt.canonical == "hrd" ? "3.1.5" : "3.1.0";
    }
    const std::vector<std::string_view> hrd(adif::PROFILE_HRD_DROP_FIELDS.begin(),
                                            adif::PROFILE_HRD_DROP_FIELDS.end());
    const std::vector<std::string_view> log4om(adif::PROFILE_LOG4OM_DROP_FIELDS.begin(),
                                               adif::PROFILE_LOG4OM_DROP_FIELDS.end());
    const std::vector<std::string_view> generic(adif::PROFILE_GENERIC_DROP_FIELDS.begin(),
                                                adif::PROFILE_GENERIC_DROP_FIELDS.end());
    const std::vector<std::string_view> prefixes(adif::PROFILE_GENERIC_DROP_PREFIXES.begin(),
                                                 adif::PROFILE_GENERIC_DROP_PREFIXES.end());
    const auto& table = opt.canonical == "hrd" ? hrd : opt.canonical == "log4om" ? log4om : generic;
    // Whether the profile drops a field of this name.
    const auto dropped = [&](const std::string& name) {
        if (opt.keep_all) return false;
        const ref::Fields one{{name, ""}};
        if (ref::drop(one, table, false).kept.empty()) return true;
        return opt.canonical == "generic" && ref::drop(one, prefixes, true).kept.empty();
    };
    e.header = ref::write_header(e.adif_ver, PROGRAM_ID, PROGRAM_VERSION);
    // The input's user-defined field declarations, renumbered before "<EOH>": the first of
    // each name the profile keeps, whose value can stand in a header line.
    std::string declarations;
    std::vector<std::string> declared;
    for (const adif::UserDefinedField& f : adif::parse_userdefs(input.header)) {
        std::string name = adif::to_upper(f.name);
        if (dropped(name) || f.value.find_first_of("<>\r\n") != std::string::npos ||
            std::find(declared.begin(), declared.end(), name) != declared.end())
            continue;
        declared.push_back(name);
        declarations += "<USERDEF" + std::to_string(declared.size()) + ":" +
                        std::to_string(adif::code_point_count(f.value)) +
                        (f.type ? std::string(":") + f.type : std::string()) + ">" + f.value + "\n";
    }
    e.header.insert(e.header.size() - 6, declarations);  // before "<EOH>\n"
    e.log.emplace_back("INFO", "Totale record stimati (conteggio <EOR>): " + std::to_string(total));

    adif::ConversionReport& r = e.report;
    r.profile = opt.canonical;
    r.keep_all = opt.keep_all;
    r.adif_ver = e.adif_ver;

    std::int64_t last_percent = -1;
    for (const ref::Fields& in : input.records) {
        const std::uint64_t n = ++r.records_processed;
        ref::Fields out = ref::normalize(in);
        if (opt.keep_all) {
            out = ref::upper_names(out);
        } else {
            ref::Dropped d = ref::drop(out, table, false);
            count_into(r.dropped_fields, d.names);
            out = std::move(d.kept);
            if (opt.canonical == "generic") {
                ref::Dropped p = ref::drop(out, prefixes, true);
                count_into(r.dropped_prefixes, p.names);
                out = std::move(p.kept);
            }
            out = ref::upper_names(out);
        }
        if (!has_field(out, "CALL") || !has_field(out, "QSO_DATE")) {
            ++r.warnings;
            if (r.warnings <= 20)
                e.log.emplace_back("WARNING",
                                   "Record " + std::to_string(n) + ": manca CALL o QSO_DATE");
        }
        e.body += ref::write_record(out);
        if (!out.empty()) e.written.push_back(std::move(out));
        if (total > 0) {
            const auto percent = static_cast<std::int64_t>(n * 100 / total);
            if (percent != last_percent) e.progress.push_back(last_percent = percent);
        }
        if (n % 500 == 0)
            e.log.emplace_back("INFO", "Elaborati " + std::to_string(n) + " record...");
    }
    e.progress.push_back(100);
    return e;
}

// An output sink that hands out blocks of a few bytes more than asked for, and keeps the
// header and the bytes the writer says it used.
struct SmallBlocks final : adif::OutputSink {
    std::string header;
    std::string block;
    std::string body;
    int starts = 0;
    void start(std::string_view h) override {
        check(starts++ == 0 && body.empty(), "run into a sink: the header not first, or twice");
        header = h;
    }
    std::span<char> next_block(std::size_t min_size) override {
        block.assign(min_size + 5, '#');
        return block;
    }
    void block_done(std::size_t used) override {
        check(used <= block.size(), "run into a sink: more used than the block holds");
        body.append(block, 0, used);
        if (on_block) std::exchange(on_block, nullptr)();
    }
    std::function<void()> on_block;  // called once, after the first block
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Options opt = options_from(data[0]);
    const std::string text =
        adif::decode_text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    check(ref::is_valid_utf8(text), "decode_text: output is not valid UTF-8");

    // The reader, the header split and the pre-count against the reference.
    const ref::Read input = ref::read_adi(text);
    {
        adif::AdiSplit split = adif::iter_adi_records(text);
        check(split.header == input.header, "iter_adi_records: header differs from reference");
    }
    require_records(text, input.records, "reader: records differ from the reference reader");
    const std::uint64_t total = adif::count_eor_fast(text);
    check(total == ref::count_eor(text), "count_eor_fast differs from reference");

    // The run, with sinks that record everything they receive.
    std::vector<std::pair<std::string, std::string>> log;
    std::vector<std::int64_t> progress;
    adif::LogSink sink;
    switch (opt.log_form) {
        case LogForm::none:
            break;
        case LogForm::level:
            sink = [&](adif::LogLevel level, std::string_view msg) {
                log.emplace_back(std::string(level), std::string(msg));
            };
            break;
        case LogForm::line:
            sink = [&](std::string_view line) { log.emplace_back("", std::string(line)); };
            break;
        case LogForm::throwing:
            sink = [&](adif::LogLevel level, std::string_view msg) {
                log.emplace_back(std::string(level), std::string(msg));
                throw std::runtime_error("sink failure");
            };
            break;
    }
    const adif::ProgressSink progress_sink = [&](std::int64_t p) { progress.push_back(p); };

    if (opt.canonical.empty()) {
        bool thrown = false;
        try {
            adif::convert_stream(text, opt.profile, opt.keep_all, opt.forced, PROGRAM_ID,
                                 PROGRAM_VERSION, progress_sink, sink);
        } catch (const adif::ConversionError& err) {
            thrown = std::string_view(err.what()) == adif::INVALID_PROFILE_MESSAGE;
        }
        check(thrown, "convert_stream: an invalid profile must fail with its message");
        check(log.empty() && progress.empty(),
              "convert_stream: sinks called for an invalid profile");
        return 0;
    }

    const adif::ConversionResult got =
        adif::convert_stream(text, opt.profile, opt.keep_all, opt.forced, PROGRAM_ID,
                             PROGRAM_VERSION, progress_sink, sink);
    const Expected want = expect(opt, input, total);

    check(got.report.records_processed == input.records.size(),
          "records_processed differs from the number of records the reader yields");
    check(got.report.errors == 0, "a record failed");
    check(got.report == want.report, "report differs from the reference run");
    check(got.header == want.header, "header differs from the reference header");
    check(got.body == want.body, "body differs from the reference writer");
    check(progress == want.progress, "progress calls differ from the progress rule");

    // The same run with its body written into a sink of small blocks, the records read in
    // small batches: the same text, whatever the block boundaries.
    adif::ConversionOptions options;
    options.profile = opt.profile;
    options.keep_all = opt.keep_all;
    options.adif_ver_forced = opt.forced;
    options.program_id = std::string(PROGRAM_ID);
    options.program_version = std::string(PROGRAM_VERSION);
    {
        SmallBlocks blocks;
        const adif::RunOutput into =
            adif::detail::convert_into(text, options, {}, {}, blocks, {std::size_t(-1), 3});
        check(into.header == got.header && blocks.header == got.header,
              "run into a sink: header differs");
        check(blocks.body == got.body, "run into a sink: body differs");
        check(into.report == got.report, "run into a sink: report differs");
    }
    // The same run begun when only a start of the text has arrived, the rest arriving while
    // it goes on: the same text, wherever the parts end, and the same calls of the sinks,
    // which the run holds until the whole text is there to count.
    {
        const std::size_t cut = (std::size_t{data[size / 2]} * 257 + size) % (text.size() + 1);
        adif::ArrivingText arriving;
        if (cut > 0) arriving.arrived(std::string_view(text).substr(0, cut));
        SmallBlocks blocks;
        // The text is whole once the run has written a record: its log and progress are held
        // until then. A run that has no record to write yet is given the whole text shortly.
        std::promise<void> wrote;
        blocks.on_block = [&] {
            arriving.complete(text);
            wrote.set_value();
        };
        std::optional<adif::RunOutput> into;
        const std::size_t logged = log.size();
        const std::size_t reported = progress.size();
        std::thread run([&] {
            into = adif::detail::convert_into(arriving, options, progress_sink, sink, blocks,
                                              {std::size_t(-1), 3});
        });
        arriving.arrived(std::string_view(text).substr(0, (cut + text.size()) / 2));
        wrote.get_future().wait_for(std::chrono::milliseconds(1));
        arriving.complete(text);
        run.join();
        check(into && into->header == got.header && blocks.header == got.header,
              "run over an arriving text: header differs");
        check(blocks.body == got.body, "run over an arriving text: body differs");
        check(into->report == got.report, "run over an arriving text: report differs");
        check(std::equal(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end(), log.begin(),
                         log.begin() + static_cast<std::ptrdiff_t>(logged)),
              "run over an arriving text: log lines differ");
        check(
            std::equal(progress.begin() + static_cast<std::ptrdiff_t>(reported), progress.end(),
                       progress.begin(), progress.begin() + static_cast<std::ptrdiff_t>(reported)),
            "run over an arriving text: progress calls differ");
        log.resize(logged);
        progress.resize(reported);
    }

    std::vector<std::pair<std::string, std::string>> want_log;
    for (const auto& [level, msg] : want.log) {
        switch (opt.log_form) {
            case LogForm::none:
                break;
            case LogForm::level:
                want_log.emplace_back(level, msg);
                break;
            case LogForm::line:
                want_log.emplace_back("", "[" + level + "] " + msg);
                break;
            case LogForm::throwing:
                want_log.emplace_back(level, msg);
                want_log.emplace_back(level, msg);
                break;
        }
    }
    check(log == want_log, "log lines differ from the reference run");

    // The output file re-read: the same records, the chosen version. A version that holds
    // "<EOH>" (the input header's ADIF_VER length ran over its header end) makes the
    // written header end early, so only the body can be checked for such a run.
    const std::optional<std::string> reread_ver =
        ref::trim(want.adif_ver).empty() ? std::nullopt
                                         : std::optional<std::string>(ref::trim(want.adif_ver));
    if (!contains_eoh(want.adif_ver)) {
        const std::string file = got.header + got.body;
        require_records(file, want.written, "output re-read: records differ from those written");
        adif::AdiSplit split = adif::iter_adi_records(file);
        check(split.header + "\n" == got.header, "output re-read: header split differs");
        check(adif::extract_adif_ver_from_header(split.header) == reread_ver,
              "output re-read: version differs from the chosen one");
    } else {
        require_records(ref::write_header("3.1.0", PROGRAM_ID, PROGRAM_VERSION) + got.body,
                        want.written, "output body re-read: records differ from those written");
    }
    return 0;
}
