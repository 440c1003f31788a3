// Reports: log level ranks, the report text and the JSON report file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"

namespace {

using adif::ConversionReport;
using adif::CountMap;

// Every report shares the same fixed counts and version, so the expected texts below can spell
// them out. The maps are moved in as given, keeping the order and any repeated names a test lists,
// since CountMap is a sequence of name and count pairs here. The validation part stays unset.
ConversionReport make_report(std::string profile, bool keep_all, CountMap fields = {},
                             CountMap prefixes = {}) {
    ConversionReport r;
    r.profile = std::move(profile);
    r.keep_all = keep_all;
    r.adif_ver = "3.1.5";
    r.records_processed = 1234567;
    r.warnings = 21;
    r.errors = 0;
    r.dropped_fields = std::move(fields);
    r.dropped_prefixes = std::move(prefixes);
    return r;
}

const std::string HEAD =
    "=== REPORT TREVANIX 1.1.0 ===\n"
    "Output: /tmp/out dir/log.converted.adi\n";

// Ranks run from 1 to 3, and whatever is neither ERROR nor WARNING after upper-casing falls to 1,
// the rank of INFO, rather than failing.
TEST(LevelToRank, UpperCasedThenComparedExactly) {
    struct Case {
        std::optional<std::string> level;
        int rank;
    };
    // Nothing is trimmed and no part of a word is enough: " ERROR", "WARNING\n", "WARN" and
    // "ERRORS" all rank 1. Upper-casing goes beyond ASCII but keeps accents, so "\xC3\xA9rror"
    // becomes É followed by RROR, which is not ERROR.
    const std::vector<Case> cases = {
        {std::nullopt, 1},     {"", 1},        {"INFO", 1},   {"info", 1},
        {"ERROR", 3},          {"error", 3},   {"Error", 3},  {"WARNING", 2},
        {"warning", 2},        {"Warning", 2}, {" ERROR", 1}, {"ERROR ", 1},
        {"WARNING\n", 1},      {"WARN", 1},    {"ERRORS", 1}, {"DEBUG", 1},
        {"warn\xC4\xB1ng", 2},  // dotless ı upper-cases to I
        {"\xC3\xA9rror", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level.value_or("(absent)"));
        // An absent level stays nullopt instead of turning into "", so the two are tried
        // separately. The view borrows from c.level, which outlives the call.
        const std::optional<std::string_view> level =
            c.level ? std::optional<std::string_view>(*c.level) : std::nullopt;
        EXPECT_EQ(adif::level_to_rank(level), c.rank);
    }
    EXPECT_EQ(adif::level_to_rank(adif::LOG_ERROR), 3);
    EXPECT_EQ(adif::level_to_rank(adif::LOG_WARN), 2);
    EXPECT_EQ(adif::level_to_rank(adif::LOG_INFO), 1);
}

TEST(ReportText, ExactText) {
    // Two lines from HEAD and five here. There is no newline at the end, so a section that follows
    // has to bring its own "\n\n" to leave one blank line.
    const std::string seven_lines = HEAD +
                                    "Profilo: hrd\n"
                                    "Keep-all: False\n"
                                    "ADIF_VER: 3.1.5\n"
                                    "Record processati: 1234567\n"
                                    "Warnings: 21 | Errors: 0";
    struct Case {
        const char* what;
        ConversionReport report;
        std::string expected;
    };
    // Entries are sorted by name, not by count or by insertion: SFI 1 then MY_LAT 2 comes out as
    // MY_LAT, SFI, and APP_A with 10 precedes APP_B with 1. With keep-all the closing sentence
    // replaces both sections, even though the report holds counts.
    const std::vector<Case> cases = {
        {"nothing dropped: seven lines", make_report("hrd", false), seven_lines},
        {"keep-all, even with counts present",
         make_report("generic", true, {{"SFI", 1}}, {{"APP_X", 1}}),
         HEAD + "Profilo: generic\n"
                "Keep-all: True\n"
                "ADIF_VER: 3.1.5\n"
                "Record processati: 1234567\n"
                "Warnings: 21 | Errors: 0\n"
                "\n"
                "Keep-all attivo: nessun campo \xC3\xA8 stato rimosso."},
        {"dropped fields, sorted", make_report("hrd", false, {{"SFI", 1}, {"MY_LAT", 2}}),
         seven_lines + "\n\n"
                       "Campi rimossi (count):\n"
                       "  MY_LAT: 2\n"
                       "  SFI: 1"},
        {"both sections, fields first",
         make_report("hrd", false, {{"PROGRAMID", 3}}, {{"APP_B", 1}, {"APP_A", 10}}),
         seven_lines + "\n\n"
                       "Campi rimossi (count):\n"
                       "  PROGRAMID: 3\n"
                       "\n"
                       "Campi rimossi per prefisso (count):\n"
                       "  APP_A: 10\n"
                       "  APP_B: 1"},
        {"prefix section alone", make_report("hrd", false, {}, {{"APP_Z", 4}}),
         seven_lines + "\n\n"
                       "Campi rimossi per prefisso (count):\n"
                       "  APP_Z: 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adif::report_text(c.report, "/tmp/out dir/log.converted.adi"), c.expected);
    }
}

TEST(ReportText, EntriesInCodePointOrder) {
    // Inserted out of order; expected: a prefix before a longer name, digits before capitals,
    // capitals before the underscore, ASCII before other letters, and U+FF21 before an astral
    // character (UTF-16 order would put the astral one first).
    const CountMap fields = {{"\xF0\x9F\x98\x80", 1},
                             {"SFI", 1},
                             {"A_B", 2},
                             {"\xEF\xBC\xA1", 3},
                             {"AB", 4},
                             {"\xC3\x89X", 5},
                             {"A1", 6},
                             {"A", 7},
                             {"Z", 8}};
    const std::string text = adif::report_text(make_report("generic", false, fields), "o");
    // The names are compared, not the finished lines: "A" comes before "A1", while as lines "  A1:
    // 6" would precede "  A: 7", because the digit 1 sorts below the colon.
    const std::string section =
        "\n\nCampi rimossi (count):\n"
        "  A: 7\n"
        "  A1: 6\n"
        "  AB: 4\n"
        "  A_B: 2\n"
        "  SFI: 1\n"
        "  Z: 8\n"
        "  \xC3\x89X: 5\n"
        "  \xEF\xBC\xA1: 3\n"
        "  \xF0\x9F\x98\x80: 1";
    // Must stop the test here: if the text were shorter, the unsigned subtraction below would wrap
    // round and substr would throw.
    ASSERT_GE(text.size(), section.size());
    EXPECT_EQ(text.substr(text.size() - section.size()), section);

    // The same order applies to the prefix section.
    const std::string by_prefix =
        adif::report_text(make_report("generic", false, {}, {{"APP_X_", 1}, {"APP_X", 2}}), "o");
    EXPECT_NE(by_prefix.find("  APP_X: 2\n  APP_X_: 1"), std::string::npos) << by_prefix;
}

// Parses `text` and writes it again in the layout of the report file, keeping the member
// order of `text`: equal bytes mean the layout and the escapes are exactly as required.
std::string relayout(const std::string& text) {
    return nlohmann::ordered_json::parse(text).dump(2, ' ', false);
}

TEST(ReportJson, LayoutAndContent) {
    // The count is the largest a 64-bit unsigned integer holds; passing through a signed integer
    // or a double would change its digits.
    const ConversionReport report = make_report("hrd", false, {{"SFI", 2}, {"MY_LAT", 1}},
                                                {{"APP_\xC3\x89", 18446744073709551615ull}});
    const std::string text = adif::report_json(report);
    // Shows layout and escapes only, since relayout takes the member order from the text itself.
    EXPECT_EQ(text, relayout(text));
    // Plain json objects compare without regard to member order, so this settles names, values and
    // types. Order is settled in CountsAsInsertingEachEntryGives.
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({
        "profile": "hrd", "keep_all": false, "adif_ver": "3.1.5",
        "records_processed": 1234567, "warnings": 21, "errors": 0,
        "dropped_fields": {"SFI": 2, "MY_LAT": 1},
        "dropped_prefixes": {"APP_É": 18446744073709551615}})"));
    // The newline and the indent are part of each search: two spaces for a member of the report,
    // four for an entry of a count object.
    EXPECT_NE(text.find("\n  \"records_processed\": 1234567"), std::string::npos);
    EXPECT_NE(text.find("\n  \"keep_all\": false"), std::string::npos);
    EXPECT_NE(text.find("\n    \"SFI\": 2"), std::string::npos);
    EXPECT_NE(text.find("\"APP_\xC3\x89\": 18446744073709551615"), std::string::npos);
    EXPECT_EQ(text.substr(0, 2), "{\n");
    // The file ends at the closing brace, with no newline after it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
}

// An empty map is still written, as {} on one line, and not left out.
TEST(ReportJson, EmptyMapsAndKeepAll) {
    const std::string text = adif::report_json(make_report("generic", true));
    EXPECT_EQ(text, relayout(text));
    EXPECT_NE(text.find("\n  \"dropped_fields\": {}"), std::string::npos);
    EXPECT_NE(text.find("\n  \"dropped_prefixes\": {}"), std::string::npos);
    EXPECT_NE(text.find("\n  \"keep_all\": true"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

TEST(ReportJson, StringEscapes) {
    struct Case {
        std::string name;     // as held in the report
        std::string written;  // as it must stand in the file, quotes included
    };
    // Quote, backslash and the characters below 0x20 are escaped, with the short form where JSON
    // has one and lower-case hex otherwise; slash, 0x7F and multi-byte characters stay as they
    // are. "A\x1F" is split from "B" because the hex escape would take in the B, and the name with
    // a NUL needs its length given, or it would end at the N.
    const std::vector<Case> cases = {
        {"PLAIN", "\"PLAIN\""},
        {"Q\"Q", "\"Q\\\"Q\""},
        {"B\\S", "\"B\\\\S\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"A\x1F"
         "B",
         "\"A\\u001fB\""},
        {std::string("N\0U", 3), "\"N\\u0000U\""},
        {"\x01\x0B\x1B", "\"\\u0001\\u000b\\u001b\""},
        {"a/b\x7F", "\"a/b\x7F\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The same string serves as a member name here and as a value in adif_ver, so both are
        // checked for the same escapes.
        ConversionReport report = make_report("generic", false, {{c.name, 1}});
        report.adif_ver = c.name;
        const std::string text = adif::report_json(report);
        EXPECT_NE(text.find("\n    " + c.written + ": 1"), std::string::npos) << text;
        EXPECT_NE(text.find("\n  \"adif_ver\": " + c.written), std::string::npos) << text;
        EXPECT_EQ(text, relayout(text));
        EXPECT_EQ(nlohmann::json::parse(text)["adif_ver"], c.name);
    }
}

// The count objects (the dropped names, the value check's counts by field) are built in one
// pass; the file must be byte for byte what inserting each entry with ordered_json::operator[]
// gives, a name listed twice included.
TEST(ReportJson, CountsAsInsertingEachEntryGives) {
    auto counts = [](const CountMap& map) {
        nlohmann::ordered_json obj = nlohmann::ordered_json::object();
        // Assigning to a name already there keeps its place and replaces its count: B 1, A 2, B 3,
        // C 4, A 5 gives B 3, A 5, C 4.
        for (const auto& [name, count] : map) obj[name] = count;
        return obj;
    };
    auto reference = [&](const ConversionReport& r) {
        // The order of these assignments is the member order the file must have.
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["profile"] = r.profile;
        j["keep_all"] = r.keep_all;
        j["adif_ver"] = r.adif_ver;
        j["records_processed"] = r.records_processed;
        j["warnings"] = r.warnings;
        j["errors"] = r.errors;
        j["dropped_fields"] = counts(r.dropped_fields);
        j["dropped_prefixes"] = counts(r.dropped_prefixes);
        // With replace, bytes that are not UTF-8 become U+FFFD; the default handler would throw on
        // the "\xFF\xFE" name.
        return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    CountMap many;
    // 7919 and 3001 are both prime, so the 3000 names are distinct yet out of order: i = 0, 1, 2
    // gives 0, 1917, 833.
    for (int i = 0; i < 3000; ++i) many.emplace_back("APP_X_" + std::to_string(i * 7919 % 3001), i);
    const std::vector<CountMap> maps = {
        {},
        {{"SFI", 2}},
        {{"B", 1}, {"A", 2}, {"B", 3}, {"C", 4}, {"A", 5}},
        many,
        {{"", 1}, {"\xFF\xFE", 2}, {"", 3}},
    };
    for (const CountMap& map : maps) {
        ConversionReport report = make_report("generic", false, map, map);
        // Compared before validation is set below, as the reference has no such member.
        EXPECT_EQ(adif::report_json(report), reference(report)) << map.size() << " entries";
        report.validation.emplace().by_field = map;
        // Plain auto copies the object out of the parsed document, a temporary that is gone after
        // this statement; a reference would dangle.
        const auto by_field =
            nlohmann::ordered_json::parse(adif::report_json(report))["validation"]["by_field"];
        constexpr auto replace = nlohmann::ordered_json::error_handler_t::replace;
        // The parsed side already holds U+FFFD for bad bytes while counts(map) still holds the raw
        // ones; dumping both with replace makes them comparable.
        EXPECT_EQ(by_field.dump(-1, ' ', false, replace), counts(map).dump(-1, ' ', false, replace))
            << map.size() << " entries";
    }
}

}  // namespace
