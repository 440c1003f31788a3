// Every real ADI file of the corpus, converted under each profile with keep-all on and off:
// the output must re-read as exactly the records that the reader, normalisation and the
// profile's drops give when applied by hand, and the report must agree with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "corpus_files.h"
#include "test_support.h"

namespace {

using adif::CountMap;
using adif::Record;

// Names keep the order in which they first appear, because a new one goes to the end: A, B, A
// gives A 2, B 1. The test compares whole maps with the report's, so that order is checked too.
void add_count(CountMap& map, const std::string& name) {
    for (auto& [key, count] : map) {
        if (key == name) {
            ++count;
            return;
        }
    }
    map.emplace_back(name, 1);
}

// `written` has one entry per input record, in input order. Both maps stay empty under keep-all.
struct Expected {
    std::vector<Record> written;  // every output record, bare ones included
    CountMap fields;
    CountMap prefixes;
    std::uint64_t warnings = 0;
};

// Works out the expected result one record at a time from the library's single-record functions. A
// profile name outside the three leaves both tables empty, so nothing would be dropped.
Expected apply_profile(const std::vector<Record>& input, const std::string& profile,
                       bool keep_all) {
    std::span<const std::string_view> table;
    if (profile == "log4om") table = adif::PROFILE_LOG4OM_DROP_FIELDS;
    if (profile == "hrd") table = adif::PROFILE_HRD_DROP_FIELDS;
    if (profile == "generic") table = adif::PROFILE_GENERIC_DROP_FIELDS;
    const std::span<const std::string_view> no_prefixes;
    const std::span<const std::string_view> prefixes =
        profile == "generic"
            ? std::span<const std::string_view>(adif::PROFILE_GENERIC_DROP_PREFIXES)
            : no_prefixes;

    Expected e;
    for (const Record& rec : input) {
        Record out = adif::normalize_common(rec);
        if (keep_all) {
            out = adif::drop_fields(out, {}).first;  // names upper-cased, nothing dropped
        } else {
            // Names go first and prefixes see what is left, so a field that matches both tables is
            // counted once, under `fields`.
            auto by_name = adif::drop_fields(out, table);
            for (const std::string& name : by_name.second) add_count(e.fields, name);
            out = std::move(by_name.first);
            if (!prefixes.empty()) {
                auto by_prefix = adif::drop_prefixes(out, prefixes);
                for (const std::string& name : by_prefix.second) add_count(e.prefixes, name);
                out = std::move(by_prefix.first);
            }
        }
        // Judged after the drops and once per record: lacking both CALL and QSO_DATE adds one
        // warning, not two. An empty record counts as well.
        if (!out.contains("CALL") || !out.contains("QSO_DATE")) ++e.warnings;
        e.written.push_back(std::move(out));
    }
    return e;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, ConvertsUnderEveryProfile) {
    const std::string text = adif::decode_text(adif_test::read_bytes(GetParam()));

    auto split = adif::iter_adi_records(text);
    const std::vector<Record> input = adif_test::read_all(split.records);
    const std::uint64_t total = adif::count_eor_fast(text);

    for (const std::string profile : {"log4om", "hrd", "generic"}) {
        // A version in the input header wins, and the profile's default stands in when there is
        // none. The report and the output header must both show this choice.
        const std::optional<std::string> found = adif::extract_adif_ver_from_header(split.header);
        const std::string version = found ? *found : adif::default_adif_ver_for_profile(profile);
        for (const bool keep_all : {false, true}) {
            SCOPED_TRACE(profile + (keep_all ? " keep-all" : ""));
            std::vector<std::int64_t> progress;
            std::vector<std::string> warnings, errors, infos;
            const adif::ConversionResult result = adif::convert_stream(
                text, profile, keep_all, std::nullopt, "TREVANIX", "1.1.0",
                [&](std::int64_t p) { progress.push_back(p); },
                [&](adif::LogLevel level, std::string_view msg) {
                    (level == adif::LOG_WARN    ? warnings
                     : level == adif::LOG_ERROR ? errors
                                                : infos)
                        .emplace_back(msg);
                });
            const adif::ConversionReport& report = result.report;
            const Expected expected = apply_profile(input, profile, keep_all);

            // The report.
            EXPECT_EQ(report.profile, profile);
            EXPECT_EQ(report.keep_all, keep_all);
            EXPECT_EQ(report.adif_ver, version);
            EXPECT_EQ(report.records_processed, input.size());
            EXPECT_EQ(report.errors, 0u);
            EXPECT_EQ(report.warnings, expected.warnings);
            EXPECT_EQ(report.dropped_fields, expected.fields);
            EXPECT_EQ(report.dropped_prefixes, expected.prefixes);
            EXPECT_TRUE(!keep_all || report.dropped_fields.empty());
            EXPECT_TRUE(profile == "generic" || report.dropped_prefixes.empty());
            // A record holds a name once, so each count is the number of records holding it.
            for (const auto& [name, count] : report.dropped_fields) {
                // Counted on the raw input rather than through `apply_profile`, which gives the
                // drop counts a second, separate check.
                const auto holders = std::count_if(
                    input.begin(), input.end(), [&](const Record& r) { return r.contains(name); });
                EXPECT_EQ(count, static_cast<std::uint64_t>(holders)) << name;
            }

            // The output text: the header repeats the declarations of the user-defined fields
            // the profile keeps (each file of the corpus declares a name once at most).
            std::vector<adif::UserDefinedField> kept;
            // Asks `apply_profile` whether the name survives: a record with that one field comes
            // back empty when the profile drops it.
            for (const adif::UserDefinedField& f : adif::parse_userdefs(split.header))
                if (!apply_profile({Record{{f.name, "x"}}}, profile, keep_all).written[0].empty())
                    kept.push_back(f);
            EXPECT_EQ(result.header, adif::make_header(version, "TREVANIX", "1.1.0",
                                                       adif::OutputText::utf8_chars, kept));
            std::string written_body;
            for (const Record& rec : expected.written)
                written_body += adif::record_to_adi_lines(rec);
            EXPECT_EQ(result.body, written_body);

            // Bare records are part of the expected body, but re-reading must not give them back,
            // so they are left out before the comparison by index.
            std::vector<Record> nonempty;
            for (const Record& rec : expected.written)
                if (!rec.empty()) nonempty.push_back(rec);
            const auto reread = adif_test::read_text(result.header + result.body);
            // The re-read header lacks the last character of the written one, so that character is
            // cut before comparing.
            EXPECT_EQ(reread.header, result.header.substr(0, result.header.size() - 1));
            ASSERT_EQ(reread.records.size(), nonempty.size());
            for (std::size_t i = 0; i < nonempty.size(); ++i)
                ASSERT_EQ(reread.records[i], nonempty[i]) << "record " << i + 1;

            // The log and the progress.
            ASSERT_FALSE(infos.empty());
            EXPECT_EQ(infos.front(),
                      "Totale record stimati (conteggio <EOR>): " + std::to_string(total));
            // One line for the estimate and one for each full 500 records: 1200 records give 1 + 2
            // = 3 lines.
            EXPECT_EQ(infos.size(), 1 + input.size() / 500);
            // The log stops at 20 warnings while the report counts them all: 25 such records give
            // 20 lines and a count of 25.
            EXPECT_EQ(warnings.size(), std::min<std::uint64_t>(expected.warnings, 20));
            EXPECT_TRUE(errors.empty());
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 100);
            // The last call is left out of the order check because the line above pins it to 100.
            // The assertion that `progress` is not empty keeps `end() - 1` valid.
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
            // With no record end counted, the closing 100 must be the one progress call.
            EXPECT_TRUE(total > 0 || progress.size() == 1u);
        }
    }
}

// GoogleTest needs unique names within a suite, so two files of one directory must not differ in
// punctuation alone: `a-1.adi` and `a_1.adi` would both become `corpus_a_1_adi`.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    return adif_test::file_test_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(adif_test::all_adi_files()), test_name);

}  // namespace
