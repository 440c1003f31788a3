// convert_stream reads records into views and writes them in one pass; the result must be the
// same, byte for byte, as reading Records with the public source and passing each through
// normalize_common, drop_fields / drop_prefixes and record_to_adi_lines. Random texts built
// from awkward pieces of ADI exercise the two ways against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/run_internal.h"
#include "corpus_files.h"

namespace {

using adif::ConversionReport;
using adif::CountMap;
using adif::Record;

struct Expected {
    std::string body;
    ConversionReport report;
};

void count(CountMap& map, const std::string& name) {
    for (auto& [key, n] : map) {
        if (key == name) {
            ++n;
            return;
        }
    }
    map.emplace_back(name, 1);
}

Expected compose(const std::string& text, const std::string& profile, bool keep_all) {
    std::span<const std::string_view> names = adif::PROFILE_GENERIC_DROP_FIELDS;
    if (profile == "hrd") names = adif::PROFILE_HRD_DROP_FIELDS;
    if (profile == "log4om") names = adif::PROFILE_LOG4OM_DROP_FIELDS;

    Expected e;
    adif::AdiSplit split = adif::iter_adi_records(text);
    while (std::optional<Record> read = split.records.next()) {
        ++e.report.records_processed;
        Record rec = adif::normalize_common(*read);
        if (keep_all) {
            rec = adif::drop_fields(rec, {}).first;  // names upper-cased, nothing dropped
        } else {
            auto [kept, dropped] = adif::drop_fields(rec, names);
            for (const std::string& n : dropped) count(e.report.dropped_fields, n);
            rec = std::move(kept);
            if (profile == "generic") {
                auto [kept2, dropped2] =
                    adif::drop_prefixes(rec, adif::PROFILE_GENERIC_DROP_PREFIXES);
                for (const std::string& n : dropped2) count(e.report.dropped_prefixes, n);
                rec = std::move(kept2);
            }
        }
        if (!rec.contains("CALL") || !rec.contains("QSO_DATE")) ++e.report.warnings;
        e.body += adif::record_to_adi_lines(rec);
    }
    return e;
}

// Pieces chosen to hit every branch of the reader and the normalisation: case and blanks in
// tags, signs and type indicators in lengths, values with multi-byte and white-space
// characters, repeated names, fields every profile drops, dates and times with separators.
const std::vector<std::string> PIECES = {
    "<CALL:4>W1AW",
    "<call:5>k1abc",
    "< Call :3>N0X",
    "<QSO_DATE:10>2024-01-02",
    "<qso_date:8>20240102",
    "<QSO_DATE:3>a-b",
    "<TIME_ON:5>12:34",
    "<time_off:6> 1234 ",
    "<TIME_OFF:5>12:34",
    "<NAME:4>José",
    "<NAME:2>❤️",
    "<QTH:3>\u3000x\u3000",
    "<COMMENT:5> <EOR>",
    "<APP_LOG:3>abc",
    "<app_x_y:1>1",
    "<Xapp_:1>z",
    "<PROGRAMID:4>Test",
    "<programversion:3>1.0",
    "<MY_LAT:4>N045",
    "<sfi:3>120",
    "<SFI:2>99",
    "<APP_HAMRADIODELUXE_LICENSE:1>Y",
    "<MY_SIG_INFO:0>",
    "<GRID:2:S>JN",
    "<FREQ:+05>14.07",
    "<BAND:-3>20m",
    "<MODE>CW",
    "<MODE:x>CW",
    "<RST:007>599",
    "<EOR>",
    "<eor>",
    "< EoR >",
    "<EOR:0>",
    "<EOH>",
    "<eoh>",
    "<>",
    "< :3>abc",
    "<",
    ">",
    "\r\n",
    " ",
    "free text ",
    "<ß:2>ss",
    "<ǰx:1>j",
    "<NOTES:99999999999999999999>",
    "<LONG:-99999999999999999999>xyz",
    "\xEF\xBB\xBF",
    "<CALL:4>D\u00A0L1",
    "<NAME:6>\tTab\x1F ",
};

std::string random_text(std::mt19937& rng) {
    std::string text;
    if (rng() % 3 == 0) text += "header <ADIF_VER:5>3.1.4 <EOH>\n";
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) text += PIECES[rng() % PIECES.size()];
    return text;
}

// Large bodies are read on a second thread in batches; small ones on the calling thread.
// Every way must give the same result, whatever the batch size.
const adif::detail::RunTuning TUNINGS[] = {
    {},                    // as convert_stream runs: these small texts on one thread
    {0, 1},                // a reading thread, one record per batch
    {0, 3},                // a reading thread, batches ending mid-text
    {std::size_t(-1), 2},  // one thread, small batches
};

TEST(ConvertStream, SameAsTheRecordFunctionsComposed) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 1500; ++round) {
        const std::string text = random_text(rng);
        const adif::detail::RunTuning& tuning = TUNINGS[round % std::size(TUNINGS)];
        for (const std::string profile : {"log4om", "hrd", "generic"}) {
            for (const bool keep_all : {false, true}) {
                const Expected want = compose(text, profile, keep_all);
                const adif::ConversionResult got = adif::detail::convert(
                    text, profile, keep_all, std::nullopt, "T", "1", {}, {}, {}, tuning);
                ASSERT_EQ(got.body, want.body) << profile << " keep_all=" << keep_all
                                               << " batch=" << tuning.records_per_batch << "\n"
                                               << text;
                EXPECT_EQ(got.report.records_processed, want.report.records_processed);
                EXPECT_EQ(got.report.warnings, want.report.warnings);
                EXPECT_EQ(got.report.errors, 0u);
                EXPECT_EQ(got.report.dropped_fields, want.report.dropped_fields) << text;
                EXPECT_EQ(got.report.dropped_prefixes, want.report.dropped_prefixes) << text;
            }
        }
    }
}

// Most logs repeat one record's names, in the same places, in the next: records made from one
// list of pieces, each changed a little (two places swapped, a piece replaced, repeated or
// dropped), read the same as the record functions have them.
TEST(ConvertStream, RecordsThatRepeatTheirNamesAsComposed) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> base;
        const std::size_t fields = 1 + rng() % 12;
        for (std::size_t i = 0; i < fields; ++i) base.push_back(PIECES[rng() % PIECES.size()]);
        std::string text = rng() % 2 == 0 ? "<EOH>\n" : "";
        for (std::size_t r = 0, records = 2 + rng() % 8; r < records; ++r) {
            std::vector<std::string> rec = base;
            switch (rng() % 5) {
                case 0:
                    std::swap(rec[rng() % rec.size()], rec[rng() % rec.size()]);
                    break;
                case 1:
                    rec[rng() % rec.size()] = PIECES[rng() % PIECES.size()];
                    break;
                case 2:
                    rec.push_back(rec[rng() % rec.size()]);
                    break;
                case 3:
                    rec.erase(rec.begin() + static_cast<std::ptrdiff_t>(rng() % rec.size()));
                    break;
                default:
                    break;
            }
            for (const std::string& piece : rec) text += piece;
            text += "<EOR>\n";
        }
        const adif::detail::RunTuning& tuning = TUNINGS[round % std::size(TUNINGS)];
        for (const std::string profile : {"log4om", "hrd", "generic"}) {
            const Expected want = compose(text, profile, false);
            const adif::ConversionResult got = adif::detail::convert(
                text, profile, false, std::nullopt, "T", "1", {}, {}, {}, tuning);
            ASSERT_EQ(got.body, want.body) << profile << "\n" << text;
            EXPECT_EQ(got.report.records_processed, want.report.records_processed);
            EXPECT_EQ(got.report.warnings, want.report.warnings);
            EXPECT_EQ(got.report.dropped_fields, want.report.dropped_fields) << text;
            EXPECT_EQ(got.report.dropped_prefixes, want.report.dropped_prefixes) << text;
        }
    }
}

// Records of many fields are looked up through an index of their names, and many distinct
// dropped names through an index of the counts: a repeated name, in any case, keeps its first
// place and takes the last value, before and after the index takes over, and from record to
// record (the index is reused), as the record functions have it.
TEST(ConvertStream, ManyFieldsAndManyDroppedNamesAsComposed) {
    struct Case {
        const char* what;
        int fields;    // per record
        int distinct;  // names among them
        int records;
        bool twice = false;           // each field at once again, with another value
        const char* middle = "";      // text put amid each record's fields
        const char* end = "<EOR>\n";  // how each record ends
    };
    const std::vector<Case> cases = {
        {"below the index", 30, 20, 3},
        {"index taking over with repeats before", 40, 25, 3},
        {"repeats only after the index", 200, 150, 2},
        {"a large record, then small ones", 5000, 4000, 1},
        {"large records sharing names", 3000, 2500, 3},
        {"every name distinct", 700, 700, 4},
        // The index's look-ups wait a few names: a name repeated right after itself is
        // looked up while its first field is still waiting.
        {"each name twice in a row", 300, 200, 2, true},
        // Past 4096 names the look-ups of the record's index and of the dropped names' counts
        // are queued.
        {"twice in a row, with the look-ups queued", 14000, 13000, 2, true},
        // A long record's storage is sized from a look ahead at its "<" up to the next
        // "<EOR>": whatever that guess, too small, too large or not made, the run is the same.
        {"a record end inside a value", 300, 250, 2, false, "<NOTES:5><EOR>"},
        {"values full of \"<\"", 100, 80, 2, false,
         "<NOTES:40><<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<"},
        {"record ends the look ahead does not see", 300, 250, 3, false, "", "< eor >\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "h<EOH>";
        for (int r = 0; r < c.records; ++r) {
            for (int f = 0; f < c.fields; ++f) {
                if (f == c.fields / 2) text += c.middle;
                const int n = (f * 7 + r) % c.distinct;
                // Names in both cases, some dropped by prefix (APP_) or by name (PROGRAMID).
                std::string name = (n % 3 == 0   ? "app_f"
                                    : n % 3 == 1 ? "F"
                                                 : "f") +
                                   std::to_string(n);
                if (n == 1) name = "PROGRAMID";
                for (int copy = 0; copy < (c.twice ? 2 : 1); ++copy) {
                    const std::string value =
                        std::to_string(r) + "v" + std::to_string(f) + "c" + std::to_string(copy);
                    text += "<" + name + ":" + std::to_string(value.size()) + ">" + value;
                }
            }
            text += c.end;
            if (c.fields > 1000) text += "<CALL:4>W1AW<F3:1>x<app_f0:1>y<EOR>\n";
        }
        for (const std::string profile : {"hrd", "generic"}) {
            const Expected want = compose(text, profile, false);
            const adif::ConversionResult got = adif::detail::convert(
                text, profile, false, std::nullopt, "T", "1", {}, {}, {}, TUNINGS[1]);
            ASSERT_EQ(got.body, want.body) << profile;
            EXPECT_EQ(got.report.dropped_fields, want.report.dropped_fields);
            EXPECT_EQ(got.report.dropped_prefixes, want.report.dropped_prefixes);
        }
    }
}

// A caller that keeps its text (and reads it meanwhile) gets the same run; the text is left
// as it was.
TEST(ConvertStream, OverTextTheCallerKeeps) {
    std::mt19937 rng(17);
    std::string large = "<EOH>";
    while (large.size() < (std::size_t{3} << 20)) large += random_text(rng);  // two threads
    std::vector<std::string> texts = {large};
    for (int i = 0; i < 200; ++i) texts.push_back(random_text(rng));
    for (const std::string& text : texts) {
        const std::string before = text;
        adif::ConversionOptions options;
        options.profile = "generic";
        options.output_text = adif::OutputText::utf8_bytes;
        const adif::ConversionResult want = adif::convert_stream(text, options);
        adif::Diagnosis beside;
        std::thread diagnosing([&] { beside = adif::diagnose_text(text); });
        const adif::ConversionResult got = adif::convert_stream_view(text, options);
        diagnosing.join();
        EXPECT_EQ(beside, adif::diagnose_text(text));
        ASSERT_EQ(got.header, want.header);
        ASSERT_EQ(got.body, want.body) << text;
        EXPECT_EQ(got.report, want.report);
        EXPECT_EQ(text, before);
    }
}

// The sinks see the same calls, in the same order, whichever thread reads the records; a
// sink that throws stops the run and the reading thread with it.
TEST(ConvertStream, ReadingThreadKeepsTheSinksInOrder) {
    std::string text = "<EOH>";
    for (int i = 0; i < 1200; ++i)
        text += (i % 7 == 0) ? "<NAME:1>x<EOR>" : "<CALL:4>W1AW<QSO_DATE:8>20240101<EOR>";
    auto run = [&](const adif::detail::RunTuning& tuning) {
        std::vector<std::string> calls;
        adif::detail::convert(
            text, "generic", false, std::nullopt, "T", "1",
            [&](std::int64_t p) { calls.push_back("progress " + std::to_string(p)); },
            [&](std::string_view line) { calls.emplace_back(line); }, {}, tuning);
        return calls;
    };
    const auto single = run({std::size_t(-1), 512});
    EXPECT_EQ(run({0, 1}), single);
    EXPECT_EQ(run({0, 64}), single);

    int seen = 0;
    const auto throwing = [&](std::int64_t p) {
        if (p >= 50 && ++seen == 1) throw std::runtime_error("stop");
    };
    EXPECT_THROW(adif::detail::convert(text, "generic", false, std::nullopt, "T", "1", throwing, {},
                                       {}, {0, 8}),
                 std::runtime_error);
}

// Keeps what a run writes, handing out blocks of a few kilobytes.
class KeptOutput final : public adif::OutputSink {
public:
    void start(std::string_view given) override { header = std::string(given); }
    std::span<char> next_block(std::size_t min_size) override {
        block_.assign(std::max<std::size_t>(min_size, 4096), '\0');
        return block_;
    }
    void block_done(std::size_t used) override {
        body.append(block_.data(), used);
        if (on_block) std::exchange(on_block, nullptr)();
    }

    std::string header;
    std::string body;
    std::function<void()> on_block;  // called once, when the first block is done

private:
    std::string block_;
};

// What a run gave: its output, its report and the calls of its sinks, in order.
struct RunSeen {
    std::string header;
    std::string body;
    adif::ConversionReport report;
    std::vector<std::string> calls;
    bool operator==(const RunSeen&) const = default;
};

struct ArrivingCase {
    const char* what;
    adif::ConversionOptions options;
    bool sinks = false;  // a log and a progress sink, which need the count of the whole text
    // The log takes (level, message) and throws every time, so that each line is tried twice.
    bool failing_log = false;
};

std::vector<ArrivingCase> arriving_cases() {
    std::vector<ArrivingCase> cases;
    adif::ConversionOptions o;
    o.profile = "generic";
    cases.push_back({"quiet", o});
    o.profile = "log4om";
    cases.push_back({"with the log and the progress", o, true});
    o.profile = "generic";
    o.value_check = adif::ValueCheck::counted;
    cases.push_back({"values counted, the log failing", o, true, true});
    o.value_check = adif::ValueCheck::off;
    o.profile = "hrd";
    o.value_check = adif::ValueCheck::listed;
    o.output_text = adif::OutputText::utf8_bytes;
    cases.push_back({"values checked, lengths in bytes", o});
    o.fix_values = true;  // the fixes may vote on the whole body's dates
    cases.push_back({"values fixed", o});
    return cases;
}

// The run over `text` whole, or over `arriving` when given (fed by the caller, or by
// `first_block` once the run has written its first block).
RunSeen run_over(std::string_view text, const ArrivingCase& c, adif::ArrivingText* arriving,
                 std::function<void(const RunSeen&)> first_block = nullptr) {
    RunSeen seen;
    KeptOutput out;
    if (first_block) out.on_block = [&] { first_block(seen); };
    adif::ProgressSink progress;
    adif::LogSink log;
    if (c.sinks) {
        progress = [&](std::int64_t p) { seen.calls.push_back("progress " + std::to_string(p)); };
        log = [&](std::string_view line) { seen.calls.emplace_back(line); };
    }
    if (c.failing_log)
        log = adif::LogSink::LevelForm([&](adif::LogLevel level, std::string_view message) {
            seen.calls.push_back(std::string(level) + ": " + std::string(message));
            throw std::runtime_error("the log is full");
        });
    adif::RunOutput r = arriving ? adif::convert_into(*arriving, c.options, progress, log, out)
                                 : adif::convert_into(text, c.options, progress, log, out);
    seen.header = std::move(r.header);
    seen.body = std::move(out.body);
    EXPECT_EQ(seen.header, out.header);
    seen.report = std::move(r.report);
    return seen;
}

// The run over `text` begun when its first `cut` bytes have arrived; the rest arrives in
// `parts` parts while the run goes on.
RunSeen run_arriving(std::string_view text, const ArrivingCase& c, std::size_t cut,
                     std::size_t parts) {
    adif::ArrivingText arriving;
    if (cut > 0) arriving.arrived(text.substr(0, cut));
    RunSeen got;
    std::exception_ptr failure;
    std::thread run([&] {
        try {
            got = run_over(text, c, &arriving);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const std::size_t step = std::max<std::size_t>(1, (text.size() - cut) / (parts + 1));
    for (std::size_t end = cut + step; parts > 0 && end < text.size(); end += step, --parts)
        arriving.arrived(text.substr(0, end));
    arriving.complete(text);
    run.join();
    if (failure) std::rethrow_exception(failure);
    return got;
}

// A run begun while its text still arrives gives what the run over the whole text gives: the
// same output, report and calls of the sinks, wherever the text so far ends (inside a mark of
// byte order, the header, a tag, a value, a character, a record end) and however it goes on.
TEST(ConvertInto, OverArrivingTextAsOverTheWhole) {
    const std::vector<ArrivingCase> cases = arriving_cases();
    // Short texts of awkward pieces, cut at every byte.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 40; ++round) {
        std::string text = random_text(rng);
        if (round % 4 == 0) text = "\xEF\xBB\xBF" + text;
        const ArrivingCase& c = cases[round % cases.size()];
        const RunSeen want = run_over(text, c, nullptr);
        for (std::size_t cut = 0; cut < text.size(); ++cut)
            ASSERT_EQ(run_arriving(text, c, cut, 0), want) << c.what << ", cut at " << cut << ":\n"
                                                           << text;
    }
    // Real files, at a few places each, the rest arriving in parts.
    for (const std::string& path : adif_test::all_adi_files()) {
        const std::string text = adif_test::read_bytes(path);
        for (const ArrivingCase& c : cases) {
            if (c.options.fix_values) continue;  // its waiting is the log's, tried above
            const RunSeen want = run_over(text, c, nullptr);
            for (std::size_t cut : {std::size_t{0}, text.size() / 3, text.size() - 1})
                EXPECT_EQ(run_arriving(text, c, cut, 5), want)
                    << path << ", " << c.what << ", cut at " << cut;
        }
    }
}

// A large text read on a second thread, arriving in many parts, some cutting a long record.
TEST(ConvertInto, LargeArrivingTextInManyParts) {
    std::string text = "header <EOH>\n";
    for (int i = 0; text.size() < (std::size_t{3} << 20); ++i) {
        text += "<CALL:4>W1AW<QSO_DATE:8>20240101<NAME:5>J\xC3\xB6rg<EOR>\n";
        if (i % 5000 == 0) {  // a record of many fields, spanning parts
            for (int f = 0; f < 4000; ++f)
                text += "<F" + std::to_string(f) + ":2>" + std::to_string(f % 90 + 10);
            text += "<EOR>\n";
        }
    }
    for (const ArrivingCase& c : arriving_cases()) {
        const RunSeen want = run_over(text, c, nullptr);
        EXPECT_EQ(run_arriving(text, c, 0, 300), want) << c.what;
        EXPECT_EQ(run_arriving(text, c, 100000, 7), want) << c.what;
    }
}

// The log and the progress of a run that has written records before its text is whole are
// held until the text is there to count, then come as in the run over the whole text.
TEST(ConvertInto, SinksHeldUntilTheTextIsWhole) {
    std::string text = "<ADIF_VER:5>3.1.6<PROGRAMID:4>TEST<EOH>\n";
    for (int i = 0; i < 3000; ++i)
        text += i % 9 == 0 ? "<NAME:4>J\xC3\xB6rg<BAND:3>20M<EOR>\n"
                           : "<CALL:4>W1AW<QSO_DATE:8>20240101<APP_X_Y:1>1<EOR>\n";
    for (const ArrivingCase& c : arriving_cases()) {
        if (!c.sinks) continue;
        const RunSeen want = run_over(text, c, nullptr);
        ASSERT_GT(want.calls.size(), 20u) << c.what;
        for (std::size_t cut : {text.size() / 4, text.size() / 2, text.size() - 40}) {
            adif::ArrivingText arriving;
            arriving.arrived(std::string_view(text).substr(0, cut));
            std::size_t calls_before_whole = 0;
            const RunSeen got = run_over(text, c, &arriving, [&](const RunSeen& so_far) {
                calls_before_whole = so_far.calls.size();
                arriving.complete(text);
            });
            EXPECT_EQ(calls_before_whole, 0u) << c.what << ", cut at " << cut;
            EXPECT_EQ(got, want) << c.what << ", cut at " << cut;
        }
    }
}

// A long record that has arrived before the whole text waits for it, so that the lines held
// go out before the record is worked on (a value transliterated piece by piece may take long).
TEST(ConvertInto, HeldLinesGoBeforeALongRecord) {
    std::string text = "<EOH>\n<CALL:4>JA1A<COMMENT:100000>" + std::string(100000, 'x') +
                       "<EOR>\n<CALL:4>W1AW<EOR>\n";
    adif::ConversionOptions options;
    options.profile = "generic";
    adif::ArrivingText arriving;
    arriving.arrived(std::string_view(text).substr(0, text.size() - 5));
    std::vector<std::string> events;
    std::mutex mutex;
    auto note = [&](std::string e) {
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    };
    // A block is asked for once a record is written.
    struct NotedOutput final : adif::OutputSink {
        std::function<void()> asked;
        std::string block;
        std::span<char> next_block(std::size_t min_size) override {
            if (asked) std::exchange(asked, nullptr)();
            block.resize(std::max<std::size_t>(min_size, 4096));
            return block;
        }
        void block_done(std::size_t) override {}
    } out;
    out.asked = [&] { note("block"); };
    std::thread run([&] {
        adif::convert_into(
            arriving, options, nullptr, [&](std::string_view line) { note(std::string(line)); },
            out);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    note("whole");
    arriving.complete(text);
    run.join();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "whole");
    EXPECT_EQ(events[1], "[INFO] Totale record stimati (conteggio <EOR>): 2");
}

// A progress sink that throws ends the run over a text still arriving as it ends the run over
// the whole text: with the same failure, after the same calls of the sinks.
TEST(ConvertInto, FailingProgressOverArrivingTextAsOverTheWhole) {
    std::string text = "<ADIF_VER:5>3.1.6<EOH>\n";
    for (int i = 0; i < 3000; ++i)
        text += i % 7 == 0 ? "<NAME:3>Ann<EOR>\n" : "<CALL:4>W1AW<QSO_DATE:8>20240101<EOR>\n";
    adif::ConversionOptions options;
    options.profile = "generic";
    for (std::int64_t failing_at : {0, 1, 17, 99, 100}) {
        auto run = [&](adif::ArrivingText* arriving) {
            std::vector<std::string> calls;
            KeptOutput out;
            const adif::ProgressSink progress = [&](std::int64_t p) {
                calls.push_back("progress " + std::to_string(p));
                if (p == failing_at) throw std::runtime_error("progress " + std::to_string(p));
            };
            const adif::LogSink log = [&](std::string_view line) { calls.emplace_back(line); };
            try {
                if (arriving)
                    adif::convert_into(*arriving, options, progress, log, out);
                else
                    adif::convert_into(text, options, progress, log, out);
                calls.emplace_back("finished");
            } catch (const std::runtime_error& e) {
                calls.push_back(std::string("failed: ") + e.what());
            }
            return calls;
        };
        const std::vector<std::string> want = run(nullptr);
        for (std::size_t cut : {std::size_t{0}, std::size_t{30}, text.size() / 2}) {
            adif::ArrivingText arriving;
            if (cut > 0) arriving.arrived(std::string_view(text).substr(0, cut));
            std::vector<std::string> got;
            std::thread runner([&] { got = run(&arriving); });
            arriving.arrived(std::string_view(text).substr(0, text.size() - 10));
            arriving.complete(text);
            runner.join();
            EXPECT_EQ(got, want) << "failing at " << failing_at << ", cut at " << cut;
        }
    }
}

// Abandoned, the run ends with Stopped, whether it waits for the header or is under way.
TEST(ConvertInto, AbandonedTextStopsTheRun) {
    std::string text = "<EOH>";
    while (text.size() < (std::size_t{1} << 20)) text += "<CALL:4>W1AW<QSO_DATE:8>20240101<EOR>";
    const ArrivingCase c = arriving_cases()[0];
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, text.size() / 2}) {
        adif::ArrivingText arriving;
        if (cut > 0) arriving.arrived(std::string_view(text).substr(0, cut));
        bool stopped = false;
        std::thread run([&] {
            try {
                run_over(text, c, &arriving);
            } catch (const adif::Stopped&) {
                stopped = true;
            }
        });
        arriving.abandon();
        run.join();
        EXPECT_TRUE(stopped) << cut;
        arriving.complete(text);  // too late: nothing changes
        EXPECT_THROW(arriving.now(), adif::Stopped);
    }
}

}  // namespace
