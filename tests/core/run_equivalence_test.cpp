// convert_stream reads records into views and writes them in one pass; the result must be the
// same, byte for byte, as reading Records with the public source and passing each through
// normalize_common, drop_fields / drop_prefixes and record_to_adi_lines. Random texts built
// from awkward pieces of ADI exercise the two ways against each other.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "adiflib/adif.h"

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

TEST(ConvertStream, SameAsTheRecordFunctionsComposed) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 1500; ++round) {
        const std::string text = random_text(rng);
        for (const std::string profile : {"log4om", "hrd", "generic"}) {
            for (const bool keep_all : {false, true}) {
                const Expected want = compose(text, profile, keep_all);
                const adif::ConversionResult got =
                    adif::convert_stream(text, profile, keep_all, std::nullopt, "T", "1");
                ASSERT_EQ(got.body, want.body) << profile << " keep_all=" << keep_all << "\n"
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

}  // namespace
