// The stages of the conversion run, each driven alone: the record they pass along, the
// normalisation, the profile's drop, the CALL/QSO_DATE warning, the output text and the body
// writer with its sinks; then the run written into a sink of its own, and its stop flag.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/run_internal.h"
#include "adiflib/run/drop_by_profile.h"
#include "adiflib/run/encode_output.h"
#include "adiflib/run/normalise.h"
#include "adiflib/run/record_fields.h"
#include "adiflib/run/require_call_and_date.h"
#include "adiflib/run/write_body.h"

namespace {

using adif::OutputText;
using adif::detail::Role;
using adif::detail::RoleTable;
using adif::run::FieldView;
using adif::run::RecordFields;
using adif::run::RecordWorkspace;
using adif::run::RoleSet;

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Fields as the reading stage hands them over: upper-case names, values as read, each field
// with the role `roles` gives its name.
struct Fields {
    std::vector<FieldView> views;
    RoleSet roles = 0;
};

Fields fields_of(const RoleTable& roles, const Pairs& pairs) {
    Fields f;
    for (const auto& [name, value] : pairs) {
        const Role role = roles.role(name);
        f.views.push_back({name, value, 0, adif::detail::is_ascii(value), role});
        f.roles |= adif::run::role_bit(role);
    }
    return f;
}

Pairs pairs_of(const RecordFields& rec) {
    Pairs out;
    for (const FieldView& f : rec) out.emplace_back(f.name, f.value);
    return out;
}

const RoleTable& generic_roles() {
    static const RoleTable table(adif::PROFILE_GENERIC_DROP_FIELDS,
                                 adif::PROFILE_GENERIC_DROP_PREFIXES);
    return table;
}

struct Log {
    std::vector<std::string> lines;
    adif::LogSink sink() {
        return adif::LogSink::LineForm([this](std::string_view l) { lines.emplace_back(l); });
    }
};

// A run context over the default options and `log`.
struct Context {
    adif::ConversionOptions options;
    Log log;
    adif::LogSink sink = log.sink();
    adif::run::RunContext context{options, adif::PROFILES[2], {}, sink};
};

TEST(RunStageRecord, AppendKeepsTheNextRecordAndRemoveKeepsTheOrder) {
    // Two records one after the other, as they lie in a batch.
    Fields batch = fields_of(generic_roles(), {{"CALL", "K1AB"},
                                               {"APP_X", "1"},
                                               {"MODE", "PSK31"},
                                               {"CALL", "N0X"},
                                               {"QSO_DATE", "20240101"}});
    RecordWorkspace workspace(generic_roles());
    RecordFields first(7, std::span(batch.views.data(), 3), 0, workspace);
    std::string& made = first.new_value();
    made = "PSK";
    first.append("SUBMODE", made);
    for (int i = 0; i < 40; ++i) first.new_value() = "more";  // earlier buffers stay in place
    first.append("APP_Y", "2");
    EXPECT_EQ(pairs_of(first), (Pairs{{"CALL", "K1AB"},
                                      {"APP_X", "1"},
                                      {"MODE", "PSK31"},
                                      {"SUBMODE", "PSK"},
                                      {"APP_Y", "2"}}));
    EXPECT_EQ(batch.views[3].value, "N0X");  // the next record is untouched
    EXPECT_TRUE(first.holds(Role::drop_by_prefix));

    first.remove_if([](const FieldView& f) { return f.role == Role::drop_by_prefix; });
    EXPECT_EQ(pairs_of(first), (Pairs{{"CALL", "K1AB"}, {"MODE", "PSK31"}, {"SUBMODE", "PSK"}}));
    EXPECT_FALSE(first.holds(Role::drop_by_prefix));
    EXPECT_TRUE(first.holds(Role::call));
    first.append("TIME_ON", "1200");  // after a removal from grown fields
    EXPECT_EQ(pairs_of(first).back(),
              (std::pair<std::string_view, std::string_view>{"TIME_ON", "1200"}));
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first.number(), 7u);
    EXPECT_EQ(first.time_on(), "1200");
    EXPECT_EQ(first.call(), "K1AB");
    EXPECT_EQ(first.qso_date(), "");

    // The next record starts from its own fields, not from what the last one grew.
    RecordFields second(8, std::span(batch.views.data() + 3, 2), batch.roles, workspace);
    second.append("NAME", "Jörg");
    EXPECT_EQ(pairs_of(second),
              (Pairs{{"CALL", "N0X"}, {"QSO_DATE", "20240101"}, {"NAME", "Jörg"}}));
    EXPECT_FALSE(second.find("NAME")->ascii);
}

TEST(RunStageNormalise, TrimsAndKeepsTheDigitsOfDatesAndTimes) {
    struct Case {
        std::string_view name;
        std::string_view raw;
        std::string_view want;
    };
    const Case cases[] = {
        {"NAME", "  Jörg \t", "Jörg"},
        {"QTH", "\u3000x\u00A0", "x"},
        {"CALL", " W1AW ", "W1AW"},
        {"QSO_DATE", " 2024-01-02 ", "20240102"},
        {"TIME_ON", "12:34", "1234"},
        {"TIME_OFF", "1 2:3\u00A05:00", "123500"},
        {"TIME_OFF", "abc", ""},
        {"QSO_DATE_OFF", "2024-01-03", "2024-01-03"},  // only three fields lose separators
        {"APP_X", " 1 ", "1"},  // a field the profile will drop is normalised all the same
    };
    adif::run::Normalise normalise;
    RecordWorkspace workspace(generic_roles());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields f = fields_of(generic_roles(), {{c.name, c.raw}});
        RecordFields rec(1, f.views, f.roles, workspace);
        normalise(rec);
        EXPECT_EQ(rec[0].value, c.want);
        // The writer takes the size of a value marked ASCII for its length.
        EXPECT_TRUE(!rec[0].ascii || adif::detail::is_ascii(rec[0].value));
    }

    // The three fields of one record that need their digits picked out keep them apart.
    Fields f =
        fields_of(generic_roles(),
                  {{"QSO_DATE", "2024-01-02"}, {"TIME_ON", "12:34"}, {"TIME_OFF", "12:35:00"}});
    RecordFields rec(1, f.views, f.roles, workspace);
    normalise(rec);
    EXPECT_EQ(pairs_of(rec),
              (Pairs{{"QSO_DATE", "20240102"}, {"TIME_ON", "1234"}, {"TIME_OFF", "123500"}}));
}

TEST(RunStageDrop, RemovesWhatTheProfileDropsAndCountsByFirstDrop) {
    adif::run::DropByProfile drop;
    RecordWorkspace workspace(generic_roles());
    Fields a = fields_of(
        generic_roles(),
        {{"APP_B", "1"}, {"CALL", "K1AB"}, {"PROGRAMID", "x"}, {"XAPP_", "stays"}, {"APP_A", "2"}});
    RecordFields ra(1, a.views, a.roles, workspace);
    drop(ra);
    EXPECT_EQ(pairs_of(ra), (Pairs{{"CALL", "K1AB"}, {"XAPP_", "stays"}}));
    EXPECT_TRUE(ra.holds(Role::call));

    Fields b = fields_of(generic_roles(), {{"APP_A", "3"}, {"PROGRAMVERSION", "1"}});
    RecordFields rb(2, b.views, b.roles, workspace);
    drop(rb);
    EXPECT_TRUE(rb.empty());
    EXPECT_EQ(rb.roles(), 0u);

    adif::ConversionReport report;
    drop.finish(report);
    EXPECT_EQ(report.dropped_fields, (adif::CountMap{{"PROGRAMID", 1}, {"PROGRAMVERSION", 1}}));
    EXPECT_EQ(report.dropped_prefixes, (adif::CountMap{{"APP_B", 1}, {"APP_A", 2}}));

    // In keep-all mode the run's table drops nothing.
    const RoleTable keep_all({}, {});
    adif::run::DropByProfile keep;
    Fields c = fields_of(keep_all, {{"APP_B", "1"}, {"PROGRAMID", "x"}});
    RecordFields rc(3, c.views, c.roles, workspace);
    keep(rc);
    EXPECT_EQ(rc.size(), 2u);
}

TEST(RunStageRequireCallAndDate, CountsEveryRecordAndLogsTheFirstTwenty) {
    Context ctx;
    adif::run::RequireCallAndDate require(ctx.context);
    RecordWorkspace workspace(generic_roles());
    struct Case {
        Pairs fields;
        bool warned;
    };
    const Case cases[] = {
        {{{"CALL", "K1AB"}, {"QSO_DATE", ""}}, false},  // an empty value is present
        {{{"QSO_DATE", "20240101"}}, true},
        {{{"CALL", "K1AB"}}, true},
        {{{"NAME", "x"}}, true},
    };
    std::uint64_t number = 0;
    for (const Case& c : cases) {
        Fields f = fields_of(generic_roles(), c.fields);
        RecordFields rec(++number, f.views, f.roles, workspace);
        const std::size_t before = ctx.log.lines.size();
        require(rec);
        EXPECT_EQ(ctx.log.lines.size(), before + (c.warned ? 1 : 0)) << number;
    }
    EXPECT_EQ(ctx.log.lines.at(0), "[WARNING] Record 2: manca CALL o QSO_DATE");
    for (int i = 0; i < 30; ++i) {
        Fields f = fields_of(generic_roles(), {{"NAME", "x"}});
        RecordFields rec(++number, f.views, f.roles, workspace);
        require(rec);
    }
    EXPECT_EQ(ctx.log.lines.size(), 20u);
    EXPECT_EQ(ctx.log.lines.back(), "[WARNING] Record 21: manca CALL o QSO_DATE");
    adif::ConversionReport report;
    require.finish(report);
    EXPECT_EQ(report.warnings, 33u);
}

TEST(RunStageEncode, LengthsAndSizeInEachOutputText) {
    struct Case {
        OutputText text;
        std::string_view name_value;  // the NAME as written
        std::size_t name_length;
    };
    const Case cases[] = {
        {OutputText::utf8_chars, "Jörg", 4},
        {OutputText::utf8_bytes, "Jörg", 5},
        {OutputText::latin1, "J\xF6rg", 4},
    };
    RecordWorkspace workspace(generic_roles());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(adif::output_text_name(c.text)));
        adif::run::EncodeForOutput encode(c.text);
        Fields f = fields_of(generic_roles(), {{"CALL", "K1AB"}, {"NAME", "Jörg"}, {"X", ""}});
        RecordFields rec(1, f.views, f.roles, workspace);
        encode(rec);
        EXPECT_EQ(rec[1].value, c.name_value);
        EXPECT_EQ(rec[1].length, c.name_length);
        EXPECT_EQ(rec[2].length, 0u);
        const adif::Record written{{"CALL", "K1AB"}, {"NAME", "Jörg"}, {"X", ""}};
        EXPECT_EQ(rec.text_size, adif::record_to_adi_lines(written, c.text).size());
        EXPECT_EQ(encode.transliterated(), 0u);
    }

    Context ctx;
    ctx.options.output_text = OutputText::latin1;
    adif::run::EncodeForOutput encode(OutputText::latin1);
    Fields f = fields_of(generic_roles(), {{"NAME", "Иван"}, {"QTH", "公里"}, {"RIG", "IC-7300"}});
    RecordFields rec(1, f.views, f.roles, workspace);
    encode(rec);
    EXPECT_EQ(pairs_of(rec), (Pairs{{"NAME", "Ivan"}, {"QTH", "gong li"}, {"RIG", "IC-7300"}}));
    adif::ConversionReport report;
    report.repairs.emplace();
    encode.finish(ctx.context, report);
    EXPECT_EQ(report.repairs->values_transliterated, 2u);
    EXPECT_EQ(ctx.log.lines,
              std::vector<std::string>{"[INFO] Valori traslitterati in ISO-8859-1: 2"});
}

// A sink that hands out blocks of its own size (at least what is asked) and keeps what was
// written, checking that the writer says how much of each block it used before the next, and
// that the header came once, before the body.
class BlockSink final : public adif::OutputSink {
public:
    explicit BlockSink(std::size_t block) : block_(block) {}

    void start(std::string_view header) override {
        EXPECT_EQ(starts_, 0u);
        EXPECT_EQ(blocks_, 0u) << "the header came after the body";
        ++starts_;
        header_ = header;
    }

    std::span<char> next_block(std::size_t min_size) override {
        EXPECT_FALSE(open_) << "a block asked for before the last one was done";
        open_ = true;
        buffer_.assign(std::max(min_size, block_), '#');
        ++blocks_;
        return buffer_;
    }
    void block_done(std::size_t used) override {
        EXPECT_TRUE(open_);
        EXPECT_LE(used, buffer_.size());
        open_ = false;
        body_.append(buffer_.data(), used);
    }

    const std::string& body() const {
        EXPECT_FALSE(open_) << "the last block was not handed back";
        return body_;
    }
    std::size_t blocks() const { return blocks_; }
    const std::string& header() const { return header_; }

private:
    std::size_t block_;
    std::string buffer_;
    std::string header_;
    std::string body_;
    bool open_ = false;
    std::size_t blocks_ = 0;
    std::size_t starts_ = 0;
};

TEST(RunStageWrite, RecordsWholeInBlocksOfAnySize) {
    std::vector<Pairs> records = {
        {{"CALL", "K1AB"}, {"NAME", "Jörg"}},
        {},
        {{"COMMENT", "a comment longer than the smallest block, with <EOR> inside"}},
        {{"CALL", "N0X"}},
    };
    std::string want;
    for (const Pairs& p : records) {
        adif::Record rec;
        for (const auto& [n, v] : p) rec.set(std::string(n), std::string(v));
        want += adif::record_to_adi_lines(rec);
    }
    RecordWorkspace workspace(generic_roles());
    for (const std::size_t block : {1u, 16u, 40u, 4096u}) {
        SCOPED_TRACE(block);
        BlockSink sink(block);
        adif::run::StringSink strings({}, 0);
        {
            adif::run::BodyWriter to_blocks(sink);
            adif::run::BodyWriter to_string(strings);
            adif::run::EncodeForOutput encode(OutputText::utf8_chars);
            for (const Pairs& p : records) {
                Fields f = fields_of(generic_roles(), p);
                RecordFields rec(1, f.views, f.roles, workspace);
                encode(rec);
                to_blocks(rec);
                to_string(rec);
            }
            to_blocks.finish();
            to_string.finish();
        }
        EXPECT_EQ(sink.body(), want);
        EXPECT_EQ(strings.take(), want);
        if (block == 4096) {
            EXPECT_EQ(sink.blocks(), 1u);
        }
    }

    BlockSink untouched(64);
    adif::run::BodyWriter nothing(untouched);
    nothing.finish();
    EXPECT_EQ(untouched.blocks(), 0u);
}

// Pieces of ADI from which random texts are made; enough records that a text spans batches.
std::string random_log(std::mt19937& rng, std::size_t records) {
    static const char* const PIECES[] = {
        "<CALL:4>W1AW",      "<call:5>k1abc", "<QSO_DATE:10>2024-01-02",
        "<TIME_ON:5>12:34",  "<NAME:4>José",  "<APP_LOG:3>abc",
        "<PROGRAMID:4>Test", "<sfi:3>120",    "<COMMENT:5> <EOR>",
        "<MODE>CW",          "\r\n",          "<NOTES:3>公里x",
    };
    std::string text = "header <ADIF_VER:5>3.1.4 <EOH>\n";
    for (std::size_t r = 0; r < records; ++r) {
        const std::size_t n = 1 + rng() % 8;
        for (std::size_t i = 0; i < n; ++i) text += PIECES[rng() % std::size(PIECES)];
        text += "<EOR>\n";
    }
    return text;
}

TEST(RunIntoSink, SameBodyAsTheStringWhateverTheBlocks) {
    std::mt19937 rng(5);
    const std::string text = random_log(rng, 3000);
    for (OutputText output : adif::OUTPUT_TEXTS) {
        adif::ConversionOptions options;
        options.profile = "generic";
        options.output_text = output;
        const adif::ConversionResult want = adif::convert_stream(text, options);
        for (const adif::detail::RunTuning tuning :
             {adif::detail::RunTuning{0, 5}, adif::detail::RunTuning{std::size_t(-1), 64}}) {
            BlockSink sink(1000);
            const adif::RunOutput got =
                adif::detail::convert_into(text, options, {}, {}, sink, tuning);
            EXPECT_EQ(got.header, want.header);
            EXPECT_EQ(sink.header(), want.header);
            EXPECT_EQ(sink.body(), want.body);
            EXPECT_EQ(got.report, want.report);
        }
    }
}

// The public entry through SinkTo, to an object with the same two calls that hands out small
// blocks (any record larger than one): the header as a block of its own, then the body, for
// every output text.
TEST(RunIntoSink, PassedOnHeaderFirst) {
    struct Target {
        std::size_t size;
        std::string block;
        std::string text;
        std::size_t blocks = 0;
        std::span<char> next_block(std::size_t min_size) {
            block.assign(std::max(min_size, size), '#');
            ++blocks;
            return block;
        }
        void block_done(std::size_t used) { text.append(block, 0, used); }
    };
    std::mt19937 rng(9);
    const std::string text = random_log(rng, 50);
    for (OutputText output : adif::OUTPUT_TEXTS) {
        adif::ConversionOptions options;
        options.profile = "hrd";
        options.output_text = output;
        const adif::ConversionResult want = adif::convert_stream(text, options);
        for (const std::size_t size : {1u, 7u, 100000u}) {
            Target target{size, {}, {}};
            adif::SinkTo<Target> sink(target);
            const adif::RunOutput got = adif::convert_into(text, options, {}, {}, sink);
            EXPECT_EQ(target.text, want.header + want.body);
            EXPECT_EQ(got.header, want.header);
            EXPECT_EQ(got.report, want.report);
            if (size == 100000) {
                EXPECT_EQ(target.blocks, 2u);
            }
        }
    }
}

// A run whose stop flag is raised ends with Stopped between two batches: the records of the
// batch at hand are taken, no later one, and the closing 100 is never reported.
TEST(RunStopFlag, EndsTheRunBetweenBatches) {
    // 100 records, so that each one is a percentage of its own.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "<CALL:4>W1AW<QSO_DATE:8>20240101<EOR>\n";
    for (const adif::detail::RunTuning tuning :
         {adif::detail::RunTuning{0, 8}, adif::detail::RunTuning{std::size_t(-1), 8}}) {
        SCOPED_TRACE(tuning.threaded_from_bytes);
        std::atomic<bool> stop{false};
        adif::ConversionOptions options;
        options.profile = "generic";
        options.stop = &stop;

        // Not raised: the same run as without a flag.
        const adif::ConversionResult plain = adif::convert_stream(text, options);
        options.stop = nullptr;
        EXPECT_EQ(plain.body, adif::convert_stream(text, options).body);
        options.stop = &stop;

        // Raised before the run: no record is taken.
        stop = true;
        std::vector<std::int64_t> progress;
        auto record_progress = [&](std::int64_t p) { progress.push_back(p); };
        EXPECT_THROW(adif::detail::convert(text, options, record_progress, {}, {}, tuning),
                     adif::Stopped);
        EXPECT_TRUE(progress.empty());

        // Raised while the 20th record is taken: that batch (records 17 to 24) is finished.
        stop = false;
        progress.clear();
        std::vector<std::string> log;
        int taken = 0;
        auto raise_at_20 = [&](std::int64_t p) {
            progress.push_back(p);
            if (++taken == 20) stop = true;
        };
        try {
            adif::detail::convert(
                text, options, raise_at_20, [&](std::string_view l) { log.emplace_back(l); }, {},
                tuning);
            ADD_FAILURE() << "no exception";
        } catch (const adif::Stopped& e) {
            EXPECT_STREQ(e.what(), "Conversione interrotta.");
        }
        EXPECT_EQ(taken, 24);
        EXPECT_EQ(progress.back(), 24);
    }
}

// The flag raised by another thread while the run waits in its progress sink.
TEST(RunStopFlag, RaisedByAnotherThread) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < (std::size_t{2} << 20)) text += random_log(rng, 1000);  // two threads
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable raised;
    bool asked = false;
    std::thread stopper([&] {
        {
            std::unique_lock lock(mutex);
            raised.wait(lock, [&] { return asked; });
            stop = true;
        }
        raised.notify_all();
    });
    adif::ConversionOptions options;
    options.profile = "hrd";
    options.stop = &stop;
    std::int64_t last = -1;
    auto progress = [&](std::int64_t p) {
        last = p;
        if (p == 10) {
            std::unique_lock lock(mutex);
            asked = true;
            raised.notify_all();
            raised.wait(lock, [&] { return stop.load(); });
        }
    };
    EXPECT_THROW(adif::convert_stream_view(text, options, progress), adif::Stopped);
    stopper.join();
    EXPECT_LT(last, 15);
}

}  // namespace
