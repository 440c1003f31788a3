// The conversion run: profile check, version choice, dropping and counting, progress and
// log lines, and the delivery of log lines to either form of sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "adiflib/adif.h"

namespace {

using adif::ConversionReport;
using adif::CountMap;

// Carries both fields the missing-field warning looks for, so a copy adds a record without adding
// a warning. Its one <EOR> is counted, so repeat(COMPLETE, n) gives n records and an estimate of
// n.
const std::string COMPLETE = "<CALL:4>K1AB<QSO_DATE:8>20240101<EOR>\n";
// QSO_DATE is present and CALL is not, so each copy gives one warning.
const std::string NO_CALL = "<QSO_DATE:8>20240101<EOR>\n";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The total counts <EOR> tags in the text, not records. "< EOR >" ends a record without being
// counted, and an <EOR> inside a value is counted without ending one, so the tests below pass
// totals that differ from the number of records.
std::string count_line(std::uint64_t total) {
    return "Totale record stimati (conteggio <EOR>): " + std::to_string(total);
}

// Record numbers start at 1 and follow the records the reader yields, with or without a warning:
// in COMPLETE + NO_CALL the warning names record 2.
std::string warning_line(int record) {
    return "Record " + std::to_string(record) + ": manca CALL o QSO_DATE";
}

using LogLine = std::pair<std::string, std::string>;  // level, message

// Keeps the sink calls in the order they arrive, so tests can compare whole sequences, repeated
// values included, and not just final totals.
struct RunResult {
    adif::ConversionResult result;
    std::vector<std::int64_t> progress;
    std::vector<LogLine> log;
};

// Runs one conversion with both sinks attached and the program name and version that header_for()
// also uses. The sinks write into the local r, so they may be called only while convert_stream is
// running. Leaving forced empty lets the header or the profile decide the ADIF version.
RunResult run(std::string input, std::string_view profile, bool keep_all = false,
              const std::optional<std::string>& forced = std::nullopt) {
    RunResult r;
    r.result = adif::convert_stream(
        std::move(input), profile, keep_all, forced, "TREVANIX", "1.1.0",
        [&r](std::int64_t p) { r.progress.push_back(p); },
        [&r](adif::LogLevel level, std::string_view msg) {
            // The message is a view, so it is copied into a string that stays valid after the sink
            // has returned.
            r.log.emplace_back(std::string(level), std::string(msg));
        });
    return r;
}

// The name and version must equal the ones run() passes, or the header comparisons fail for a
// reason unrelated to the test.
std::string header_for(const std::string& ver) {
    return adif::make_header(ver, "TREVANIX", "1.1.0");
}

TEST(ConvertStream, InvalidProfileFailsBeforeAnything) {
    // Trimming works on the ends and takes whitespace only: the inner space of "h rd" stays, and
    // so does the leading zero-width space (U+200B) of the seventh entry, which is not whitespace.
    // Both then match no profile.
    const std::vector<std::string> profiles = {
        "", " ", "xyz", "hrd2", "h rd", "log 4om", "\xE2\x80\x8Bhrd", "generico"};
    for (const std::string& profile : profiles) {
        SCOPED_TRACE(profile);
        int calls = 0;
        try {
            adif::convert_stream(
                COMPLETE, profile, false, std::nullopt, "TREVANIX", "1.1.0",
                [&calls](std::int64_t) { ++calls; },
                [&calls](adif::LogLevel, std::string_view) { ++calls; });
            ADD_FAILURE() << "no exception";
        } catch (const adif::ConversionError& e) {
            EXPECT_STREQ(e.what(), "Profilo non valido");
        }
        // Zero calls shows that the profile is checked before the <EOR> estimate is logged, since
        // that line is written even for empty input.
        EXPECT_EQ(calls, 0);
    }
}

TEST(ConvertStream, ProfileIsLowerCasedAndTrimmed) {
    struct Case {
        std::string given;
        std::string profile;
        std::string version;
    };
    // The report holds the normalised name, not the one given. The third case starts with U+3000,
    // an ideographic space, which counts as whitespace and is trimmed. COMPLETE has no header, so
    // the version is the profile's default: 3.1.5 for hrd, 3.1.0 for the other two.
    const std::vector<Case> cases = {
        {" HRD\t", "hrd", "3.1.5"},
        {"Log4OM\n", "log4om", "3.1.0"},
        {"\xE3\x80\x80GENERIC", "generic", "3.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const RunResult r = run(COMPLETE, c.given);
        EXPECT_EQ(r.result.report.profile, c.profile);
        EXPECT_EQ(r.result.report.adif_ver, c.version);
        EXPECT_EQ(r.result.header, header_for(c.version));
    }
}

TEST(ConvertStream, EmptyInput) {
    const RunResult r = run("", "hrd");
    EXPECT_EQ(r.result.header, header_for("3.1.5"));
    EXPECT_EQ(r.result.body, "");
    // Starts from a default report and sets just the profile and version, so the equality also
    // requires the remaining members to keep their defaults.
    ConversionReport expected;
    expected.profile = "hrd";
    expected.adif_ver = "3.1.5";
    EXPECT_EQ(r.result.report, expected);
    // The closing 100 is sent even when there is no record to report on.
    EXPECT_EQ(r.progress, std::vector<std::int64_t>{100});
    EXPECT_EQ(r.log, std::vector<LogLine>({{"INFO", count_line(0)}}));
}

TEST(ConvertStream, WholeFileByteForByte) {
    // Starts with a UTF-8 byte order mark and free header text, then mixes cases that change on
    // output: padded values, punctuated date and time, dropped fields and a second record closed
    // by "< eor >".
    const std::string input =
        "\xEF\xBB\xBF"
        "export <ADIF_VER:5>3.1.4<PROGRAMID:3>XYZ<EOH>\n"
        "<call:5>K1AB <qso_date:10>2024-01-02<time_on:6> 12:34<sfi:2>99"
        "<comment:6> hi \xC3\xA9 <my_lat:0><EOR>\n"
        "<CALL:1>B<QSO_DATE:8>20240103< eor >";
    const RunResult r = run(input, "hrd");
    EXPECT_EQ(r.result.header,
              "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:8>TREVANIX\n"
              "<PROGRAMVERSION:5>1.1.0\n<EOH>\n");
    // Lengths are recomputed after trimming and count characters: " hi \xC3\xA9 " becomes four
    // characters in five bytes and is written as COMMENT:4. The date and time lose their
    // punctuation, so 10 and 6 become 8 and 4.
    EXPECT_EQ(r.result.body,
              "<CALL:4>K1AB\n<QSO_DATE:8>20240102\n<TIME_ON:4>1234\n<COMMENT:4>hi \xC3\xA9\n<EOR>\n"
              "<CALL:1>B\n<QSO_DATE:8>20240103\n<EOR>\n");
    ConversionReport expected;
    expected.profile = "hrd";
    expected.adif_ver = "3.1.4";
    expected.records_processed = 2;
    // An empty field such as MY_LAT:0 is counted as dropped like a filled one.
    expected.dropped_fields = {{"SFI", 1}, {"MY_LAT", 1}};
    EXPECT_EQ(r.result.report, expected);
    EXPECT_EQ(r.log, std::vector<LogLine>({{"INFO", count_line(1)}}));
    // "< eor >" is not in the estimate, so the total is 1 for two records: 100 * 1 / 1 = 100, then
    // 100 * 2 / 1 = 200, uncapped, and then the closing 100.
    EXPECT_EQ(r.progress, std::vector<std::int64_t>({100, 200, 100}));
}

TEST(ConvertStream, ProgressSequences) {
    // The values 0 to 100 followed by the closing 100, which is sent although 100 was just
    // reported. It starts with 0 because the first of 1000 records gives 100 * 1 / 1000, rounded
    // down to 0, and that first value is reported too.
    std::vector<std::int64_t> thousand;
    for (std::int64_t p = 0; p <= 100; ++p) thousand.push_back(p);
    thousand.push_back(100);
    ASSERT_EQ(thousand.size(), 102u);

    struct Case {
        const char* what;
        std::string input;
        std::vector<std::int64_t> expected;
    };
    // A value is 100 * records / counted ends, rounded down, and is sent when it differs from the
    // one before. With four bare record ends and three records the divisor is 7, giving 14, 28 and
    // 42. When no end is counted there is no divisor, so the per-record values are left out. With
    // 250 records the step is 0.4, so some records repeat a percentage but none is skipped.
    const std::vector<Case> cases = {
        {"empty input", "", {100}},
        {"three records, three record ends", repeat(COMPLETE, 3), {33, 66, 100, 100}},
        {"two records, one record end",
         COMPLETE + "<CALL:1>B<QSO_DATE:8>20240101",
         {100, 200, 100}},
        {"1000 records", repeat(COMPLETE, 1000), thousand},
        {"no counted record end: only the final 100", "<CALL:1>A< EOR ><CALL:1>B", {100}},
        {"record ends that end nothing",
         "<EOR><EOR><EOR><EOR>" + repeat(COMPLETE, 3),
         {14, 28, 42, 100}},
        {"record end inside a value", "<COMMENT:5><EOR><CALL:1>A<EOR>", {50, 100}},
        {"record end in the header", "h<EOR><EOH>" + COMPLETE, {50, 100}},
        {"more records than counted",
         "<CALL:1>A<EOR><CALL:1>B< EOR ><CALL:1>C",
         {100, 200, 300, 100}},
        {"same percentage reported once", repeat(COMPLETE, 250), thousand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.input, "generic").progress, c.expected);
    }
}

TEST(ConvertStream, WarningsAndProgressLines) {
    struct Case {
        const char* what;
        std::string input;
        std::uint64_t warnings;
        std::vector<LogLine> log;
    };
    // The log stops at 20 warnings while the report's count goes on to 25. The limit covers
    // warnings alone: in the 1000-record list below, the lines for records 500 and 1000 still
    // follow the twentieth warning.
    std::vector<LogLine> no_call_25 = {{"INFO", count_line(25)}};
    for (int i = 1; i <= 20; ++i) no_call_25.emplace_back("WARNING", warning_line(i));
    std::vector<LogLine> no_call_1000 = {{"INFO", count_line(1000)}};
    for (int i = 1; i <= 20; ++i) no_call_1000.emplace_back("WARNING", warning_line(i));
    no_call_1000.emplace_back("INFO", "Elaborati 500 record...");
    no_call_1000.emplace_back("INFO", "Elaborati 1000 record...");

    // In the first case records 2 and 3 each lack one field. Record 4 has both fields with length
    // 0 and record 5 has "--" as its date, and neither is warned about: the check is for presence,
    // not content.
    const std::vector<Case> cases = {
        {"missing CALL, missing QSO_DATE, empty values are present",
         COMPLETE + NO_CALL + "<CALL:1>A<EOR>" + "<CALL:0><QSO_DATE:0><EOR>" +
             "<CALL:1>B<QSO_DATE:2>--<EOR>",
         2,
         {{"INFO", count_line(5)}, {"WARNING", warning_line(2)}, {"WARNING", warning_line(3)}}},
        {"25 records without CALL: all counted, 20 logged", repeat(NO_CALL, 25), 25, no_call_25},
        {"1000 complete records",
         repeat(COMPLETE, 1000),
         0,
         {{"INFO", count_line(1000)},
          {"INFO", "Elaborati 500 record..."},
          {"INFO", "Elaborati 1000 record..."}}},
        {"1000 records without CALL", repeat(NO_CALL, 1000), 1000, no_call_1000},
        {"499 records: no progress line", repeat(COMPLETE, 499), 0, {{"INFO", count_line(499)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.input, "log4om");
        EXPECT_EQ(r.result.report.warnings, c.warnings);
        EXPECT_EQ(r.result.report.errors, 0u);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ConvertStream, SinksAreCalledInStepOrder) {
    std::vector<std::string> events;
    auto progress = [&events](std::int64_t p) { events.push_back("P " + std::to_string(p)); };
    auto log = [&events](adif::LogLevel level, std::string_view msg) {
        events.push_back(std::string(level) + " " + std::string(msg));
    };
    // Both sinks append to the same list, which is what makes the order between log and progress
    // visible.
    adif::convert_stream(NO_CALL + COMPLETE, "generic", false, std::nullopt, "T", "1", progress,
                         log);
    // A record's warning comes before its percentage: record 1 of 2 is warned about and then
    // reported as 50. The two P 100 entries are the second record and the closing call.
    EXPECT_EQ(events,
              std::vector<std::string>({"INFO " + count_line(2), "WARNING " + warning_line(1),
                                        "P 50", "P 100", "P 100"}));

    // The sinks still refer to this list, so the first run's entries must go before the second run
    // starts.
    events.clear();
    adif::convert_stream(repeat(COMPLETE, 500), "generic", false, std::nullopt, "T", "1", progress,
                         log);
    // Must be an ASSERT: with fewer than three entries, events.end() - 3 below would point before
    // the start of the vector.
    ASSERT_GE(events.size(), 3u);
    // The 500th record sends its percentage first and its log line second, the reverse of the
    // order for a warning.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              std::vector<std::string>({"P 100", "INFO Elaborati 500 record...", "P 100"}));
}

TEST(ConvertStream, ProfilesAndKeepAll) {
    // One field for each way a profile can treat it: a header-type name, SFI, two APP_ fields in
    // different case, and an APP_ field that log4om alone drops by name.
    const std::string input =
        "<PROGRAMID:3>XYZ<CALL:4>K1AB<APP_A:1>1<QSO_DATE:8>20240101<app_b:1>2<SFI:2>99"
        "<APP_HAMRADIODELUXE_LICENSE:1>L<EOR>";
    // Keeping everything still normalises the text: app_b is written as APP_B and each field gets
    // its own line, in input order.
    const std::string all =
        "<PROGRAMID:3>XYZ\n<CALL:4>K1AB\n<APP_A:1>1\n<QSO_DATE:8>20240101\n<APP_B:1>2\n"
        "<SFI:2>99\n<APP_HAMRADIODELUXE_LICENSE:1>L\n<EOR>\n";
    struct Case {
        std::string profile;
        bool keep_all;
        std::string body;
        CountMap fields;
        CountMap prefixes;
    };
    // A field dropped by exact name goes into the first map, one dropped by prefix into the
    // second. The second map is keyed by the whole field name, so generic lists three APP_ names
    // rather than one APP_ total. The hrd profile keeps all three.
    const std::vector<Case> cases = {
        {"log4om",
         false,
         "<PROGRAMID:3>XYZ\n<CALL:4>K1AB\n<APP_A:1>1\n<QSO_DATE:8>20240101\n<APP_B:1>2\n"
         "<SFI:2>99\n<EOR>\n",
         {{"APP_HAMRADIODELUXE_LICENSE", 1}},
         {}},
        {"hrd",
         false,
         "<CALL:4>K1AB\n<APP_A:1>1\n<QSO_DATE:8>20240101\n<APP_B:1>2\n"
         "<APP_HAMRADIODELUXE_LICENSE:1>L\n<EOR>\n",
         {{"PROGRAMID", 1}, {"SFI", 1}},
         {}},
        {"generic",
         false,
         "<CALL:4>K1AB\n<QSO_DATE:8>20240101\n<SFI:2>99\n<EOR>\n",
         {{"PROGRAMID", 1}},
         {{"APP_A", 1}, {"APP_B", 1}, {"APP_HAMRADIODELUXE_LICENSE", 1}}},
        {"log4om", true, all, {}, {}},
        {"hrd", true, all, {}, {}},
        {"generic", true, all, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile + (c.keep_all ? " keep-all" : ""));
        const RunResult r = run(input, c.profile, c.keep_all);
        EXPECT_EQ(r.result.body, c.body);
        EXPECT_EQ(r.result.report.keep_all, c.keep_all);
        EXPECT_EQ(r.result.report.dropped_fields, c.fields);
        EXPECT_EQ(r.result.report.dropped_prefixes, c.prefixes);
        EXPECT_EQ(r.result.report.warnings, 0u);
    }
}

TEST(ConvertStream, CountsFollowTheOrderOfFirstDrop) {
    const std::string input =
        "<CALL:1>A<MY_LAT:1>1<QSO_DATE:8>20240101<EOR>"
        "<SFI:2>99<CALL:1>B<my_lat:1>2<QSO_DATE:8>20240101<EOR>"
        "<sfi:2>98<EOR>";  // every field dropped: written as a bare record end, with a warning
    const RunResult r = run(input, "hrd");
    // MY_LAT comes first because record 1 drops it, although record 2 meets SFI before MY_LAT.
    // Names are counted in upper case, so my_lat and sfi add to the same entries.
    EXPECT_EQ(r.result.report.dropped_fields, (CountMap{{"MY_LAT", 2}, {"SFI", 2}}));
    EXPECT_TRUE(r.result.report.dropped_prefixes.empty());
    EXPECT_EQ(r.result.report.records_processed, 3u);
    EXPECT_EQ(r.result.report.warnings, 1u);
    EXPECT_EQ(r.result.body,
              "<CALL:1>A\n<QSO_DATE:8>20240101\n<EOR>\n<CALL:1>B\n<QSO_DATE:8>20240101\n<EOR>\n"
              "<EOR>\n");
    EXPECT_EQ(r.log, std::vector<LogLine>({{"INFO", count_line(3)}, {"WARNING", warning_line(3)}}));

    const RunResult g =
        run("<APP_X:1>1<APP_Y:1>2<EOR><app_y:1>3<PROGRAMVERSION:1>4<EOR>", "generic");
    // Record 2 drops one field by prefix and one by name, so the two maps grow independently:
    // APP_Y reaches 2 across the records while PROGRAMVERSION gets its own entry. Both records end
    // up empty and are still written.
    EXPECT_EQ(g.result.report.dropped_fields, (CountMap{{"PROGRAMVERSION", 1}}));
    EXPECT_EQ(g.result.report.dropped_prefixes, (CountMap{{"APP_X", 1}, {"APP_Y", 2}}));
    EXPECT_EQ(g.result.report.warnings, 2u);
    EXPECT_EQ(g.result.body, "<EOR>\n<EOR>\n");
}

TEST(ConvertStream, VersionChoice) {
    struct Case {
        const char* what;
        std::optional<std::string> forced;
        std::string header;  // text before the records
        std::string profile;
        std::string expected;
    };
    // The order of choice is a non-empty forced version, then the header's ADIF_VER if anything is
    // left after trimming, then the profile's default. The forced text is used as given, so " 3.0
    // " keeps its spaces. Without an <EOH> there is no header, and ADIF_VER is then just the first
    // field of the first record.
    const std::vector<Case> cases = {
        {"forced wins over the header", "3.0.0", "<ADIF_VER:5>3.1.4<EOH>", "hrd", "3.0.0"},
        {"forced is not trimmed", " 3.0 ", "<ADIF_VER:5>3.1.4<EOH>", "hrd", " 3.0 "},
        {"empty forced counts as none", "", "<ADIF_VER:5>3.1.4<EOH>", "hrd", "3.1.4"},
        {"header value trimmed", std::nullopt, "<adif_ver:7> 3.1.4 <eoh>", "hrd", "3.1.4"},
        {"header wins over the default", std::nullopt, "<ADIF_VER:5>3.1.1<EOH>", "log4om", "3.1.1"},
        {"blank header value counts as absent", std::nullopt, "<ADIF_VER:3>   <EOH>", "hrd",
         "3.1.5"},
        {"empty header value counts as absent", std::nullopt, "<ADIF_VER:0><EOH>", "hrd", "3.1.5"},
        {"no header: default of hrd", std::nullopt, "", "hrd", "3.1.5"},
        {"no header: default of generic", std::nullopt, "", "generic", "3.1.0"},
        {"version in a headerless text is a record field", std::nullopt, "<ADIF_VER:5>3.1.4",
         "log4om", "3.1.0"},
        {"empty forced and no header", "", "", "log4om", "3.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.header + COMPLETE, c.profile, false, c.forced);
        EXPECT_EQ(r.result.report.adif_ver, c.expected);
        EXPECT_EQ(r.result.header, header_for(c.expected));
    }
}

TEST(ConvertStream, RecordsProcessedCountsWhatTheReaderProduces) {
    const RunResult r =
        run("<EOR><EOR><COMMENT:5><EOR><CALL:1>A<QSO_DATE:8>20240101<EOR>"
            "<CALL:1>B<QSO_DATE:8>20240101",
            "generic");
    // Four <EOR> are counted: two that close nothing, one that is the value of COMMENT, and the
    // one after A. The reader yields two records, the last without a record end, so progress is
    // 1/4 and 2/4 before the closing 100.
    EXPECT_EQ(r.result.report.records_processed, 2u);
    EXPECT_EQ(r.log.front(), LogLine("INFO", count_line(4)));
    EXPECT_EQ(r.progress, std::vector<std::int64_t>({25, 50, 100}));
}

TEST(ConvertStream, OneArgumentSinkGetsLevelInBrackets) {
    std::vector<std::string> lines;
    // The form is chosen by the arguments the callable takes. With a single argument there is no
    // separate level, so it is put in front of the message. The empty braces leave out the
    // progress sink.
    adif::convert_stream(COMPLETE + NO_CALL, "hrd", false, std::nullopt, "TREVANIX", "1.1.0", {},
                         [&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>(
                         {"[INFO] " + count_line(2), "[WARNING] " + warning_line(2)}));
}

TEST(ConvertStream, FailingLogSinkDoesNotStopTheRun) {
    const std::string input = COMPLETE + NO_CALL + COMPLETE;
    const RunResult quiet = run(input, "hrd");  // 2 log lines
    // The expected call counts below rest on these two messages, the estimate and the warning for
    // record 2.
    ASSERT_EQ(quiet.log.size(), 2u);

    int two_arg_calls = 0;
    const auto two = adif::convert_stream(input, "hrd", false, std::nullopt, "TREVANIX", "1.1.0",
                                          {}, [&two_arg_calls](adif::LogLevel, std::string_view) {
                                              ++two_arg_calls;
                                              throw std::runtime_error("sink down");
                                          });
    EXPECT_EQ(two_arg_calls, 4);  // each message tried twice
    // A lost log line must not change the output: body and report equal those of the run whose
    // sink worked.
    EXPECT_EQ(two.body, quiet.result.body);
    EXPECT_EQ(two.report, quiet.result.report);

    int one_arg_calls = 0;
    const auto one = adif::convert_stream(input, "hrd", false, std::nullopt, "TREVANIX", "1.1.0",
                                          {}, [&one_arg_calls](std::string_view) {
                                              ++one_arg_calls;
                                              // Throws an int, so the protection has to catch more
                                              // than std::exception.
                                              throw 42;
                                          });
    EXPECT_EQ(one_arg_calls, 2);  // no second try
    EXPECT_EQ(one.report, quiet.result.report);
}

TEST(ConvertStream, FailingProgressSinkEndsTheRun) {
    std::vector<std::string> log;
    auto sink = [&log](adif::LogLevel, std::string_view msg) { log.emplace_back(msg); };
    try {
        // Unlike a log sink, a progress sink is not shielded: its exception reaches the caller
        // with its type and text intact.
        adif::convert_stream(
            repeat(COMPLETE, 3), "hrd", false, std::nullopt, "T", "1",
            [](std::int64_t) { throw std::logic_error("progress down"); }, sink);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "progress down");
    }
    // The estimate was logged before the first record's progress call threw, and nothing follows
    // it.
    EXPECT_EQ(log, std::vector<std::string>({count_line(3)}));

    // Also the final 100 of a run without counted record ends.
    EXPECT_THROW(adif::convert_stream("<CALL:1>A", "hrd", false, std::nullopt, "T", "1",
                                      [](std::int64_t p) {
                                          // This text has no counted end, so the closing 100 is
                                          // the one call made, and the throw must come from there.
                                          if (p == 100) throw std::logic_error("at 100");
                                      }),
                 std::logic_error);
}

TEST(ConvertStream, NoSinksGiven) {
    const auto result =
        adif::convert_stream(repeat(NO_CALL, 3), "generic", false, std::nullopt, "T", "1");
    EXPECT_EQ(result.report.records_processed, 3u);
    EXPECT_EQ(result.report.warnings, 3u);
}

TEST(ConvertStream, RunsOnSeveralThreadsAtOnce) {
    const std::vector<std::string> profiles = {"hrd", "generic", "log4om"};
    // Gives 400 records, half of them without CALL, so each thread also goes through the dropping,
    // warning and log-limit code.
    const std::string input = "h<EOH>" + repeat(COMPLETE + "<SFI:2>99<APP_X:1>1<EOR>", 200);
    std::vector<adif::ConversionReport> serial;
    for (const std::string& p : profiles) serial.push_back(run(input, p).result.report);

    // Sized before the threads start, so the vectors do not reallocate, and each thread writes
    // only to its own index. That is why no lock is needed.
    std::vector<adif::ConversionReport> parallel(profiles.size());
    std::vector<std::string> guesses(profiles.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run; the
        // other captures are references to variables that outlive the join below.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                parallel[i] = run(input, profiles[i]).result.report;
                guesses[i] = adif::guess_profile_from_text(input);
            }
        });
    }
    // The results may be read only after the join, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(parallel, serial);
    EXPECT_EQ(guesses, std::vector<std::string>(profiles.size(), "hrd"));
}

TEST(CallLog, DeliveryToEitherForm) {
    struct Outcome {
        int calls = 0;
        std::vector<std::string> delivered;
    };
    struct Case {
        const char* what;
        int throws_first;  // how many calls throw before the sink starts to work
        bool one_arg;
        int calls;
        std::vector<std::string> delivered;
    };
    // The separator shows which form was called: "WARNING|" comes from two arguments, "[WARNING] "
    // from one. With throws_first 1 the first call throws and the second delivers. With 5 both
    // calls throw and the message is lost without an exception reaching the caller.
    const std::vector<Case> cases = {
        {"two-argument form", 0, false, 1, {"WARNING|msg \xC3\xA9"}},
        {"one-argument form", 0, true, 1, {"[WARNING] msg \xC3\xA9"}},
        {"two-argument form tried once more", 1, false, 2, {"WARNING|msg \xC3\xA9"}},
        {"two-argument form gives up after the second try", 5, false, 2, {}},
        {"one-argument form is not tried again", 1, true, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out;
        // Counts down across the calls for one message, so a retry sees the lower number.
        int left = c.throws_first;
        adif::LogSink sink;
        if (c.one_arg) {
            sink = adif::LogSink([&](std::string_view line) {
                ++out.calls;
                if (left-- > 0) throw std::runtime_error("x");
                out.delivered.emplace_back(line);
            });
        } else {
            sink = adif::LogSink([&](adif::LogLevel level, std::string_view msg) {
                ++out.calls;
                // Throws a string literal, to show that the retry does not depend on the
                // exception's type.
                if (left-- > 0) throw "not even an exception class";
                out.delivered.push_back(std::string(level) + "|" + std::string(msg));
            });
        }
        adif::_call_log(sink, adif::LOG_WARN, "msg \xC3\xA9");
        EXPECT_EQ(out.calls, c.calls);
        EXPECT_EQ(out.delivered, c.delivered);
    }

    // An absent sink does nothing.
    adif::_call_log(adif::LogSink{}, adif::LOG_ERROR, "nobody listens");
    // A null pointer converts to an absent sink just as the empty LogSink above does. The check is
    // that both calls return normally.
    adif::_call_log(nullptr, adif::LOG_ERROR, "nobody listens");
}

}  // namespace
