// The value check and the certain fixes inside a conversion: what reaches the findings (the
// records as written, after the profile), the log lines, the counts, the rewrites in the body
// and the report; and the input's user-defined field declarations in the output header.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"

namespace {

using adif::CheckRule;
using adif::ConversionOptions;
using adif::ConversionResult;
using adif::ValueCheck;

// Holds the finished lines with their level in brackets, so expected texts in this file start with
// "[WARNING] ".
struct Converted {
    ConversionResult result;
    std::vector<std::string> log;
};

// Uses the overload that takes an options object, without a progress sink. LineForm names the
// one-argument form explicitly, and the lambda fills the local run, so it may be called only
// during the conversion.
Converted convert(const std::string& text, ConversionOptions options) {
    Converted run;
    run.result = adif::convert_stream(
        text, options, {},
        adif::LogSink::LineForm([&](std::string_view l) { run.log.emplace_back(l); }));
    return run;
}

// Sets the four options these tests vary and leaves the others at their defaults. No version is
// forced, so the rules applied are those of the version in the text's header, 3.1.6 when HEADER is
// used.
ConversionOptions options_for(std::string_view profile, bool keep_all, ValueCheck check,
                              bool fix = false) {
    ConversionOptions o;
    o.profile = std::string(profile);
    o.keep_all = keep_all;
    o.value_check = check;
    o.fix_values = fix;
    return o;
}

// A record of ADI text from "NAME=value" pairs.
std::string record(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    // The length is value.size(), a byte count, which equals the number of characters only for
    // ASCII values such as the ones passed here. The space after each value lies outside that
    // length and is not part of it.
    std::string s;
    for (const auto& [name, value] : fields)
        s += "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" +
             std::string(value) + " ";
    return s + "<EOR>\n";
}

// Declares SIZE as an enumeration of S, M and L, which is what makes XL a finding and M valid. It
// must stay above LOG, which copies it during static initialisation in order of definition.
const std::string HEADER = "log\n<ADIF_VER:5>3.1.6\n<USERDEF1:12:E>SIZE,{S,M,L}\n<EOH>\n";

// Record 1 breaks six rules (one a warning), record 2 none; the hrd profile drops SWL and SFI.
const std::string LOG = HEADER +
                        record({{"CALL", "IK2AAA"},
                                {"QSO_DATE", "20240102"},
                                {"TIME_ON", "1234"},
                                {"BAND", "20m"},
                                {"FREQ", "7.074"},
                                {"MODE", "PSK31"},
                                {"SWL", "1"},
                                {"SIZE", "XL"},
                                {"SFI", "abc"}}) +
                        record({{"CALL", "IK2BBB"},
                                {"QSO_DATE", "20240103"},
                                {"TIME_ON", "0900"},
                                {"BAND", "40m"},
                                {"SIZE", "M"}});

TEST(RunValueCheck, FindingsNameTheRecordAndLeaveOutWhatTheProfileDrops) {
    struct Case {
        std::string_view profile;
        bool keep_all;
        bool dropped_checked;  // SWL and SFI
    };
    // Whether SWL and SFI are checked depends on whether they are written: hrd drops them, hrd
    // with keep_all writes them, and log4om keeps them by itself.
    for (const Case& c :
         {Case{"hrd", false, false}, Case{"hrd", true, true}, Case{"log4om", false, true}}) {
        SCOPED_TRACE(std::string(c.profile) + (c.keep_all ? " keep" : " drop"));
        const Converted run = convert(LOG, options_for(c.profile, c.keep_all, ValueCheck::listed));
        // Has to stop the test on failure, since the next line dereferences the optional.
        ASSERT_TRUE(run.result.report.validation);
        const adif::ValueCheckReport& v = *run.result.report.validation;
        std::vector<std::pair<std::string, CheckRule>> found;
        for (const adif::ValueFinding& f : v.findings) {
            // Record 2 gives no finding, so all of them must carry the number, call, date and time
            // of record 1.
            EXPECT_EQ(f.record, 1u);
            EXPECT_EQ(f.call, "IK2AAA");
            EXPECT_EQ(f.qso_date, "20240102");
            EXPECT_EQ(f.time_on, "1234");
            found.emplace_back(f.field, f.rule);
        }
        // Findings on single fields come in record order, and the comparison of FREQ with BAND
        // comes after them. FREQ is therefore last, although it stands before MODE in the record.
        std::vector<std::pair<std::string, CheckRule>> expected{
            {"MODE", CheckRule::import_only_value}};
        if (c.dropped_checked) expected.emplace_back("SWL", CheckRule::boolean);
        expected.emplace_back("SIZE", CheckRule::enumeration);
        if (c.dropped_checked) expected.emplace_back("SFI", CheckRule::integer);
        expected.emplace_back("FREQ", CheckRule::freq_band);
        EXPECT_EQ(found, expected);
        // SIZE and FREQ are errors in all three cases; SWL and SFI make it four when they are
        // written. The single warning is MODE, because PSK31 is valid on import only.
        EXPECT_EQ(v.errors, c.dropped_checked ? 4u : 2u);
        EXPECT_EQ(v.warnings, 1u);
        EXPECT_EQ(v.records_with_errors, 1u);
        // by_rule is indexed by the numeric value of the rule, and a rule that found nothing stays
        // at 0.
        EXPECT_EQ(v.by_rule[static_cast<std::size_t>(CheckRule::boolean)],
                  c.dropped_checked ? 1u : 0u);
        // The run's own counts stay its own.
        EXPECT_EQ(run.result.report.warnings, 0u);
        EXPECT_EQ(run.result.report.errors, 0u);
        // Each finding logged as a warning naming its QSO, then the totals.
        ASSERT_EQ(run.log.size(), v.findings.size() + 2);
        EXPECT_EQ(run.log[1],
                  "[WARNING] Record 1 (IK2AAA 20240102 1234): " + v.findings[0].message);
        EXPECT_EQ(run.log.back(), "[WARNING] Controllo valori (ADIF 3.1.6): " +
                                      std::to_string(v.errors) + " errori e 1 avviso in 1 record");
    }
}

TEST(RunValueCheck, WithTheCheckOffOrCountedNothingIsLoggedOrListed) {
    const Converted off = convert(LOG, options_for("log4om", false, ValueCheck::off));
    const Converted counted = convert(LOG, options_for("log4om", false, ValueCheck::counted));
    EXPECT_FALSE(off.result.report.validation);
    // Equal logs mean that counting does not even write the totals line; the numbers are found in
    // the report alone.
    EXPECT_EQ(counted.log, off.log);
    EXPECT_EQ(counted.result.body, off.result.body);
    ASSERT_TRUE(counted.result.report.validation);
    EXPECT_TRUE(counted.result.report.validation->findings.empty());
    // log4om writes SWL and SFI, so the count is four errors, the same as when the findings are
    // listed.
    EXPECT_EQ(counted.result.report.validation->errors, 4u);
    EXPECT_EQ(counted.result.report.validation->records_with_errors, 1u);
    EXPECT_FALSE(counted.result.report.validation->listed);
}

TEST(RunValueCheck, LogsTheFirstHundredFindingsThenTheTotal) {
    std::string text = HEADER;
    // Each record has CALL and QSO_DATE and a single bad value, so 150 records give 150 errors and
    // no other warning in the log.
    for (int i = 0; i < 150; ++i)
        text += record({{"CALL", "IK2AAA"}, {"QSO_DATE", "20240102"}, {"SWL", "1"}});
    const Converted run = convert(text, options_for("log4om", false, ValueCheck::listed));
    std::size_t findings_logged = 0;
    // The comparison gives 0 or 1, so this counts the lines that quote the bad value and passes
    // over the estimate and the totals.
    for (const std::string& line : run.log) findings_logged += line.find("SWL «1»") != line.npos;
    EXPECT_EQ(findings_logged, adif::MAX_LOGGED_FINDINGS);
    EXPECT_EQ(run.log.back(),
              "[WARNING] Controllo valori (ADIF 3.1.6): 150 errori e 0 avvisi in 150 record; nel "
              "log i primi 100");
    // The log limit does not shorten the report, which has a larger limit of its own and still
    // holds all 150 findings here.
    EXPECT_EQ(run.result.report.validation->findings.size(), 150u);
    EXPECT_FALSE(run.result.report.validation->findings_truncated());
}

// One record that breaks a rule in more fields than the report lists: the counts are whole
// and the same whether the findings are counted, listed or checked again after the fixes.
TEST(RunValueCheck, ARecordWithMoreFindingsThanListedIsCountedWhole) {
    // Five more than the list can hold, all in one record, so the limit is reached in the middle
    // of a record. A_INDEX adds one further finding, the only error among them.
    const std::size_t unknown = adif::MAX_REPORTED_FINDINGS + 5;
    std::string text = HEADER + "<CALL:6>IK2AAA <QSO_DATE:8>20240102 <A_INDEX:2>-1 ";
    for (std::size_t i = 0; i < unknown; ++i) text += "<X" + std::to_string(i) + ":1>v ";
    text += "<EOR>\n";
    // The third run has fixing on although nothing here can be fixed, so its check after the fixes
    // must give the same counts.
    for (const auto& [check, fix] :
         {std::pair{ValueCheck::counted, false}, std::pair{ValueCheck::listed, false},
          std::pair{ValueCheck::listed, true}}) {
        SCOPED_TRACE(std::string(fix                           ? "fixed"
                                 : check == ValueCheck::listed ? "listed"
                                                               : "counted"));
        // keep_all keeps the profile from dropping any field, which would lower the counts.
        const Converted run = convert(text, options_for("generic", true, check, fix));
        ASSERT_TRUE(run.result.report.validation);
        const adif::ValueCheckReport& v = *run.result.report.validation;
        EXPECT_EQ(v.errors, 1u);
        EXPECT_EQ(v.warnings, unknown);
        EXPECT_EQ(v.records_with_errors, 1u);
        EXPECT_EQ(v.by_rule[static_cast<std::size_t>(CheckRule::unknown_field)], unknown);
        // One entry for each X field and one for A_INDEX: by_field is not cut at the list's limit.
        EXPECT_EQ(v.by_field.size(), unknown + 1);
        // When findings are only counted there is no list to look at, so front() and back() below
        // must not be reached.
        if (check == ValueCheck::counted) {
            EXPECT_TRUE(v.findings.empty());
            continue;
        }
        ASSERT_EQ(v.findings.size(), adif::MAX_REPORTED_FINDINGS);
        EXPECT_TRUE(v.findings_truncated());
        EXPECT_EQ(v.findings.front().field, "A_INDEX");
        // A_INDEX takes the first place, which leaves MAX_REPORTED_FINDINGS - 1 places for the X
        // fields. They are numbered from 0, so the last one listed ends in MAX_REPORTED_FINDINGS -
        // 2.
        EXPECT_EQ(v.findings.back().field, "X" + std::to_string(adif::MAX_REPORTED_FINDINGS - 2));
        EXPECT_EQ(v.findings.back().call, "IK2AAA");
    }
}

// The values a fix rewrites, written and counted; what cannot be settled is left.
TEST(RunValueFix, RewritesTheCertainValuesAndCountsThem) {
    const std::string text =
        HEADER +
        record({{"CALL", "IK2AAA"},
                {"QSO_DATE", "2024-01-13"},
                {"TIME_ON", "12:34"},
                {"BAND", "20M"},
                {"FREQ", "14074000"},
                {"MODE", "PSK31"},
                {"SWL", "1"}}) +
        record(
            {{"CALL", "IK2BBB"}, {"QSO_DATE", "02/01/2024"}, {"BAND", "40m"}, {"FREQ", "14074"}});
    // The check is off and fixing is on, yet the report still has a validation part: fixing fills
    // it by itself.
    const Converted run = convert(text, options_for("log4om", false, ValueCheck::off, true));
    EXPECT_EQ(run.result.body,
              "<CALL:6>IK2AAA\n<QSO_DATE:8>20240113\n<TIME_ON:4>1234\n<BAND:3>20m\n"
              "<FREQ:6>14.074\n<MODE:3>PSK\n<SUBMODE:5>PSK31\n<SWL:1>Y\n<EOR>\n"
              // 02/01/2024 cannot be read in a file that never says which part is the day;
              // 14074 kHz is not in 40m.
              "<CALL:6>IK2BBB\n<QSO_DATE:8>02012024\n<BAND:3>40m\n<FREQ:5>14074\n<EOR>\n");
    const adif::ValueCheckReport& v = *run.result.report.validation;
    EXPECT_TRUE(v.fixing);
    // Six values are rewritten and SUBMODE is added, which makes seven. Stripping the slashes from
    // the second record's date is ordinary normalisation and is not counted as a fix.
    EXPECT_EQ(v.values_fixed, 7u);
    // 14074000 is read as Hz and becomes 14.074 MHz, which lies in the record's 20m. The same test
    // stops the second record's FREQ, so that record has nothing fixed.
    EXPECT_EQ(v.records_fixed, 1u);
    EXPECT_EQ(v.left_date_order, 1u);
    std::vector<std::string> fixes;
    // The added SUBMODE had no earlier value, so its from is empty and the expected text has two
    // spaces before the arrow.
    for (const adif::ValueFixCount& f : v.fixes)
        fixes.push_back(f.field + " " + f.from + " -> " + f.to + " " +
                        std::string(adif::fix_kind_name(f.kind)));
    EXPECT_EQ(fixes, (std::vector<std::string>{
                         "QSO_DATE 2024-01-13 -> 20240113 date_form",
                         "TIME_ON 12:34 -> 1234 time_form",
                         "BAND 20M -> 20m enumeration_case",
                         "FREQ 14074000 -> 14.074 freq_unit",
                         "MODE PSK31 -> PSK import_only_mode",
                         "SUBMODE  -> PSK31 submode",
                         "SWL 1 -> Y boolean",
                     }));
    // Only the second record, left as it was, has findings now.
    for (const adif::ValueFinding& f : v.findings) EXPECT_EQ(f.record, 2u) << f.message;
    EXPECT_GT(v.errors, 0u);
}

TEST(RunValueFix, DayFirstDatesOnlyWhenTheWholeFileSettlesTheOrder) {
    struct Case {
        std::string settling_date;  // the other record's date
        std::string qso_date;       // what 02/01/2024 becomes
        std::string qsl_date;       // what 03/01/2024 becomes (a Date field not normalised)
    };
    // In 13/01/2024 the 13 cannot be a month, so the file is day first and 02/01/2024 is 2
    // January. In 01/13/2024 it cannot be the day in first place, so the same text is 1 February.
    // 01/01/2024 fits both orders and settles nothing.
    for (const Case& c :
         {Case{"13/01/2024", "20240102", "20240103"}, Case{"01/13/2024", "20240201", "20240301"},
          Case{"01/01/2024", "02012024", "03/01/2024"}}) {
        SCOPED_TRACE(c.settling_date);
        // The date that settles the order comes after the ones it settles.
        const std::string text =
            HEADER +
            record({{"CALL", "A1A"}, {"QSO_DATE", "02/01/2024"}, {"QSLRDATE", "03/01/2024"}}) +
            record({{"CALL", "B1B"}, {"QSO_DATE", c.settling_date}});
        const Converted run = convert(text, options_for("log4om", false, ValueCheck::off, true));
        // With the order unsettled, QSO_DATE still loses its slashes and reads 02012024.
        EXPECT_NE(run.result.body.find("<QSO_DATE:8>" + c.qso_date + "\n"), std::string::npos)
            << run.result.body;
        // Searches from the closing bracket because the length differs: 8 for a rewritten date, 10
        // for 03/01/2024 left as it was.
        EXPECT_NE(run.result.body.find(">" + c.qsl_date + "\n"), std::string::npos)
            << run.result.body;
        // The three left are both dates of the first record and 01/01/2024 itself, which counts
        // although both readings give the same day.
        EXPECT_EQ(run.result.report.validation->left_date_order,
                  c.qso_date == "02012024" ? 3u : 0u);
    }
}

TEST(RunValueFix, AFixedOutputRechecksWithoutTheFindingsFixed) {
    const std::string text = HEADER + record({{"CALL", "IK2AAA"},
                                              {"QSO_DATE", "2024/01/13"},
                                              {"BAND", "20M"},
                                              {"FREQ", "14074000"},
                                              {"MODE", "PSK31"},
                                              {"TX_PWR", "100 W"},
                                              {"SWL", "true"},
                                              {"SIZE", "XL"}});
    const Converted fixed = convert(text, options_for("log4om", false, ValueCheck::off, true));
    // The output header goes back in with the body because it carries the ADIF version and the
    // declaration of SIZE. Without it the second run would have no list to hold XL against.
    const Converted again = convert(fixed.result.header + fixed.result.body,
                                    options_for("log4om", false, ValueCheck::listed));
    std::vector<std::string> left;
    for (const adif::ValueFinding& f : again.result.report.validation->findings)
        left.push_back(f.field);
    // XL has no certain replacement, so it is the one value left.
    EXPECT_EQ(left, std::vector<std::string>{"SIZE"});
    // The fixing run checks the records as written, after its fixes, so its findings must equal
    // those of a fresh check of its output.
    EXPECT_EQ(again.result.report.validation->findings, fixed.result.report.validation->findings);
}

// The input's USERDEFn declarations stand in the output header, renumbered, for the fields the
// profile keeps; a file without them gets the five lines as always.
TEST(OutputHeader, DeclaresTheUserDefinedFieldsTheOutputKeeps) {
    // USERDEF2 has the APP_ prefix that generic drops, and USERDEF6 repeats MY_AMP in lower case.
    // The b type and the lower-case tag name test that the output is written in upper case.
    const std::string header =
        "log\n<ADIF_VER:5>3.1.6\n<USERDEF1:20:b>RCVD_FROM_DX_CLUSTER\n"
        "<USERDEF2:11:E>APP_X,{A,B}\n"
        "<userdef3:35:N>MY_TEMPERATURE_FAHRENHEIT,{-50:150}\n"
        "<USERDEF4:6>MY_AMP\n<USERDEF5:5:S>Größe\n<USERDEF6:6:S>my_amp\n<EOH>\n";
    // The record uses MY_AMP alone. The other declarations are still expected in the output, so
    // what counts is whether the profile keeps a field, not whether a record contains it.
    const std::string body = record({{"CALL", "A1A"}, {"MY_AMP", "1 KW"}});
    struct Case {
        std::string_view profile;
        bool keep_all;
        adif::OutputText text;
        std::string declarations;
    };
    // Dropping APP_X moves the later declarations up by one, so the temperature field goes from
    // USERDEF3 to USERDEF2. MY_AMP had no type and gets none.
    const std::string kept_by_generic =
        "<USERDEF1:20:B>RCVD_FROM_DX_CLUSTER\n"
        "<USERDEF2:35:N>MY_TEMPERATURE_FAHRENHEIT,{-50:150}\n"
        "<USERDEF3:6>MY_AMP\n";
    // The length of the last name follows the output text option: it has five characters but seven
    // bytes in UTF-8, because two of its letters take two bytes each. The log4om case keeps APP_X,
    // so there the numbers stay as they were.
    const Case cases[] = {
        {"generic", false, adif::OutputText::utf8_chars, kept_by_generic + "<USERDEF4:5:S>Größe\n"},
        {"generic", false, adif::OutputText::utf8_bytes, kept_by_generic + "<USERDEF4:7:S>Größe\n"},
        {"log4om", false, adif::OutputText::utf8_chars,
         "<USERDEF1:20:B>RCVD_FROM_DX_CLUSTER\n<USERDEF2:11:E>APP_X,{A,B}\n"
         "<USERDEF3:35:N>MY_TEMPERATURE_FAHRENHEIT,{-50:150}\n<USERDEF4:6>MY_AMP\n"
         "<USERDEF5:5:S>Größe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::string(adif::output_text_name(c.text)));
        ConversionOptions o = options_for(c.profile, c.keep_all, ValueCheck::off);
        o.output_text = c.text;
        const Converted run = convert(header + body, o);
        EXPECT_EQ(run.result.header,
                  "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.6\n<PROGRAMID:8>TREVANIX\n"
                  "<PROGRAMVERSION:5>1.1.0\n" +
                      c.declarations + "<EOH>\n");
        // Read again, the output declares what the input declared.
        std::vector<std::string> names;
        for (const adif::UserDefinedField& f : adif::parse_userdefs(run.result.header))
            names.push_back(f.name);
        EXPECT_FALSE(names.empty());
    }
    // All three reach version 3.1.5, by default or from the header, so one expected header fits
    // them. The last has a USERDEF1 of length 0, which names no field and must leave no
    // declaration behind.
    for (const std::string& plain : {std::string(), std::string("<ADIF_VER:5>3.1.5<EOH>"),
                                     std::string("<USERDEF1:0>x <EOH>")}) {
        const Converted run = convert(plain + body, options_for("hrd", false, ValueCheck::off));
        EXPECT_EQ(run.result.header, adif::make_header("3.1.5", adif::APP_NAME, adif::APP_VERSION));
    }
}

}  // namespace
