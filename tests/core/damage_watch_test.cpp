// The diagnosis made along a conversion's reading: where the run tells it, it is the
// diagnosis itself; where the text shows what only the diagnosis can tell, the run says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/run_internal.h"
#include "corpus_files.h"

namespace {

class NoOutput final : public adif::OutputSink {
public:
    std::span<char> next_block(std::size_t min_size) override {
        block_.resize(std::max<std::size_t>(min_size, 4096));
        return block_;
    }
    void block_done(std::size_t) override {}

private:
    std::string block_;
};

struct Watched {
    std::optional<adif::Diagnosis> diagnosis;
    int damage_seen = 0;
};

// The run over `text` watching for damage, whole or (`parts` > 0) arriving in parts, read in
// small batches on a second thread.
Watched run_watching(const std::string& text, std::size_t parts = 0) {
    Watched w;
    adif::ConversionOptions options;
    options.profile = "generic";
    options.watch_damage = true;
    options.damage_seen = [&w] { ++w.damage_seen; };
    NoOutput out;
    const adif::detail::RunTuning tuning{0, 3};
    if (parts == 0) {
        w.diagnosis = adif::detail::convert_into(text, options, {}, {}, out, tuning).diagnosis;
        return w;
    }
    adif::ArrivingText arriving;
    arriving.arrived(std::string_view(text).substr(0, text.size() / (parts + 1)));
    std::optional<adif::RunOutput> r;
    std::thread run(
        [&] { r = adif::detail::convert_into(arriving, options, {}, {}, out, tuning); });
    for (std::size_t k = 2; k <= parts; ++k)
        arriving.arrived(std::string_view(text).substr(0, text.size() * k / (parts + 1)));
    arriving.complete(text);
    run.join();
    w.diagnosis = r->diagnosis;
    return w;
}

// Whatever the text, the diagnosis a run tells is diagnose_text's, and a run that cannot tell
// one has said why once; over text arriving in parts as over the whole.
void expect_the_diagnosis(const std::string& text, const std::string& what) {
    ASSERT_TRUE(adif::is_valid_utf8(text)) << what;
    const adif::Diagnosis want = adif::diagnose_text(text);
    for (std::size_t parts : {std::size_t{0}, std::size_t{4}}) {
        const Watched w = run_watching(text, parts);
        if (w.diagnosis) {
            EXPECT_EQ(*w.diagnosis, want) << what << ", parts " << parts;
        }
        EXPECT_LE(w.damage_seen, 1) << what;
        if (w.damage_seen == 1) {
            EXPECT_FALSE(w.diagnosis) << what;
        }
    }
}

TEST(DamageWatch, TellsTheDiagnosisOrLeavesItToTheDiagnosis) {
    const std::string rec = "<CALL:4>W1AW<QSO_DATE:8>20240102<NAME:4>J\xC3\xB6rg<EOR>\n";
    struct Case {
        const char* what;
        std::string text;
        bool told;  // the run tells the diagnosis
    };
    const std::vector<Case> cases = {
        {"clean, beyond ASCII", "h<EOH>\n" + rec + rec, true},
        {"clean, with a byte order mark and no header", "\xEF\xBB\xBF" + rec, true},
        {"no QSO: neither CALL nor QSO_DATE", "<EOH><NAME:3>Ann<EOR><BAND:3>20m<EOR>", true},
        {"CALL in lower case", "<EOH><call:4>W1AW<EOR>", true},
        {"header only", "only a header <EOH>\n", true},
        {"empty", "", true},
        {"empty records and tags without names", "<EOH><EOR><:3>abc<EOR>" + rec, true},
        {"lengths in bytes", "<EOH><CALL:5>OM0MS<NAME:7>\xC5\xA0tefan<EOR>" + rec, false},
        {"a tag in a value, its length right", "<EOH><COMMENT:9>a <b> c d" + rec, false},
        {"a value over two lines", "<EOH><ADDRESS:9>Via Roma\n1<EOR>" + rec, false},
        {"a line end counted as one in a value over lines",
         "<EOH><CALL:4>W1AW<COMMENT:8>ab\r\ncd\r\nef<EOR>" + rec, false},
        {"a trailer", "<EOH>" + rec + "<APP_LoTW_EOF>", false},
        {"a field without a length in a QSO", "<EOH><CALL:4>W1AW<SWL><EOR>", false},
        {"a control byte in a name", "<EOH><CA\x01LL:4>W1AW<EOR>" + rec, false},
        {"text decoded wrongly once", "<EOH><NAME:6>J\xC3\x83\xC2\xB6rg<EOR>" + rec, false},
        {"the last record without its end", "<EOH>" + rec + "<CALL:4>K1AB", false},
        {"the last value cut by the end", "<EOH>" + rec + "<NAME:9>Ann", false},
        {"a record end swallowed by a length", "<EOH><NAME:30>Ann<EOR><CALL:4>W1AW<EOR>", false},
        // The same signs in the short fields of a record after a QSO, each name and value
        // looked at in one block.
        {"a control byte in a short name later", rec + "<QT\x1fH:3>Rom<EOR>" + rec + rec, false},
        {"a control byte last in a name of 16 bytes",
         rec + "<STATION_CALLSI\x7f:4>W1AW<EOR>" + rec + rec, false},
        {"a tag in a short value later", rec + "<COMMENT:9>a <b> c d<EOR>" + rec + rec, false},
        {"a line break in a short value later", rec + "<QTH:6>ab\ncd <EOR>" + rec + rec, false},
        {"a carriage return last in a value of 16 bytes",
         rec + "<COMMENT:16>abcdefghijklmno\r<EOR>" + rec + rec, false},
        {"short fields later, clean", rec + "<QTH:16>abcdefghijklmnop<EOR>" + rec + rec, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_the_diagnosis(c.text, c.what);
        EXPECT_EQ(run_watching(c.text).diagnosis.has_value(), c.told);
    }
}

// Every real file that is valid UTF-8: the run's diagnosis, where it tells one, is the
// diagnosis; the large clean log is told.
TEST(DamageWatch, RealFilesAndALargeLog) {
    for (const std::string& path : adif_test::all_adi_files()) {
        const std::string bytes = adif_test::read_bytes(path);
        if (adif::is_valid_utf8(bytes)) expect_the_diagnosis(bytes, path);
    }
    std::string large = "<ADIF_VER:5>3.1.6<EOH>\n";
    for (int i = 0; large.size() < (std::size_t{2} << 20); ++i)
        large += "<CALL:4>W1AW<QSO_DATE:8>20240102<QTH:6>Krak\xC3\xB3w<APP_X:2>" +
                 std::to_string(i % 90 + 10) + "<EOR>\n";
    expect_the_diagnosis(large, "large");
    EXPECT_TRUE(run_watching(large, 6).diagnosis);
}

}  // namespace
