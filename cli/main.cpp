// trevanix-cli: the headless converter, for scripts and batch work.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define TREVANIX_ISATTY(fd) _isatty(fd)
#define TREVANIX_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define TREVANIX_ISATTY(fd) isatty(fd)
#define TREVANIX_FILENO(f) fileno(f)
#endif

#include "adiflib/adif.h"
#include "fileio/fileio.h"

namespace {

namespace fileio = trevanix::fileio;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_DOUBTFUL = 3;

// The names joined by `separator`, the last two by `last_separator` ("a, b or c").
template <class Names>
std::string joined(const Names& names, std::string_view separator,
                   std::string_view last_separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? last_separator : separator;
        out += names[i];
    }
    return out;
}

// The distinct values that `member` takes in the output text rows, in row order.
std::vector<std::string_view> output_text_names(std::string_view adif::OutputTextRow::*member) {
    std::vector<std::string_view> names;
    for (const adif::OutputTextRow& row : adif::OUTPUT_TEXT_ROWS) {
        const std::string_view name = row.*member;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The help; the names in braces come from the core's tables (profiles, output texts).
constexpr std::string_view USAGE_TEMPLATE =
    "usage: trevanix-cli [options] INPUT OUTPUT\n"
    "\n"
    "Converts the ADIF log INPUT (ADI text) into OUTPUT. \"-\" as INPUT reads standard input;\n"
    "as OUTPUT or as a report FILE it writes to standard output.\n"
    "\n"
    "options:\n"
    "  --profile NAME      {profiles} (default: the profile suggested for INPUT)\n"
    "  --keep-all          drop no field\n"
    "  --adif-ver VER      ADIF_VER to write, used as given (empty: not forced)\n"
    "  --report-txt FILE   also write the text report to FILE\n"
    "  --report-json FILE  also write the JSON report to FILE\n"
    "  --max-input-bytes N\n"
    "                      read at most N bytes from a pipe, a device or standard input\n"
    "                      (suffix K, M or G for KiB, MiB, GiB; default 4G)\n"
    "  --repair            read INPUT as the program that wrote it meant it: decode text that\n"
    "                      is not UTF-8 from its code page, read lengths counted in bytes or\n"
    "                      with a CRLF as one character, restore text decoded wrongly once,\n"
    "                      leave out trailer records such as <EOF>; the log and the reports\n"
    "                      say what changed\n"
    "  --input-encoding NAME\n"
    "                      the code page of the text that is not UTF-8 (default: detected),\n"
    "                      e.g. windows-1252, iso-8859-1, windows-1251, koi8-r, gbk,\n"
    "                      shift_jis; implies --repair\n"
    "  --output-lengths {lengths}\n"
    "                      what the lengths in a UTF-8 OUTPUT count: characters (default, the\n"
    "                      ADIF rule) or bytes (for importers that count bytes)\n"
    "  --output-encoding {encodings}\n"
    "                      the encoding of OUTPUT (default {default_encoding}); iso-8859-1 counts "
    "lengths\n"
    "                      in bytes, one per character, and writes characters outside it in\n"
    "                      Latin letters; it cannot be combined with --output-lengths chars\n"
    "  --check             check every value written against the ADIF {adif_tables} tables: each\n"
    "                      finding is logged (the first 100) and listed in the reports\n"
    "  --fix               rewrite the values whose correct form is certain (case of\n"
    "                      enumerations, MODE PSK31 as PSK + SUBMODE, FREQ in Hz or kHz,\n"
    "                      Y/N, powers with a unit, dates and times in other forms), then\n"
    "                      check; implies --check\n"
    "  --strict            exit with status 3 when the run logs a warning or an error, INPUT\n"
    "                      shows damage (with --repair: damage the repair does not mend), or\n"
    "                      --check finds a value that ADIF does not allow\n"
    "  -q, --quiet         print no log lines and no hints\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Hints: without --repair, INPUT is checked for text that the ADIF reading loses (another\n"
    "code page, lengths in bytes, trailer records, QSOs merged by a wrong length, a cut last\n"
    "record); lines starting \"[HINT] \" after the log lines say what was found and what\n"
    "--repair would do. Without --profile, a \"[HINT] \" line names the profile suggested and\n"
    "used, which decides the fields that are dropped. Without --check, a \"[HINT] \" line says\n"
    "how many values ADIF does not allow, if any.\n"
    "\n"
    "Exit status: 0 converted, 1 failed (files are left as they were unless the message\n"
    "says otherwise), 2 usage error (also when two of INPUT, OUTPUT and the reports are one\n"
    "file; OUTPUT may be INPUT), 3 converted, but --strict found a doubtful log.\n";

std::string usage_text() {
    const std::pair<std::string_view, std::string> names[] = {
        {"{profiles}", joined(adif::PROFILE_NAMES, ", ", " or ")},
        {"{lengths}", joined(output_text_names(&adif::OutputTextRow::lengths_name), "|", "|")},
        {"{encodings}", joined(output_text_names(&adif::OutputTextRow::encoding_name), "|", "|")},
        {"{default_encoding}", std::string(adif::OUTPUT_TEXT_ROWS[0].encoding_name)},
        {"{adif_tables}", std::string(adif::adif_tables_version())},
    };
    std::string text(USAGE_TEMPLATE);
    for (const auto& [key, value] : names) {
        const std::size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
}

// The help, built once: the profiles and output texts come from the core's tables.
const std::string& usage() {
    static const std::string text = usage_text();
    return text;
}

struct Options {
    std::optional<std::string> profile;
    bool keep_all = false;
    std::optional<std::string> adif_ver;
    std::optional<std::string> report_txt;
    std::optional<std::string> report_json;
    std::optional<std::string> max_input_bytes;
    std::uint64_t stream_limit = fileio::DEFAULT_STREAM_LIMIT;
    bool quiet = false;
    bool repair = false;
    bool strict = false;
    bool check = false;
    bool fix = false;
    std::optional<std::string> input_encoding;   // as given
    std::optional<std::string> output_lengths;   // as given
    std::optional<std::string> output_encoding;  // as given
    std::string encoding;                        // the code page named, canonical; "" detects
    adif::OutputText output_text = adif::OutputText::utf8_chars;
    std::vector<std::string> paths;
};

void print(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

// A usage error: the problem in one line and where the options are told, not the whole help.
int usage_error(std::string_view problem) {
    print(stderr, "trevanix-cli: " + std::string(problem) + "\nTry 'trevanix-cli --help'.\n");
    return EXIT_USAGE;
}

// The answer to --help or --version; fails when standard output does not take it.
int answer(std::string_view text) {
    try {
        fileio::write_standard_output(text);
        return EXIT_OK;
    } catch (const fileio::FileError& e) {
        print(stderr, "trevanix-cli: " + std::string(e.what()) + "\n");
        return EXIT_FAILED;
    }
}

// "N", "NK", "NM" or "NG" (powers of 1024), or nothing for any other text.
std::optional<std::uint64_t> parse_byte_count(std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k':
                scale = std::uint64_t{1} << 10;
                break;
            case 'M':
            case 'm':
                scale = std::uint64_t{1} << 20;
                break;
            case 'G':
            case 'g':
                scale = std::uint64_t{1} << 30;
                break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
    return value * scale;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Checks the values of the repair and output-text options and settles what they ask for.
std::optional<int> parse_text_options(Options& opt) {
    if (opt.input_encoding) {
        const std::optional<std::string> canonical =
            adif::canonical_input_encoding(*opt.input_encoding);
        if (!canonical)
            return usage_error("unknown input encoding '" + *opt.input_encoding +
                               "'; use a code page such as windows-1252, iso-8859-1, "
                               "windows-1251, koi8-r, gbk or shift_jis");
        opt.encoding = *canonical;
        opt.repair = true;
    }
    // The output text is the row of the encoding and the length rule asked for; without a
    // length rule, the encoding's first row.
    std::string_view encoding = adif::OUTPUT_TEXT_ROWS[0].encoding_name;
    if (opt.output_encoding) {
        // The names and aliases that --input-encoding takes: latin1, utf8, ...
        const std::vector<std::string_view> known =
            output_text_names(&adif::OutputTextRow::encoding_name);
        const auto it = std::find_if(known.begin(), known.end(), [&](std::string_view e) {
            return adif::names_encoding(*opt.output_encoding, e);
        });
        if (it == known.end())
            return usage_error("--output-encoding takes " + joined(known, ", ", " or ") +
                               ", not '" + *opt.output_encoding + "'");
        encoding = *it;
    }
    std::optional<std::string> lengths;
    if (opt.output_lengths) {
        lengths = ascii_lower(*opt.output_lengths);
        const std::vector<std::string_view> known =
            output_text_names(&adif::OutputTextRow::lengths_name);
        if (std::find(known.begin(), known.end(), *lengths) == known.end())
            return usage_error("--output-lengths takes " + joined(known, ", ", " or ") + ", not '" +
                               *opt.output_lengths + "'");
    }
    const adif::OutputTextRow* chosen = nullptr;
    const adif::OutputTextRow* first_of_encoding = nullptr;
    for (const adif::OutputTextRow& row : adif::OUTPUT_TEXT_ROWS) {
        if (row.encoding_name != encoding) continue;
        if (!first_of_encoding) first_of_encoding = &row;
        if (!chosen && (!lengths || row.lengths_name == *lengths)) chosen = &row;
    }
    // Asking for character counts means the ADIF rule, which an ISO-8859-1 file cannot
    // follow: refused rather than silently read as bytes.
    if (!chosen)
        return usage_error("--output-lengths " + *lengths + " does not go with --output-encoding " +
                           std::string(encoding) + ", whose lengths count " +
                           std::string(first_of_encoding->lengths_name));
    opt.output_text = chosen->text;
    return std::nullopt;
}

// Parses the command line; returns an exit code when the program should stop at once.
std::optional<int> parse(int argc, char** argv, Options& opt) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            opt.paths.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") return answer(usage());
        if (arg == "--version")
            return answer("trevanix-cli " + std::string(adif::APP_VERSION) + "\n");
        if (arg == "-q" || arg == "--quiet") {
            opt.quiet = true;
            continue;
        }
        if (arg == "--keep-all") {
            opt.keep_all = true;
            continue;
        }
        if (arg == "--repair") {
            opt.repair = true;
            continue;
        }
        if (arg == "--strict") {
            opt.strict = true;
            continue;
        }
        if (arg == "--check" || arg == "--fix") {
            opt.check = true;
            opt.fix = opt.fix || arg == "--fix";
            continue;
        }
        struct Valued {
            std::string_view name;
            std::optional<std::string>* target;
        };
        const Valued valued[] = {{"--profile", &opt.profile},
                                 {"--adif-ver", &opt.adif_ver},
                                 {"--report-txt", &opt.report_txt},
                                 {"--report-json", &opt.report_json},
                                 {"--max-input-bytes", &opt.max_input_bytes},
                                 {"--input-encoding", &opt.input_encoding},
                                 {"--output-lengths", &opt.output_lengths},
                                 {"--output-encoding", &opt.output_encoding}};
        const auto named = std::ranges::find_if(valued, [&](const Valued& v) {
            return arg == v.name || (arg.starts_with(v.name) && arg.size() > v.name.size() &&
                                     arg[v.name.size()] == '=');
        });
        if (named == std::end(valued)) return usage_error("unknown option " + std::string(arg));
        // A second value would silently replace the first: the script has a mistake.
        if (named->target->has_value())
            return usage_error("option " + std::string(named->name) + " given more than once");
        if (arg.size() > named->name.size()) {
            *named->target = std::string(arg.substr(named->name.size() + 1));
        } else {
            if (i + 1 >= argc) return usage_error("option " + std::string(arg) + " needs a value");
            *named->target = argv[++i];
        }
    }
    if (opt.paths.size() != 2) return usage_error("expected INPUT and OUTPUT");
    if (opt.adif_ver && !adif::fits_header_line(*opt.adif_ver))
        return usage_error(
            "--adif-ver cannot hold '<', '>' or a line break: they would break the header of "
            "OUTPUT");
    if (opt.max_input_bytes) {
        const std::optional<std::uint64_t> limit = parse_byte_count(*opt.max_input_bytes);
        if (!limit)
            return usage_error("--max-input-bytes needs a number of bytes, e.g. 500M, not '" +
                               *opt.max_input_bytes + "'");
        opt.stream_limit = *limit;
    }
    return parse_text_options(opt);
}

// Log lines and, on a terminal, a progress bar that log lines scroll past.
class Console {
public:
    explicit Console(bool quiet)
        : quiet_(quiet), bar_(!quiet && TREVANIX_ISATTY(TREVANIX_FILENO(stderr))) {}

    void line(std::string_view text) {
        if (quiet_) return;
        clear_bar();
        std::string out(text);
        out += '\n';
        print(stderr, out);
        draw_bar();
    }

    void progress(std::int64_t percent) {
        if (!bar_) return;
        percent_ = percent < 0 ? 0 : (percent > 100 ? 100 : static_cast<int>(percent));
        draw_bar();
    }

    // Clears the bar for good: lines printed after the run scroll no bar along.
    void finish() {
        clear_bar();
        bar_ = false;
    }

private:
    static constexpr int WIDTH = 40;

    void draw_bar() {
        if (!bar_ || percent_ < 0) return;
        char buf[WIDTH + 16];
        int filled = percent_ * WIDTH / 100;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(WIDTH, '.');
        std::snprintf(buf, sizeof buf, "\r[%s] %3d%%", bar.c_str(), percent_);
        print(stderr, buf);
        std::fflush(stderr);
        shown_ = true;
    }

    void clear_bar() {
        if (!shown_) return;
        std::string blank = "\r" + std::string(WIDTH + 8, ' ') + "\r";
        print(stderr, blank);
        shown_ = false;
    }

    bool quiet_;
    bool bar_;
    bool shown_ = false;
    int percent_ = -1;
};

// A file the run writes, with the name the command line gives it.
struct Planned {
    std::string_view role;
    fileio::Endpoint at;
};

// Refuses a run that names one file twice; a usage error, told without the whole usage.
int refuse_same_file(const Planned& a, const Planned& b) {
    print(stderr, "trevanix-cli: " + std::string(a.role) + " '" + a.at.path + "' and " +
                      std::string(b.role) + " '" + b.at.path +
                      "' are the same file; nothing was written\n");
    return EXIT_USAGE;
}

std::string quoted_list(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) {
        if (!out.empty()) out += ", ";
        out += "'" + p + "'";
    }
    return out;
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

// The "[HINT] " lines printed after the log: what the diagnosis found, what --repair would do
// about it, and the profile chosen for the user.
std::vector<std::string> hint_lines(const Options& opt,
                                    const std::optional<adif::Diagnosis>& diagnosis,
                                    std::string_view profile, std::uint64_t records_read) {
    std::vector<std::string> lines;
    if (diagnosis) {
        if (!opt.repair && diagnosis->repair.changed()) {
            lines.push_back("[HINT] Diagnosi: " + adif::diagnosis_notice(diagnosis->mendable()));
            std::string effect = "[HINT] Con --repair: " + adif::repair_effect(diagnosis->repair);
            if (diagnosis->records != records_read)
                effect += " (" + std::to_string(diagnosis->records) + " record invece di " +
                          std::to_string(records_read) + ")";
            lines.push_back(std::move(effect));
        }
        if (const adif::Diagnosis rest = diagnosis->unmendable(); rest.found())
            lines.push_back("[HINT] Diagnosi: " + adif::diagnosis_notice(rest) +
                            " (non riparabile con --repair)");
    }
    if (!opt.profile)
        lines.push_back("[HINT] Profilo suggerito e usato: " + std::string(profile) +
                        " (decide i campi rimossi e l'ADIF_VER predefinito; --profile per "
                        "sceglierne un altro)");
    return lines;
}

// The "[HINT] " line of a run without --check whose values ADIF does not all allow: how many,
// in how many records, the three most frequent kinds; none when every value passes.
std::optional<std::string> value_hint(const adif::ValueCheckReport& v) {
    if (v.errors == 0) return std::nullopt;
    std::vector<std::size_t> rules;
    for (std::size_t r = 0; r < v.by_rule.size(); ++r)
        if (v.by_rule[r] > 0 &&
            adif::check_rule_severity(static_cast<adif::CheckRule>(r)) == adif::Severity::error)
            rules.push_back(r);
    std::stable_sort(rules.begin(), rules.end(),
                     [&](std::size_t a, std::size_t b) { return v.by_rule[a] > v.by_rule[b]; });
    if (rules.size() > 3) rules.resize(3);
    std::string kinds;
    for (std::size_t r : rules) {
        if (!kinds.empty()) kinds += ", ";
        kinds += adif::check_rule_label(static_cast<adif::CheckRule>(r));
        kinds += ": " + std::to_string(v.by_rule[r]);
    }
    return "[HINT] Controllo valori (ADIF " + v.adif_version +
           "): " + counted(v.errors, "valore non ammesso", "valori non ammessi") + " in " +
           std::to_string(v.records_with_errors) + " record (" + kinds +
           "); --check li elenca, --fix corregge quelli certi";
}

// A profile named on the command line, checked as the conversion checks it but before the
// input is read: the core's failure, with the names that would do.
std::optional<int> refuse_unknown_profile(const Options& opt) {
    if (!opt.profile ||
        std::ranges::find(adif::PROFILE_NAMES, adif::normalize_profile_name(*opt.profile)) !=
            adif::PROFILE_NAMES.end())
        return std::nullopt;
    std::string names;
    for (std::string_view name : adif::PROFILE_NAMES) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    print(stderr, std::string(adif::INVALID_PROFILE_MESSAGE) + ": '" + *opt.profile +
                      "' (profili validi: " + names + ")\n");
    return EXIT_FAILED;
}

// What --strict weighs once the files are written.
struct RunOutcome {
    const Options& opt;
    const adif::ConversionReport& report;
    const std::optional<adif::Diagnosis>& diagnosis;
};

// One kind of doubt that --strict fails a run on: a few Italian words that say what was found,
// or nothing when the run shows none of it.
using StrictCheck = std::string (*)(const RunOutcome&);

// The damage the [HINT] lines tell of; with --repair, only what the repair does not mend.
std::string damage_found(const RunOutcome& r) {
    if (!r.diagnosis) return {};
    const adif::Diagnosis damage = r.opt.repair ? r.diagnosis->unmendable() : *r.diagnosis;
    return damage.found() ? adif::diagnosis_notice(damage) : std::string();
}

std::string warnings_logged(const RunOutcome& r) {
    return r.report.warnings > 0 ? counted(r.report.warnings, "avviso", "avvisi") : std::string();
}

std::string errors_logged(const RunOutcome& r) {
    return r.report.errors > 0 ? counted(r.report.errors, "errore", "errori") : std::string();
}

// Only with --check: without it the report carries no check.
std::string values_not_allowed(const RunOutcome& r) {
    const std::optional<adif::ValueCheckReport>& v = r.report.validation;
    return v && v->errors > 0 ? counted(v->errors, "valore non ammesso", "valori non ammessi")
                              : std::string();
}

constexpr StrictCheck STRICT_CHECKS[] = {damage_found, warnings_logged, errors_logged,
                                         values_not_allowed};

// Why --strict finds the run doubtful, "; " between the reasons; empty when it does not.
std::string strict_reasons(const RunOutcome& outcome) {
    std::string reasons;
    for (StrictCheck check : STRICT_CHECKS) {
        const std::string reason = check(outcome);
        if (reason.empty()) continue;
        if (!reasons.empty()) reasons += "; ";
        reasons += reason;
    }
    return reasons;
}

int run(const Options& opt) {
    // Every path is located before the input is read, so that a run that would write one
    // file twice, or over its input, is refused before it starts.
    const Planned input{"INPUT", fileio::locate_input(opt.paths[0])};
    std::vector<Planned> writes;
    writes.push_back({"OUTPUT", fileio::locate_output(opt.paths[1])});
    if (opt.report_txt) writes.push_back({"--report-txt", fileio::locate_output(*opt.report_txt)});
    if (opt.report_json)
        writes.push_back({"--report-json", fileio::locate_output(*opt.report_json)});
    for (std::size_t i = 0; i < writes.size(); ++i) {
        for (std::size_t j = i + 1; j < writes.size(); ++j)
            if (fileio::writes_collide(writes[i].at, writes[j].at))
                return refuse_same_file(writes[i], writes[j]);
        // The output may replace the input; a report never does.
        if (i > 0 && fileio::writes_collide(writes[i].at, input.at))
            return refuse_same_file(writes[i], input);
    }

    if (const std::optional<int> refused = refuse_unknown_profile(opt)) return *refused;

    // The diagnosis is skipped when nothing would use it; on valid UTF-8 it runs beside the
    // conversion, over the same text.
    adif::InputPreparation how;
    how.repair = opt.repair;
    how.encoding = opt.encoding;
    how.diagnose = !opt.quiet || opt.strict;
    fileio::ReadOptions reading;
    reading.stream_limit = opt.stream_limit;
    adif::ConversionOptions conversion;
    conversion.keep_all = opt.keep_all;
    conversion.adif_ver_forced = opt.adif_ver;
    conversion.output_text = opt.output_text;
    // Without --check the values are only counted, for the hint.
    conversion.value_check = opt.check   ? adif::ValueCheck::listed
                             : opt.quiet ? adif::ValueCheck::off
                                         : adif::ValueCheck::counted;
    conversion.fix_values = opt.fix;

    Console console(opt.quiet);
    adif::LogSink log_sink;
    if (!opt.quiet)
        log_sink = adif::LogSink::LineForm([&](std::string_view l) { console.line(l); });
    adif::ProgressSink progress_sink;
    if (!opt.quiet) progress_sink = [&](std::int64_t p) { console.progress(p); };

    // A run over text taken as read, into a file, need not wait for the reading: it follows
    // the reading, and the whole text confirms it (valid UTF-8, the profile suggested for it).
    // The repair, and the fixes, which vote over the whole file, wait for the whole input.
    const bool ahead =
        !opt.repair && opt.encoding.empty() && !opt.fix && !writes[0].at.standard &&
        (writes[0].at.kind == fileio::Kind::regular || writes[0].at.kind == fileio::Kind::absent);
    std::optional<fileio::WriteSet> files(std::in_place);
    std::optional<adif::SinkTo<fileio::ContentWriter>> output;
    std::optional<adif::RunOutput> result_ahead;
    std::optional<adif::PreparedInput> prepared;
    std::optional<adif::ReadBeside> beside;
    auto read = [&input, &reading](adif::ReadBeside::OnRead on_read) {
        fileio::ReadOptions with = reading;
        with.on_read = std::move(on_read);
        return fileio::read_all(input.at, with);
    };
    try {
        std::error_code ec;
        std::uintmax_t size = 0;
        if (!input.at.resolved.empty()) size = std::filesystem::file_size(input.at.resolved, ec);
        // A run along the reading makes the diagnosis as it reads the records; the diagnosis
        // itself begins only where the run cannot tell it.
        adif::InputPreparation later = how;
        later.diagnose_later = ahead && how.diagnose;
        beside.emplace(read, later, !opt.profile, ec ? 0 : static_cast<std::size_t>(size));
        conversion.watch_damage = later.diagnose_later;
        conversion.damage_seen = [&beside] { beside->begin_diagnosis(); };
    } catch (const std::system_error&) {
        // No thread to be had: the input is read first, here.
    }
    if (beside) {
        std::exception_ptr failed_ahead;
        if (ahead && beside->wait_for_start()) {
            try {
                conversion.profile = beside->run_profile(opt.profile);
                output.emplace(files->start(writes[0].at));
                result_ahead = adif::convert_into(beside->text(), conversion, progress_sink,
                                                  log_sink, *output);
            } catch (const adif::Stopped&) {
                // Not the text to convert, or the reading failed.
            } catch (...) {
                failed_ahead = std::current_exception();
            }
        }
        bool held = false;
        try {
            prepared.emplace(beside->finish(held));  // a failed reading is told first
        } catch (...) {
            console.finish();
            throw;
        }
        if (held && failed_ahead) {
            console.finish();
            std::rethrow_exception(failed_ahead);
        }
        if (!held) result_ahead.reset();
        if (result_ahead && result_ahead->diagnosis)
            prepared->take_diagnosis(std::move(*result_ahead->diagnosis));
        prepared->begin_diagnosis();  // beside the run made again, where it waits still
        conversion.watch_damage = false;
        if (output && !result_ahead) {  // the run is made again, into a fresh set of writes
            output.reset();
            files.emplace();
        }
    } else {
        adif::FollowedInput following(!opt.profile);
        reading.on_read = [&following](std::string_view so_far) { following.arrived(so_far); };
        std::string bytes = fileio::read_all(input.at, reading);
        const adif::ArrivingInput::Findings found = following.finish(bytes);
        how.valid_utf8_known = found.valid_utf8;
        how.suggested_profile = found.profile;
        prepared.emplace(adif::prepare_input(std::move(bytes), how));
    }
    const std::string_view text = prepared->text();
    conversion.repair = prepared->repair();
    conversion.profile = opt.profile ? *opt.profile : prepared->suggested_profile();

    // The output is written while the run makes it: a regular file's temporary takes the body
    // block by block, a stream's content is kept and written once the run is over, as the
    // reports are. A stream is expected to take about the input's size and a margin.
    adif::RunOutput result;
    if (result_ahead) {
        result = std::move(*result_ahead);
    } else {
        output.emplace(files->start(writes[0].at, text.size() + text.size() / 4 + 4096));
        try {
            result = adif::convert_into(text, conversion, progress_sink, log_sink, *output);
        } catch (...) {
            console.finish();
            throw;
        }
    }
    console.finish();
    const std::optional<adif::Diagnosis> diagnosis = prepared->diagnosis();
    prepared->release_text();  // the writes do not need the input's memory
    for (const std::string& hint :
         hint_lines(opt, diagnosis, conversion.profile, result.report.records_processed))
        console.line(hint);
    if (!opt.check && result.report.validation) {
        if (const std::optional<std::string> hint = value_hint(*result.report.validation))
            console.line(*hint);
        result.report.validation.reset();  // the reports hold the check only when asked for
    }

    // Every file is complete before the first one takes its target's place.
    files->seal();
    std::vector<std::string> reports;
    if (opt.report_txt) reports.push_back(adif::report_text(result.report, opt.paths[1]));
    if (opt.report_json) reports.push_back(adif::report_json(result.report));
    for (std::size_t i = 1; i < writes.size(); ++i) files->prepare(writes[i].at, {reports[i - 1]});
    files->commit();

    if (opt.strict) {
        // Said even under -q: a batch script's log then tells why the run was doubtful.
        const std::string reasons = strict_reasons({opt, result.report, diagnosis});
        if (!reasons.empty()) {
            print(stderr, "trevanix-cli: --strict: " + reasons + "\n");
            return EXIT_DOUBTFUL;
        }
    }
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (auto stop = parse(argc, argv, opt)) return *stop;
    fileio::install_interrupt_cleanup("trevanix-cli");
    try {
        return run(opt);
    } catch (const fileio::CommitError& e) {
        print(stderr, e.what());
        print(stderr, "\nwritten before the failure: " + quoted_list(e.done()));
        print(stderr, "\nleft as they were: " + quoted_list(e.not_done()) + "\n");
    } catch (const fileio::FileError& e) {
        print(stderr, e.what());
        if (e.reason() == fileio::Reason::stream_limit) print(stderr, " (--max-input-bytes)");
        print(stderr, "\n");
    } catch (const std::exception& e) {
        print(stderr,
              adif::is_out_of_memory(e) ? "not enough memory to convert the log" : e.what());
        print(stderr, "\n");
    }
    return EXIT_FAILED;
}
