// trevanix-cli: the headless converter, for scripts and batch work.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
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
#include "file_io.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr std::string_view USAGE =
    "usage: trevanix-cli [options] INPUT OUTPUT\n"
    "\n"
    "Converts the ADIF log INPUT (ADI text) into OUTPUT.\n"
    "\n"
    "options:\n"
    "  --profile NAME      log4om, hrd or generic (default: the profile suggested for INPUT)\n"
    "  --keep-all          drop no field\n"
    "  --adif-ver VER      ADIF_VER to write, used as given (empty: not forced)\n"
    "  --report-txt FILE   also write the text report to FILE\n"
    "  --report-json FILE  also write the JSON report to FILE\n"
    "  -q, --quiet         print no log lines\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n";

struct Options {
    std::optional<std::string> profile;
    bool keep_all = false;
    std::optional<std::string> adif_ver;
    std::optional<std::string> report_txt;
    std::optional<std::string> report_json;
    bool quiet = false;
    std::vector<std::string> paths;
};

void print(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

int usage_error(std::string_view problem) {
    print(stderr, "trevanix-cli: ");
    print(stderr, problem);
    print(stderr, "\n\n");
    print(stderr, USAGE);
    return EXIT_USAGE;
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
        if (arg == "-h" || arg == "--help") {
            print(stdout, USAGE);
            return EXIT_OK;
        }
        if (arg == "--version") {
            std::string v = "trevanix-cli " + std::string(adif::APP_VERSION) + "\n";
            print(stdout, v);
            return EXIT_OK;
        }
        if (arg == "-q" || arg == "--quiet") {
            opt.quiet = true;
            continue;
        }
        if (arg == "--keep-all") {
            opt.keep_all = true;
            continue;
        }
        struct Valued {
            std::string_view name;
            std::optional<std::string>* target;
        };
        const Valued valued[] = {{"--profile", &opt.profile},
                                 {"--adif-ver", &opt.adif_ver},
                                 {"--report-txt", &opt.report_txt},
                                 {"--report-json", &opt.report_json}};
        bool matched = false;
        for (const Valued& v : valued) {
            if (arg == v.name) {
                if (i + 1 >= argc)
                    return usage_error("option " + std::string(arg) + " needs a value");
                *v.target = argv[++i];
                matched = true;
            } else if (arg.size() > v.name.size() && arg.starts_with(v.name) &&
                       arg[v.name.size()] == '=') {
                *v.target = std::string(arg.substr(v.name.size() + 1));
                matched = true;
            }
            if (matched) break;
        }
        if (!matched) return usage_error("unknown option " + std::string(arg));
    }
    if (opt.paths.size() != 2) return usage_error("expected INPUT and OUTPUT");
    return std::nullopt;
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

    void finish() { clear_bar(); }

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

int run(const Options& opt) {
    const std::string& input = opt.paths[0];
    const std::string& output = opt.paths[1];

    std::string text = adif::decode_text(trevanix::read_file(input));
    const std::string profile = opt.profile ? *opt.profile : adif::guess_profile_from_text(text);

    Console console(opt.quiet);
    adif::LogSink log_sink;
    if (!opt.quiet)
        log_sink = adif::LogSink::LineForm([&](std::string_view l) { console.line(l); });
    adif::ProgressSink progress_sink;
    if (!opt.quiet) progress_sink = [&](std::int64_t p) { console.progress(p); };

    std::string body_buffer;
    trevanix::reserve_large_buffer(body_buffer, text.size() + text.size() / 4 + 4096);

    adif::ConversionResult result;
    try {
        result = adif::convert_stream(std::move(text), profile, opt.keep_all, opt.adif_ver,
                                      adif::APP_NAME, adif::APP_VERSION, progress_sink, log_sink,
                                      std::move(body_buffer));
    } catch (...) {
        console.finish();
        throw;
    }
    console.finish();

    trevanix::write_file_atomic(output, {result.header, result.body});
    if (opt.report_txt)
        trevanix::write_file_atomic(*opt.report_txt, {adif::report_text(result.report, output)});
    if (opt.report_json)
        trevanix::write_file_atomic(*opt.report_json, {adif::report_json(result.report)});
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (auto stop = parse(argc, argv, opt)) return *stop;
    try {
        return run(opt);
    } catch (const std::bad_alloc&) {
        print(stderr, "not enough memory to convert the log\n");
    } catch (const std::exception& e) {
        print(stderr, e.what());
        print(stderr, "\n");
    }
    return EXIT_FAILED;
}
