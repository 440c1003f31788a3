// Every real file of the corpus read with repair on, and written in each output text:
// - the repaired text is valid UTF-8 and holds no U+FFFD that its producer did not write;
// - it reads as every QSO of the file (the counts stated with the corpus), and the
//   diagnosis of the bytes finds what the repair changed;
// - in each output text the output re-reads, with an independent reader counting that
//   text's own length unit, as exactly the records written; ISO-8859-1 output holds no "?"
//   that the value did not;
// - the values that real programs mangle come out as they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "corpus_files.h"
#include "independent_reader.h"
#include "short_cuts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using adif::Record;

// The records of each file, by its producer's own count where the corpus states one. Where
// it states none: the three headerless files and the malformed cqGMA export as read; the
// empty LoTW report holds its header fields (no <EOH>) as one record without a QSO; the
// corrupt Field Day log has 47 complete records and one cut by binary data.
const std::map<std::string, std::uint64_t> RECORDS = {
    {"adif-3.1.6-official-test-qsos.adi", 6191},
    {"blindlog-cp1251.adi", 1},
    {"cloudlog-1.7-export.adi", 9},
    {"cloudlog-2011-backup-badlengths.adi", 3546},
    {"cloudlog-clublog-upload.ADIF", 1460},
    {"cqgma-malformed-latin1.adi", 1},
    {"csn-sat-5.668-lowercase.adi", 24},
    {"dxkeeper-18.1-mixedenc.adi", 22},
    {"eqsl-downloadadif-typed.adi", 723},
    {"eqsl-inbox-typed-date.adi", 373},
    {"fle-export-crlf.adi", 4},
    {"hamlogonline-2.0.adi", 19},
    {"hamrs-0.10-pota.adi", 1},
    {"hamrs-2.44-korean.adi", 1},
    {"hrd-6.7-crlf-cp1252-large.adi", 14549 + 59},
    {"hrd-6.8-multiline-values.adi", 22},
    {"jtdx-gbk-crlf.adi", 1062},
    {"jtdx-log.adi", 2272},
    {"klog-2.3-export.adif", 109},
    {"klog-2.5-emoji.adi", 1},
    {"linlog-0.1-freq-in-hz.adi", 145},
    {"log4om-2.22-bom.adi", 122},
    {"log4om-2.36-bom-crlf.adi", 22},
    {"logger32-3.50-cp1251-mojibake-utf8.adi", 336},
    {"logger32-4.0-crlf-mixedenc.adi", 19},
    {"logger32-sync-fragment-noheader.adi", 1},
    {"loghx-3.0.adi", 1},
    {"lotw-qslcards-dxcc-typed.adi", 1},
    {"lotw-report-crlf-large.adi", 2899},
    {"lotw-report-empty-noeoh.adi", 1},
    {"lotw-report-inline-comments.adi", 267},
    {"lotw-report-latin1-comment.adi", 573},
    {"macloggerdx-6.44.adi", 22},
    {"minos-vhf-2.2-noprogramid.adi", 45},
    {"n1mm-1.0-crlf-mixedenc.adi", 14},
    {"n1mm-export-large-latin1.adi", 2375},
    {"n3fjp-aclog-7.0.5-mixedcase.adi", 438},
    {"n3fjp-fieldday-corrupt-tail.adi", 48},
    {"noheader-pota-lowercase.adi", 49},
    {"noheader-sat-typed-lowercase-d.adi", 708},
    {"pskreporter-export.adif", 2537},
    {"qle-0.0.40-noprogramid.adi", 43},
    {"qle-2.5-typed.adi", 2},
    {"qlog-0.34-typed-lowercase.adi", 1},
    {"qrz-logbook-large-utf8.adi", 4567},
    {"remotehamradio-slash-fieldname.adi", 246},
    {"rumlogng-5.19.adif", 23},
    {"sbitx-sblog-lowercase.adi", 153},
    {"skcclogger.adi", 15},
    {"smartsdr-2.9-oneline-header.adi", 578},
    {"swisslog-5.113-crlf.adi", 8},
    {"winlog32-7.3-textheader.adi", 18},
    {"wrl-export.adi", 91},
    {"wrl-test-mixedcount.adi", 23},
    {"wsjtx-1.x-old-header.adi", 558},
    {"wsjtx-2.6.1.adi", 528},
    {"wsjtx-3.0.0-rc1.adi", 1700},
};

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool valid_utf8(const std::string& text) {
    return adif::decode_text(text) == text;
}

// A field name as ISO-8859-1 output writes it: characters beyond it as "[U+XXXX]".
std::string latin1_name(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c <= 0xFF) {
            out.append(utf8.substr(i, len));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "[U+%04X]", static_cast<unsigned>(c));
            out += buf;
        }
        i += len;
    }
    return out;
}

independent::Unit unit_of(adif::OutputText text) {
    switch (text) {
        case adif::OutputText::utf8_chars:
            return independent::Unit::utf8_code_points;
        case adif::OutputText::utf8_bytes:
            return independent::Unit::utf8_bytes;
        case adif::OutputText::latin1:
            return independent::Unit::latin1_bytes;
    }
    return independent::Unit::utf8_code_points;
}

class RepairCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(RepairCorpus, ReadsAsWrittenAndWritesEachOutputText) {
    const std::string name = fs::path(GetParam()).filename().string();
    const std::string bytes = adif_test::read_bytes(GetParam());
    const adif::RepairResult repaired = adif::repair_text(bytes);
    const std::string& text = repaired.text;

    ASSERT_TRUE(valid_utf8(text));
    // Every character decodes, but for the binary tail of the damaged N3FJP log, whose bytes
    // that the code page leaves undefined become U+FFFD there.
    if (name == "n3fjp-fieldday-corrupt-tail.adi") {
        const std::size_t tail = text.rfind("<eor>");
        ASSERT_NE(tail, std::string::npos);
        EXPECT_EQ(occurrences(text.substr(0, tail), "\xEF\xBF\xBD"), 0u);
    } else {
        EXPECT_EQ(occurrences(text, "\xEF\xBF\xBD"), occurrences(bytes, "\xEF\xBF\xBD"));
    }

    const adif_test::ReadResult read = adif_test::read_text(text);
    if (const auto it = RECORDS.find(name); it != RECORDS.end()) {
        EXPECT_EQ(read.records.size(), it->second);
    }
    for (const Record& rec : read.records) {
        const bool trailer =
            rec.size() == 1 && (rec.contains("APP_LOTW_EOF") || rec.contains("EOF"));
        EXPECT_FALSE(trailer);
    }
    const adif::Diagnosis diagnosis = adif::diagnose_text(bytes);
    EXPECT_EQ(diagnosis, repaired.diagnosis);
    EXPECT_EQ(diagnosis.repair, repaired.summary);
    EXPECT_EQ(diagnosis.records, read.records.size());

    // The records a conversion that keeps every field writes, in the ADIF rule.
    std::vector<Record> written;
    for (const Record& rec : read.records)
        written.push_back(adif::drop_fields(adif::normalize_common(rec), {}).first);

    for (const adif::OutputText output : adif::OUTPUT_TEXTS) {
        SCOPED_TRACE(std::string(adif::output_text_name(output)));
        adif::ConversionOptions options;
        options.profile = "generic";
        options.keep_all = true;
        options.output_text = output;
        options.repair = repaired.summary;
        const adif::ConversionResult result = adif::convert_stream(text, options);

        ASSERT_TRUE(result.report.repairs.has_value());
        EXPECT_TRUE(result.report.repairs->repaired);
        EXPECT_EQ(result.report.repairs->input, repaired.summary);
        EXPECT_EQ(result.report.repairs->output_text, output);
        EXPECT_EQ(result.report.records_processed, read.records.size());

        const independent::Read again =
            independent::read(result.header + result.body, unit_of(output));
        EXPECT_TRUE(again.well_formed);
        ASSERT_EQ(again.records.size(), written.size());
        std::uint64_t transliterated = 0;
        for (std::size_t r = 0; r < written.size(); ++r) {
            const Record& want = written[r];
            const independent::Fields& got = again.records[r];
            ASSERT_EQ(got.size(), want.size()) << "record " << r + 1;
            bool changed = false;
            for (std::size_t f = 0; f < want.size(); ++f) {
                if (output != adif::OutputText::latin1) {
                    EXPECT_EQ(got[f].first, want[f].name) << "record " << r + 1;
                    EXPECT_EQ(got[f].second, want[f].value) << "record " << r + 1;
                    continue;
                }
                EXPECT_EQ(got[f].first, latin1_name(want[f].name)) << "record " << r + 1;
                const std::string expected = adif::transliterate_latin1(want[f].value);
                EXPECT_EQ(got[f].second, expected) << "record " << r + 1;
                EXPECT_EQ(occurrences(got[f].second, "?"), occurrences(want[f].value, "?"))
                    << "record " << r + 1 << " " << want[f].name;
                changed = changed || expected != want[f].value;
            }
            transliterated += changed;
        }
        if (output == adif::OutputText::latin1) {
            EXPECT_LE(transliterated, result.report.repairs->values_transliterated);
        }
    }
}

// Each file reads with the analysis's short cuts as with the full reading.
TEST_P(RepairCorpus, ShortCutsReadAsTheFullReading) {
    EXPECT_EQ(adif_test::short_cut_difference(adif_test::read_bytes(GetParam())), "");
}

std::string test_name(const ::testing::TestParamInfo<std::string>& param) {
    return adif_test::file_test_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(Files, RepairCorpus, ::testing::ValuesIn(adif_test::all_adi_files()),
                         test_name);

// Values that real programs write and the ADIF reading mangles, as they were written.
class RepairCorpusValues : public ::testing::Test {
protected:
    void SetUp() override {
        if (adif_test::adi_files(adif_test::CORPUS_DIR).empty())
            GTEST_SKIP() << "no corpus at " << adif_test::CORPUS_DIR;
    }

    static std::vector<Record> repaired(const std::string& file, const std::string& encoding = {}) {
        const std::string bytes = adif_test::read_bytes(adif_test::CORPUS_DIR / file);
        return adif_test::read_text(adif::repair_text(bytes, {encoding}).text).records;
    }

    static std::size_t count_values(const std::vector<Record>& records, std::string_view field,
                                    std::string_view value) {
        return std::count_if(records.begin(), records.end(), [&](const Record& r) {
            const std::string* v = r.find(std::string(field));
            return v && adif::trim(*v) == value;
        });
    }
};

TEST_F(RepairCorpusValues, LegacyCodePagesAndByteLengths) {
    EXPECT_EQ(count_values(repaired("n1mm-export-large-latin1.adi"), "NAME", "Felipe A Gutiérrez"),
              1u);
    EXPECT_EQ(count_values(repaired("cloudlog-clublog-upload.ADIF"), "NAME", "Štefan"), 2u);
    EXPECT_EQ(count_values(repaired("cloudlog-2011-backup-badlengths.adi"), "NAME",
                           "FURA Umeå RadioAmatörer"),
              1u);

    const std::vector<Record> gbk = repaired("jtdx-gbk-crlf.adi");
    const auto km = std::count_if(gbk.begin(), gbk.end(), [](const Record& r) {
        const std::string* c = r.find("COMMENT");
        return c && c->ends_with(" 公里");
    });
    EXPECT_EQ(km, 837);

    for (const std::string encoding : {"", "windows-1251"}) {
        SCOPED_TRACE(encoding);
        const std::vector<Record> blind = repaired("blindlog-cp1251.adi", encoding);
        EXPECT_EQ(count_values(blind, "MY_CITY", "Архангельск"), 1u);
        EXPECT_EQ(count_values(blind, "NAME", "Иван"), 1u);
    }

    const std::vector<Record> hrd = repaired("hrd-6.8-multiline-values.adi");
    EXPECT_EQ(count_values(hrd, "ADDRESS",
                           "Jörg Jungmann, DO6JJ\r\nLipperheidstr. 98\r\nOberhausen,  46047\r\n"
                           "Fed. Republic of Germany"),
              1u);
    EXPECT_EQ(
        count_values(hrd, "ADDRESS", "Andres Sarria Sanchez, EA7GXD\r\nMálaga, 29080\r\nSpain"),
        1u);
}

TEST_F(RepairCorpusValues, TextDecodedWronglyOnce) {
    const std::vector<Record> logger32 = repaired("logger32-3.50-cp1251-mojibake-utf8.adi");
    EXPECT_EQ(count_values(logger32, "NAME", "Николай"), 5u);
    for (const Record& rec : logger32)
        for (const adif::Field& f : rec) EXPECT_EQ(f.value.find("Í"), std::string::npos);

    // Log4OM holds a few values decoded wrongly, among many written right: left as they are.
    const std::vector<Record> log4om = repaired("log4om-2.36-bom-crlf.adi");
    EXPECT_GE(count_values(log4om, "NAME", "Jörg Jungmann"), 1u);
}

TEST_F(RepairCorpusValues, TrailersAddNoRecord) {
    for (const std::string file :
         {"lotw-report-crlf-large.adi", "lotw-report-inline-comments.adi",
          "lotw-report-latin1-comment.adi", "qle-0.0.40-noprogramid.adi"}) {
        SCOPED_TRACE(file);
        const std::string bytes = adif_test::read_bytes(adif_test::CORPUS_DIR / file);
        EXPECT_EQ(adif::repair_text(bytes).summary.trailers_skipped, 1u);
        EXPECT_EQ(adif_test::read_text(adif::decode_text(bytes)).records.size(),
                  repaired(file).size() + 1);
    }
}

}  // namespace
