// The fixes whose result is certain, each in both directions (what it rewrites, what it
// leaves), the file-wide day order, and the promise that a fixed record re-checks without a
// finding on the fields that were rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "test_support.h"

namespace {

using adif::DateOrder;
using adif::FieldRef;
using adif::FixKind;
using adif::LeftReason;
using adif::ValueChecker;
using adif::ValueFix;
using adif_test::Fields;

// One rewrite as a test writes it: field, from, to, kind.
struct Rewrite {
    // The field name stands as the record spells it, so a user-defined field given in lower case
    // is expected in lower case. For a SUBMODE that the record lacked or held empty, the old value
    // is the empty string.
    std::string field, from, to;
    FixKind kind;
    // Compares the kind along with the three strings, so a right result reached by the wrong rule
    // still fails. EXPECT_EQ on two vectors of rewrites needs it.
    bool operator==(const Rewrite&) const = default;
};

// Lets GoogleTest print a readable list when two vectors differ. The quotes keep an empty old
// value or a blank inside a value visible.
std::ostream& operator<<(std::ostream& os, const Rewrite& r) {
    return os << r.field << ": \"" << r.from << "\" -> \"" << r.to << "\" ("
              << adif::fix_kind_name(r.kind) << ')';
}

// Runs fix() once and keeps the fixes in the order it returns them, so the tests' expected lists
// pin that order too. The index of each fix and the list of values left alone are dropped here;
// tests that care about those call fix() themselves. The default checker knows no user-defined
// fields.
std::vector<Rewrite> rewrites(const Fields& fields, DateOrder order = DateOrder::unknown,
                              const ValueChecker& checker = {}) {
    std::vector<Rewrite> out;
    for (const ValueFix& f : checker.fix(adif_test::field_refs(fields), order).fixes)
        out.push_back({f.field, f.from, f.to, f.kind});
    return out;
}

// One row of a test table. The expected list is the whole result, so a rewrite the row doesn't
// mention fails it just as a missing one does.
struct FixCase {
    const char* what;
    Fields fields;
    std::vector<Rewrite> expected;  // empty: left as it is
};

void check_fixes(const std::vector<FixCase>& cases, DateOrder order = DateOrder::unknown,
                 const ValueChecker& checker = {}) {
    for (const FixCase& c : cases) {
        // The expectation below is one source line shared by all rows, so without this trace a
        // failure would not say which row it came from.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rewrites(c.fields, order, checker), c.expected);
    }
}

TEST(ValueFix, EnumerationCase) {
    // The number in each USERDEF tag is the length of the data after it:
    // "MY_POWER_CATEGORY,{QRPP,QRP,QRO}" is 17 + 1 + 14 = 32 characters. Change a name or a list
    // and the length has to follow. The two fields differ in their type letter, E against S, and
    // only the E list takes part in the fix.
    const ValueChecker checker(
        adif::parse_userdefs("<USERDEF1:32:E>MY_POWER_CATEGORY,{QRPP,QRP,QRO}"
                             "<USERDEF2:20:S>MY_RIG_KIND,{HF,VHF}<EOH>"));
    // A value is respelled only when it matches an entry of its own field's enumeration apart from
    // case. So "usb" is fixed as a SUBMODE beside SSB but left as a MODE, and "ny" is fixed only
    // with DXCC 291 in the record, even though DXCC comes after STATE there.
    check_fixes(
        {
            {"band", {{"BAND", "20M"}}, {{"BAND", "20M", "20m", FixKind::enumeration_case}}},
            {"mode", {{"MODE", "ssb"}}, {{"MODE", "ssb", "SSB", FixKind::enumeration_case}}},
            {"boolean", {{"SWL", "y"}}, {{"SWL", "y", "Y", FixKind::enumeration_case}}},
            {"status", {{"QSL_SENT", "n"}}, {{"QSL_SENT", "n", "N", FixKind::enumeration_case}}},
            {"an import-only value keeps its meaning",
             {{"QSL_RCVD", "v"}},
             {{"QSL_RCVD", "v", "V", FixKind::enumeration_case}}},
            {"contest ID",
             {{"CONTEST_ID", "cq-ww-cw"}},
             {{"CONTEST_ID", "cq-ww-cw", "CQ-WW-CW", FixKind::enumeration_case}}},
            {"submode",
             {{"MODE", "SSB"}, {"SUBMODE", "usb"}},
             {{"SUBMODE", "usb", "USB", FixKind::enumeration_case}}},
            {"state within its entity",
             {{"STATE", "ny"}, {"DXCC", "291"}},
             {{"STATE", "ny", "NY", FixKind::enumeration_case}}},
            {"user-defined enumeration",
             {{"my_power_category", "QrpP"}},
             {{"my_power_category", "QrpP", "QRPP", FixKind::enumeration_case}}},
            {"a list declared for a user-defined String binds nothing",
             {{"MY_RIG_KIND", "hf"}},
             {}},
            {"already in the tables' spelling", {{"BAND", "20m"}, {"MODE", "SSB"}}, {}},
            {"a state without its entity is not guessed", {{"STATE", "ny"}}, {}},
            {"a state of another entity is not touched", {{"STATE", "ny"}, {"DXCC", "1"}}, {}},
            {"a value of no enumeration", {{"BAND", "40"}, {"MODE", "usb"}}, {}},
            {"a String without enumeration", {{"NAME", "joe"}, {"APP_X", "ssb"}}, {}},
        },
        DateOrder::unknown, checker);
}

TEST(ValueFix, Booleans) {
    // Digits and words turn into Y or N under the boolean kind, with the words read in either
    // case. A plain "y" is not repeated here, since it is already a Boolean value in the wrong
    // case and counts as enumeration_case.
    check_fixes({
        {"1", {{"SWL", "1"}}, {{"SWL", "1", "Y", FixKind::boolean}}},
        {"0", {{"QSO_RANDOM", "0"}}, {{"QSO_RANDOM", "0", "N", FixKind::boolean}}},
        {"true", {{"FORCE_INIT", "True"}}, {{"FORCE_INIT", "True", "Y", FixKind::boolean}}},
        {"false", {{"SILENT_KEY", "FALSE"}}, {{"SILENT_KEY", "FALSE", "N", FixKind::boolean}}},
        {"yes is not a Boolean form we read", {{"SWL", "yes"}}, {}},
        {"2", {{"SWL", "2"}}, {}},
        {"1 in a field that is no Boolean", {{"QSL_SENT", "1"}}, {}},
    });
}

TEST(ValueFix, ImportOnlyModeBecomesModeAndSubmode) {
    // The MODE rewrite comes first and its SUBMODE directly after it, even where SUBMODE stands
    // earlier in the record. The old mode name moves into SUBMODE in the tables' spelling: "c4fm"
    // gives DIGITALVOICE with C4FM. When SUBMODE already holds a different value, neither field is
    // touched, because rewriting MODE alone would lose what it said.
    check_fixes({
        {"no SUBMODE: one is added",
         {{"CALL", "K1ABC"}, {"MODE", "PSK31"}},
         {{"MODE", "PSK31", "PSK", FixKind::import_only_mode},
          {"SUBMODE", "", "PSK31", FixKind::submode}}},
        {"an empty SUBMODE is filled",
         {{"SUBMODE", ""}, {"MODE", "c4fm"}},
         {{"MODE", "c4fm", "DIGITALVOICE", FixKind::import_only_mode},
          {"SUBMODE", "", "C4FM", FixKind::submode}}},
        {"a SUBMODE that already says so",
         {{"MODE", "PSK63"}, {"SUBMODE", "PSK63"}},
         {{"MODE", "PSK63", "PSK", FixKind::import_only_mode}}},
        {"the same in another case: after its MODE",
         {{"SUBMODE", "jt65b"}, {"MODE", "JT65B"}},
         {{"MODE", "JT65B", "JT65", FixKind::import_only_mode},
          {"SUBMODE", "jt65b", "JT65B", FixKind::submode}}},
        {"a SUBMODE that says something else: left",
         {{"MODE", "PSK31"}, {"SUBMODE", "QPSK31"}},
         {}},
        {"a mode that is not import-only", {{"MODE", "PSK"}}, {}},
    });
    // Where the new SUBMODE goes.
    const adif::RecordFix added =
        ValueChecker().fix(adif_test::field_refs({{"MODE", "PSK31"}}), DateOrder::unknown);
    // Has to be an ASSERT: the lines below index into the vector, and going on with fewer elements
    // would read past its end.
    ASSERT_EQ(added.fixes.size(), 2u);
    EXPECT_EQ(added.fixes[0].index, 0u);
    // NEW_FIELD takes the place of a position when the record has no such field. Code that uses
    // the index to reach into the record must test for it first.
    EXPECT_EQ(added.fixes[1].index, ValueFix::NEW_FIELD);
    const adif::RecordFix filled = ValueChecker().fix(
        adif_test::field_refs({{"SUBMODE", ""}, {"MODE", "PSK31"}}), DateOrder::unknown);
    ASSERT_EQ(filled.fixes.size(), 2u);
    // The index is the field's position in the record given to fix(), not its place among the
    // fixes. SUBMODE is the record's first field, so its fix is second in the list and still has
    // index 0.
    EXPECT_EQ(filled.fixes[1].index, 0u);
}

TEST(ValueFix, FrequencyInHzOrKhz) {
    // The value is divided by 1000 or 1000000 and kept only if it then falls inside a band:
    // 14074.5 gives 14.0745, and 14081011 gives 14.081011. Zeros at either end go, as in 07155000
    // to 7.155. A BAND in the record decides which band counts, and is recognised before its own
    // case is fixed. One that names no band stops the rewrite, although 7200 without any BAND
    // becomes 7.2. A value that already lies in a band without scaling stays as it is.
    check_fixes({
        {"Hz beside its band",
         {{"BAND", "20m"}, {"FREQ", "14081011"}},
         {{"FREQ", "14081011", "14.081011", FixKind::freq_unit}}},
        {"Hz with a leading zero",
         {{"FREQ", "07155000"}, {"BAND", "40M"}},
         {{"FREQ", "07155000", "7.155", FixKind::freq_unit},
          {"BAND", "40M", "40m", FixKind::enumeration_case}}},
        {"kHz",
         {{"BAND", "20m"}, {"FREQ", "14074.5"}},
         {{"FREQ", "14074.5", "14.0745", FixKind::freq_unit}}},
        {"FREQ_RX by BAND_RX",
         {{"BAND_RX", "2m"}, {"FREQ_RX", "144300"}},
         {{"FREQ_RX", "144300", "144.3", FixKind::freq_unit}}},
        {"no band, one band fits",
         {{"FREQ", "7200"}},
         {{"FREQ", "7200", "7.2", FixKind::freq_unit}}},
        {"no band, in Hz",
         {{"FREQ", "14074000"}},
         {{"FREQ", "14074000", "14.074", FixKind::freq_unit}}},
        {"137000 is 137 GHz, in the 2mm band, though 0.137 MHz would be 2190m",
         {{"FREQ", "137000"}},
         {}},
        {"inside its band already", {{"BAND", "20m"}, {"FREQ", "14.074"}}, {}},
        {"a value in a band, though not the band one would expect", {{"FREQ", "144"}}, {}},
        {"scaled, still outside the band",
         {{"BAND", "70CM"}, {"FREQ", "43.5"}},
         {{"BAND", "70CM", "70cm", FixKind::enumeration_case}}},
        {"a band that is no band", {{"BAND", "???"}, {"FREQ", "7200"}}, {}},
        {"no number", {{"BAND", "10m"}, {"FREQ", "28.074 <s"}}, {}},
        {"negative", {{"FREQ", "-7200"}}, {}},
    });
    // Calls fix() directly because rewrites() would hide the reason. Both divisions land in a band
    // here, so there is no single answer, whereas 14074000 above fits only as 14.074.
    const adif::RecordFix two =
        ValueChecker().fix(adif_test::field_refs({{"FREQ", "10100000"}}), DateOrder::unknown);
    EXPECT_TRUE(two.fixes.empty());
    ASSERT_EQ(two.left.size(), 1u);  // 10.1 MHz (30m) or 10100 MHz (3cm)
    EXPECT_EQ(two.left[0].reason, LeftReason::several_bands);
    EXPECT_EQ(two.left[0].value, "10100000");
}

TEST(ValueFix, PowerWithAUnit) {
    // A W is simply removed and a kW value is multiplied by 1000, in any case and with or without
    // a blank before the unit: "1.5 kW" gives 1500 and "0.0125kw" gives 12.5. The unit must be the
    // whole rest of the value, so "50 watts" stays, and only power fields are considered.
    check_fixes({
        {"W", {{"TX_PWR", "50W"}}, {{"TX_PWR", "50W", "50", FixKind::power_unit}}},
        {"w after a blank",
         {{"TX_PWR", "100 w"}},
         {{"TX_PWR", "100 w", "100", FixKind::power_unit}}},
        {"KW", {{"RX_PWR", "1KW"}}, {{"RX_PWR", "1KW", "1000", FixKind::power_unit}}},
        {"kW with a point",
         {{"TX_PWR", "1.5 kW"}},
         {{"TX_PWR", "1.5 kW", "1500", FixKind::power_unit}}},
        {"kW below one",
         {{"TX_PWR", "0.0125kw"}},
         {{"TX_PWR", "0.0125kw", "12.5", FixKind::power_unit}}},
        {"half a watt", {{"TX_PWR", "0.5W"}}, {{"TX_PWR", "0.5W", "0.5", FixKind::power_unit}}},
        {"a unit without a number", {{"RX_PWR", "KW"}}, {}},
        {"a percentage", {{"TX_PWR", "10%"}}, {}},
        {"negative", {{"TX_PWR", "-5W"}}, {}},
        {"another unit", {{"TX_PWR", "50 watts"}}, {}},
        {"milliwatts are not guessed", {{"TX_PWR", "500mW"}}, {}},
        {"a number already", {{"TX_PWR", "100"}}, {}},
        {"another field", {{"MY_AMP", "1KW"}, {"AGE", "50W"}}, {}},
    });
}

TEST(ValueFix, DatesAndTimes) {
    // With the year first, the order of the parts is certain, so these need no settled day order.
    // Single digits are padded, "2024/1/2" to 20240102 and "9:05:30" to 090530, but minutes must
    // already have two. The result must also be a real date or time, which 30 February and 24:00
    // are not.
    check_fixes({
        {"ISO date",
         {{"QSO_DATE", "2024-01-02"}},
         {{"QSO_DATE", "2024-01-02", "20240102", FixKind::date_form}}},
        {"slashes, one digit",
         {{"QSLRDATE", "2024/1/2"}},
         {{"QSLRDATE", "2024/1/2", "20240102", FixKind::date_form}}},
        {"points",
         {{"QSO_DATE_OFF", "2024.12.31"}},
         {{"QSO_DATE_OFF", "2024.12.31", "20241231", FixKind::date_form}}},
        {"time with a colon",
         {{"TIME_ON", "10:05"}},
         {{"TIME_ON", "10:05", "1005", FixKind::time_form}}},
        {"one-digit hour and seconds",
         {{"TIME_OFF", "9:05:30"}},
         {{"TIME_OFF", "9:05:30", "090530", FixKind::time_form}}},
        {"no real date", {{"QSO_DATE", "2024-02-30"}}, {}},
        {"before 1930", {{"QSO_DATE", "1929-12-31"}}, {}},
        {"mixed separators", {{"QSO_DATE", "2024-01/02"}}, {}},
        {"already ADIF", {{"QSO_DATE", "20240102"}, {"TIME_ON", "1005"}}, {}},
        {"no real time", {{"TIME_ON", "24:00"}}, {}},
        {"minutes of one digit", {{"TIME_ON", "10:5"}}, {}},
        {"a date and a time in one value", {{"QSO_DATE", "2024-01-02 10:05"}}, {}},
        {"a day-first date while the order is unknown", {{"QSO_DATE", "02/01/2024"}}, {}},
    });
    // Once the order is settled, the same text that was left above is rewritten, under date_order
    // instead of date_form. A settled order doesn't excuse an impossible date: 31/02/2024 stays.
    check_fixes({{"day first",
                  {{"QSO_DATE", "02/01/2024"}, {"QSLSDATE", "13.1.2024"}},
                  {{"QSO_DATE", "02/01/2024", "20240102", FixKind::date_order},
                   {"QSLSDATE", "13.1.2024", "20240113", FixKind::date_order}}},
                 {"no real date that way", {{"QSO_DATE", "31/02/2024"}}, {}}},
                DateOrder::day_first);
    check_fixes({{"month first",
                  {{"QSO_DATE", "02-01-2024"}},
                  {{"QSO_DATE", "02-01-2024", "20240201", FixKind::date_order}}}},
                DateOrder::month_first);

    // Only the date with two possible readings is reported as left. "2024" is no full date in
    // either order, so knowing the order would not help it and it gets no entry.
    const adif::RecordFix unsettled = ValueChecker().fix(
        adif_test::field_refs({{"QSO_DATE", "02/01/2024"}, {"QSLRDATE", "2024"}}),
        DateOrder::unknown);
    ASSERT_EQ(unsettled.left.size(), 1u);
    EXPECT_EQ(unsettled.left[0].reason, LeftReason::date_order);
    EXPECT_EQ(unsettled.left[0].field, "QSO_DATE");
    EXPECT_EQ(unsettled.left[0].index, 0u);
}

TEST(ValueFix, TheFileSettlesTheDayOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> dates;
        DateOrder expected;
    };
    // A part above 12 can only be a day, so one such date settles the order for the whole file,
    // and two that disagree cancel each other out. Only dates ending in a four-digit year vote:
    // "13/01/24" has a 13 in front and still counts for nothing.
    const std::vector<Case> cases = {
        {"nothing", {}, DateOrder::unknown},
        {"every part 12 or less", {"02/01/2024", "12.11.2023"}, DateOrder::unknown},
        {"a day above 12 first", {"02/01/2024", "13/01/2024"}, DateOrder::day_first},
        {"a day above 12 second", {"01-13-2024", "02-01-2024"}, DateOrder::month_first},
        {"both: the file contradicts itself", {"13/01/2024", "01/13/2024"}, DateOrder::unknown},
        {"other forms say nothing",
         {"2024-01-13", "20240113", "13/01/24", "x/13/2024"},
         DateOrder::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adif::DateOrderVote vote;
        for (const std::string& d : c.dates) vote.add(d);
        EXPECT_EQ(vote.order(), c.expected);
    }
    // vote_dates() takes the Date fields of a record, the user-defined ones too.
    const ValueChecker checker(adif::parse_userdefs("<USERDEF1:4:D>NEXT<EOH>"));
    adif::DateOrderVote vote;
    // Neither field is of type Date, so the text casts no vote although it has the right form. The
    // same vote object is used again below, so this also shows that it is still empty before NEXT
    // is counted.
    checker.vote_dates(
        adif_test::field_refs({{"TIME_ON", "13/01/2024"}, {"COMMENT", "13/01/2024"}}), vote);
    EXPECT_EQ(vote.order(), DateOrder::unknown);
    // The record spells the field in lower case and the header in upper case; the name still
    // matches.
    checker.vote_dates(adif_test::field_refs({{"next", "13/01/2024"}}), vote);
    EXPECT_EQ(vote.order(), DateOrder::day_first);
}

TEST(ValueFix, DateAndTimeForms) {
    // These call the parsers without a record around them. An empty optional stands for text that
    // can't be turned into a valid ADIF value, and equally for a date whose order is not known. A
    // value already in ADIF form comes back unchanged, but is still checked: 19291231 is well
    // formed and refused for its year.
    EXPECT_EQ(adif::adif_date("20240102", DateOrder::unknown), "20240102");
    EXPECT_EQ(adif::adif_date("2024-1-2", DateOrder::unknown), "20240102");
    EXPECT_EQ(adif::adif_date("2/1/2024", DateOrder::day_first), "20240102");
    EXPECT_EQ(adif::adif_date("2/1/2024", DateOrder::month_first), "20240201");
    EXPECT_EQ(adif::adif_date("2/1/2024", DateOrder::unknown), std::nullopt);
    EXPECT_EQ(adif::adif_date("2024-001-02", DateOrder::unknown), std::nullopt);
    EXPECT_EQ(adif::adif_date("19291231", DateOrder::unknown), std::nullopt);
    EXPECT_EQ(adif::adif_date("", DateOrder::day_first), std::nullopt);
    EXPECT_EQ(adif::adif_time("1005"), "1005");
    EXPECT_EQ(adif::adif_time("23:59:59"), "235959");
    EXPECT_EQ(adif::adif_time("10:60"), std::nullopt);
    EXPECT_EQ(adif::adif_time("10:05:"), std::nullopt);
    EXPECT_EQ(adif::adif_time(":05"), std::nullopt);
}

// A record with something of every kind to fix and some findings no fix may touch: after the
// fixes, written as the conversion writes them, the rewritten fields have no finding left.
TEST(ValueFix, AFixedRecordRechecksClean) {
    // The 13 in QSO_DATE is what settles the day order for this record. Change it to 12 or less
    // and that date would be left instead of fixed.
    const Fields record = {
        {"CALL", "K1ABC"},    {"QSO_DATE", "13/01/2024"},
        {"TIME_ON", "10:05"}, {"BAND", "20M"},
        {"FREQ", "14074000"}, {"MODE", "psk31"},
        {"SWL", "1"},         {"TX_PWR", "1.5KW"},
        {"QSL_RCVD", "v"},    {"QSLRDATE", "2024-02-01"},
        {"ARRL_SECT", "29"},  {"FOO", "bar"},
        {"STATE", "ny"},      {"DXCC", "291"},
    };
    const ValueChecker checker;
    adif::DateOrderVote vote;
    // Must run before fix(), which takes the order as an argument and would otherwise get unknown.
    checker.vote_dates(adif_test::field_refs(record), vote);
    const adif::RecordFix fix = checker.fix(adif_test::field_refs(record), vote.order());
    // Fields no fix applies to, such as ARRL_SECT and FOO, are not listed as left; they show up
    // only in the check further down.
    EXPECT_TRUE(fix.left.empty());

    adif::Record fixed = adif_test::make_record(record);
    std::vector<std::string> rewritten;
    for (const ValueFix& f : fix.fixes) {
        // Setting by name serves both cases: it replaces a field that is there and adds the
        // SUBMODE that is not, so the index isn't needed.
        fixed.set(f.field, f.to);
        rewritten.push_back(f.field);
    }
    // The fixes follow the order of the record's fields, with the added SUBMODE straight after
    // MODE.
    EXPECT_EQ(rewritten,
              (std::vector<std::string>{"QSO_DATE", "TIME_ON", "BAND", "FREQ", "MODE", "SUBMODE",
                                        "SWL", "TX_PWR", "QSL_RCVD", "QSLRDATE", "STATE"}));
    const adif::Record written = adif::normalize_common(fixed);
    std::vector<adif::ValueFinding> findings;
    checker.check(adif_test::record_refs(written), 1, findings);
    std::vector<std::pair<std::string, adif::CheckRule>> left;
    for (const adif::ValueFinding& f : findings) left.emplace_back(f.field, f.rule);
    // QSL_RCVD is listed although it was rewritten: the fix changed only its case, and V is still
    // an import-only value. The other two were never rewritten.
    EXPECT_EQ(left, (std::vector<std::pair<std::string, adif::CheckRule>>{
                        {"QSL_RCVD", adif::CheckRule::import_only_value},
                        {"ARRL_SECT", adif::CheckRule::enumeration},
                        {"FOO", adif::CheckRule::unknown_field},
                    }));
}

TEST(ValueFix, KindNamesAndLabels) {
    std::vector<std::string> names;
    // The cast relies on the kinds being numbered from 0 without gaps, up to FIX_KIND_COUNT.
    for (std::size_t i = 0; i < adif::FIX_KIND_COUNT; ++i) {
        const auto kind = static_cast<FixKind>(i);
        names.emplace_back(adif::fix_kind_name(kind));
        EXPECT_FALSE(adif::fix_kind_label(kind).empty());
    }
    // Pins both ends of the enumeration, so adding a kind at the end means changing this test too.
    // It has to come before the sort, which loses the order.
    EXPECT_EQ(names.front(), "enumeration_case");
    EXPECT_EQ(names.back(), "time_form");
    // adjacent_find compares neighbours only, so equal names must be brought together first for a
    // duplicate to be found.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
