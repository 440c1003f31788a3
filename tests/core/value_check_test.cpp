// The check of values against the ADIF tables: each data type, enumerations (scoped ones
// too), the rules across fields, field names, user-defined fields from the header, and what a
// finding says.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adiflib/adif.h"
#include "test_support.h"

namespace {

using adif::CheckRule;
using adif::FieldRef;
using adif::Severity;
using adif::ValueChecker;
using adif::ValueFinding;
using adif_test::Fields;

// Runs the checker over one record and returns its findings. The record number is fixed at 1
// because callers of this helper look at other parts of the finding. The default checker is built
// without declarations, so it knows no user-defined fields; pass one built from parse_userdefs to
// test those.
std::vector<ValueFinding> findings_of(const Fields& fields, const ValueChecker& checker = {}) {
    std::vector<ValueFinding> out;
    checker.check(adif_test::field_refs(fields), 1, out);
    return out;
}

// (field, rule) of each finding, in order.
using Found = std::vector<std::pair<std::string, CheckRule>>;

// Cuts each finding down to what the tables of cases compare. Order and repeats are kept, so a
// comparison with the result also fails when a rule is reported twice or when two findings swap
// places.
Found found(const std::vector<ValueFinding>& findings) {
    Found out;
    for (const ValueFinding& f : findings) out.emplace_back(f.field, f.rule);
    return out;
}

// One value of one field, alone in its record: the rule it breaks, or none.
struct ValueCase {
    // Used both to build the record and as the field name expected in the finding, so the checker
    // has to report the name as it was written here.
    const char* field;
    const char* value;
    // Empty means that the value must give no finding at all, warnings included. A rule means
    // exactly one finding with that rule, so a row cannot describe a value that breaks two.
    std::optional<CheckRule> rule;
};

// Each row becomes a record of a single field, so rules that need a partner field (STATE with
// DXCC, FREQ with BAND) have nothing to compare. Such cases belong in check_records.
void check_values(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        // The rows share the same EXPECT lines, so without this trace a failure would not tell
        // which field and value caused it.
        SCOPED_TRACE(std::string(c.field) + " = \"" + c.value + "\"");
        const Found got = found(findings_of({{c.field, c.value}}));
        if (c.rule) {
            // The parentheses around the braced value are needed: the preprocessor does not treat
            // braces as grouping, so the comma inside would split the macro's arguments.
            EXPECT_EQ(got, (Found{{c.field, *c.rule}}));
        } else {
            EXPECT_EQ(got, Found{});
        }
    }
}

// Converts to an empty optional in the rule column, which keeps the rows of accepted values short.
constexpr std::nullopt_t OK = std::nullopt;

// The expected results in this suite depend on the contents of the tables, such as which modes are
// import-only or where a band ends. When the tables move to another version this test fails first,
// a sign that the rows below need checking against the new tables.
TEST(ValueCheck, TablesAreTheVersionsOwn) {
    EXPECT_EQ(adif::adif_tables_version(), "3.1.6");
}

// Goes through the numeric types from loosest to strictest: Number takes a point and a minus,
// Integer no point, PositiveInteger neither. The form is judged before the range, so "160.0" for
// SFI breaks the integer rule and "-1" for CQZ breaks positive_integer, not minimum.
TEST(ValueCheck, BooleanNumbersAndRanges) {
    // Several rows rule out a conversion to a machine number. 120.0000000000000000001 would round
    // to 120 as a double and pass the limit of AGE, and the 30 digits of FISTS overflow 64 bits.
    // "-0.0" has a minus but equals the minimum 0, so it passes; "0400.1" exceeds 400 despite its
    // leading zero.
    check_values({
        {"SWL", "Y", OK},
        {"SWL", "n", OK},
        {"SWL", "1", CheckRule::boolean},
        {"SWL", "YES", CheckRule::boolean},
        {"QSO_RANDOM", "true", CheckRule::boolean},
        // Number: digits, an optional minus, at most one point, nothing else.
        {"FREQ", "14.074", OK},
        {"FREQ", ".5", OK},
        {"FREQ", "5.", OK},
        {"ALTITUDE", "-20", OK},
        {"FREQ", "+14", CheckRule::number},
        {"FREQ", "1e3", CheckRule::number},
        {"FREQ", "14,074", CheckRule::number},
        {"FREQ", "1.2.3", CheckRule::number},
        {"FREQ", ".", CheckRule::number},
        {"FREQ", "-", CheckRule::number},
        {"TX_PWR", "50W", CheckRule::number},
        {"FREQ", "28.074 <s", CheckRule::number},
        // The table's range, limits included, compared as decimals.
        {"AGE", "120", OK},
        {"AGE", "0", OK},
        {"AGE", "120.0000000000000000001", CheckRule::maximum},
        {"AGE", "-0.0", OK},
        {"AGE", "-1", CheckRule::minimum},
        {"ANT_EL", "-90", OK},
        {"ANT_EL", "-90.5", CheckRule::minimum},
        {"ANT_AZ", "360.000", OK},
        {"TX_PWR", "-5", CheckRule::minimum},
        {"A_INDEX", "400", OK},
        {"A_INDEX", "0400.1", CheckRule::maximum},
        // Integer: no point; the range applies to it too.
        {"K_INDEX", "9", OK},
        {"K_INDEX", "10", CheckRule::maximum},
        {"K_INDEX", "-1", CheckRule::minimum},
        {"SFI", "160.0", CheckRule::integer},
        {"SRX", "-", CheckRule::integer},
        // PositiveInteger: digits only, not zero; leading zeros allowed.
        {"CQZ", "40", OK},
        {"CQZ", "04", OK},
        {"CQZ", "0", CheckRule::positive_integer},
        {"CQZ", "-1", CheckRule::positive_integer},
        {"CQZ", "41", CheckRule::maximum},
        {"IOTA_ISLAND_ID", "99999999", OK},
        {"IOTA_ISLAND_ID", "100000000", CheckRule::maximum},
        {"FISTS", "123456789012345678901234567890", OK},
    });
}

// A date must first exist in the calendar, and only then is its year compared with 1930. So
// "10100101" is the valid day 1 January 1010 and is reported as too early, while "02012024" reads
// as month 20 of the year 0201 and is no date at all.
TEST(ValueCheck, DatesAndTimes) {
    // The February rows cover the whole leap year rule: 2024 is divisible by 4, 2000 by 400, while
    // 2100 is divisible by 100 but not by 400 and so has no 29th. Times take four or six digits,
    // with hours up to 23 and minutes and seconds up to 59; "12345" has five digits and fails.
    check_values({
        {"QSO_DATE", "20240229", OK},
        {"QSO_DATE", "20000229", OK},
        {"QSO_DATE", "21000229", CheckRule::date},
        {"QSO_DATE", "20230229", CheckRule::date},
        {"QSO_DATE", "20240431", CheckRule::date},
        {"QSO_DATE", "20241301", CheckRule::date},
        {"QSO_DATE", "20240100", CheckRule::date},
        {"QSO_DATE", "2024011", CheckRule::date},
        {"QSO_DATE", "2024-01-01", CheckRule::date},
        {"QSO_DATE", "19300101", OK},
        {"QSO_DATE", "19291231", CheckRule::date_before_1930},
        {"QSO_DATE", "02012024", CheckRule::date},
        {"QSO_DATE", "10100101", CheckRule::date_before_1930},
        {"LOTW_QSLRDATE", "20240230", CheckRule::date},
        {"TIME_ON", "0000", OK},
        {"TIME_ON", "235959", OK},
        {"TIME_ON", "2400", CheckRule::time},
        {"TIME_ON", "1260", CheckRule::time},
        {"TIME_OFF", "120060", CheckRule::time},
        {"TIME_OFF", "123", CheckRule::time},
        {"TIME_OFF", "12345", CheckRule::time},
        {"TIME_OFF", "10:05", CheckRule::time},
    });
}

// A locator is built from pairs whose ranges differ: letters A to R, digits, letters A to X,
// digits. "SN45" fails on its first letter and "JN45AY" on its last. The extension field starts
// with letters A to X and has its own rule, so a wrong value there is not reported as grid_square.
TEST(ValueCheck, LocatorsAndCoordinates) {
    // In lists each element must be a locator, and a trailing comma leaves an empty element that
    // fails. Coordinates have a fixed width: three digits of degrees even for a latitude, so "N45
    // 30.000" fails, and minutes stay below 60, so "N089 60.000" fails although it would equal 90
    // degrees.
    check_values({
        {"GRIDSQUARE", "JN", OK},
        {"GRIDSQUARE", "JN45", OK},
        {"GRIDSQUARE", "jn45ab", OK},
        {"MY_GRIDSQUARE", "RR99XX99", OK},
        {"GRIDSQUARE", "JN45AB12CD", CheckRule::grid_square},
        {"GRIDSQUARE", "SN45", CheckRule::grid_square},
        {"GRIDSQUARE", "JN45AY", CheckRule::grid_square},
        {"GRIDSQUARE", "JN4", CheckRule::grid_square},
        {"GRIDSQUARE", "JN 45", CheckRule::grid_square},
        {"GRIDSQUARE_EXT", "BQ", OK},
        {"GRIDSQUARE_EXT", "bq12", OK},
        {"GRIDSQUARE_EXT", "B", CheckRule::grid_square_ext},
        {"GRIDSQUARE_EXT", "BQ1", CheckRule::grid_square_ext},
        {"GRIDSQUARE_EXT", "YZ", CheckRule::grid_square_ext},
        {"VUCC_GRIDS", "EM98,FM08,EM97,FM07", OK},
        {"VUCC_GRIDS", "EM98,XX99", CheckRule::grid_square},
        {"MY_VUCC_GRIDS", "EM98,", CheckRule::grid_square},
        {"LAT", "N045 30.000", OK},
        {"MY_LAT", "n012 38.777", OK},
        {"LON", "W180 00.000", OK},
        {"LON", "E181 00.000", CheckRule::location},
        {"LAT", "N089 60.000", CheckRule::location},
        {"LAT", "40.749971", CheckRule::location},
        {"LAT", "N45 30.000", CheckRule::location},
        {"LAT", "X045 30.000", CheckRule::location},
        {"LAT", "N045 30,000", CheckRule::location},
    });
}

// The references are checked by form, letter case aside. Only IOTA also checks the continent,
// hence "XX-005" fails, and it refuses the number 000. The digit counts are strict: three for IOTA
// and SOTA, four for WWFF, four or five in the POTA rows.
TEST(ValueCheck, AwardReferences) {
    // A POTA list gives one finding for the whole field even if a good element comes first:
    // "K-0059,K-0059@X" fails for its second element, where the location after the @ is
    // incomplete. In a WWFF reference the program must end in FF with something before it, but
    // "KF-4655" has a single F.
    check_values({
        {"IOTA", "EU-005", OK},
        {"MY_IOTA", "na-099", OK},
        {"IOTA", "XX-005", CheckRule::iota},
        {"IOTA", "EU-000", CheckRule::iota},
        {"IOTA", "EU-5", CheckRule::iota},
        {"SOTA_REF", "G/LD-003", OK},
        {"SOTA_REF", "W2/WE-003", OK},
        {"MY_SOTA_REF", "VK3/VC-001", OK},
        {"SOTA_REF", "G-LD-003", CheckRule::sota},
        {"SOTA_REF", "G/LD-03", CheckRule::sota},
        {"SOTA_REF", "/LD-003", CheckRule::sota},
        {"POTA_REF", "K-0059", OK},
        {"POTA_REF", "K-10000", OK},
        {"MY_POTA_REF", "VE-5082@CA-AB", OK},
        {"POTA_REF", "K-0817,K-4578@US-WY,K-4566", OK},
        {"POTA_REF", "K-59", CheckRule::pota},
        {"POTA_REF", "K-0059,K-0059@X", CheckRule::pota},
        {"POTA_REF", "KKKKK-0059", CheckRule::pota},
        {"WWFF_REF", "KFF-4655", OK},
        {"MY_WWFF_REF", "3daff-0002", OK},
        {"WWFF_REF", "KFF-465", CheckRule::wwff},
        {"WWFF_REF", "KF-4655", CheckRule::wwff},
        {"WWFF_REF", "ABCDEFF-0001", CheckRule::wwff},
    });
}

// Each list type has its own separators. Credits are split by commas, with media after a colon
// joined by &; counties are split by colons because a comma already stands between state and
// county; CNTY_ALT uses semicolons between its elements.
TEST(ValueCheck, Lists) {
    // An empty last element, as in "DXCC,", is reported like an unknown one. An award needs a
    // known sponsor prefix and something after it, so "ADIF_" alone fails. In
    // "MA,Franklin:Hampshire" the second county lacks its state, and a single county is no list,
    // since two are the least allowed.
    check_values({
        {"CREDIT_SUBMITTED", "IOTA,WAS:LOTW&CARD,DXCC:CARD", OK},
        {"CREDIT_GRANTED", "dxcc:card", OK},
        {"CREDIT_GRANTED", "DXCC:FAX", CheckRule::enumeration},
        {"CREDIT_GRANTED", "DXCC,XYZ", CheckRule::enumeration},
        {"CREDIT_GRANTED", "DXCC,", CheckRule::enumeration},
        // AwardList items are import-only.
        {"CREDIT_SUBMITTED", "DXCC,DXCC_MIXED", CheckRule::import_only_value},
        {"AWARD_SUBMITTED", "ADIF_CENTURY_BASIC,ARRL_DXCC", OK},
        {"AWARD_GRANTED", "ADIF_CENTURY_BASIC,FOO_BAR", CheckRule::enumeration},
        {"AWARD_GRANTED", "ADIF_", CheckRule::enumeration},
        {"USACA_COUNTIES", "MA,Franklin:MA,Hampshire", OK},
        {"USACA_COUNTIES", "MA,Franklin", CheckRule::list},
        {"MY_USACA_COUNTIES", "MA,Franklin:Hampshire", CheckRule::list},
        {"USACA_COUNTIES", "MA,Franklin:MA,Hamp\nshire", CheckRule::list},
        {"CNTY_ALT", "NZ_Regions:Auckland/Rodney", OK},
        {"CNTY_ALT", "NZ_Regions:Auckland/Rodney;NZ_Regions:Nowhere", CheckRule::enumeration},
    });
}

// Values match in either letter case, but otherwise as text: MY_DXCC "001" is refused although
// entity 1 exists. Three outcomes are told apart: listed, listed for import only, which warns, and
// not listed, which is an error.
TEST(ValueCheck, Enumerations) {
    // The outcome depends on the field as well as on the value. "V" is import-only in QSL_RCVD but
    // unknown in QSL_SENT, and "M" is known to one upload status and not to the download status.
    // USB is refused as a MODE because it is a submode of SSB, while PSK31 is kept as an
    // import-only mode.
    check_values({
        {"BAND", "20m", OK},
        {"BAND", "20M", OK},
        {"BAND_RX", "1.25CM", OK},
        {"BAND", "40", CheckRule::enumeration},
        {"BAND", "???", CheckRule::enumeration},
        {"MODE", "SSB", OK},
        {"MODE", "ft8", OK},
        {"MODE", "USB", CheckRule::enumeration},
        {"MODE", "DATA", CheckRule::enumeration},
        {"MODE", "PSK31", CheckRule::import_only_value},
        {"MODE", "c4fm", CheckRule::import_only_value},
        {"QSL_RCVD", "V", CheckRule::import_only_value},
        {"QSL_SENT", "V", CheckRule::enumeration},
        {"QSL_SENT", "0", CheckRule::enumeration},
        {"QSL_RCVD_VIA", "M", CheckRule::import_only_value},
        {"DXCC", "291", OK},
        {"DXCC", "0", OK},
        {"DXCC", "2", CheckRule::deleted_dxcc},
        {"MY_DXCC", "001", CheckRule::enumeration},
        {"DXCC", "523", CheckRule::enumeration},
        {"CONT", "eu", OK},
        {"CONT", "XX", CheckRule::enumeration},
        {"ARRL_SECT", "ENY", OK},
        {"ARRL_SECT", "29", CheckRule::enumeration},
        {"PROP_MODE", "Satellit", CheckRule::enumeration},
        {"QSO_COMPLETE", "?", OK},
        {"ANT_PATH", "L", OK},
        {"EQSL_AG", "u", OK},
        {"MORSE_KEY_TYPE", "bug", OK},
        {"REGION", "KO", OK},
        {"REGION", "XX", CheckRule::enumeration},
        {"CLUBLOG_QSO_UPLOAD_STATUS", "M", OK},
        {"QRZCOM_QSO_DOWNLOAD_STATUS", "M", CheckRule::enumeration},
        // A String with an enumeration for interoperability: any text, but an import-only
        // value warns.
        {"CONTEST_ID", "CQ-WW-CW", OK},
        {"CONTEST_ID", "MY-OWN-CONTEST", OK},
        {"CONTEST_ID", "virginia qso party", CheckRule::import_only_value},
        // An enumeration the tables do not list.
        {"DARC_DOK", "A01", OK},
    });
}

// Whole records for the rules across fields.
struct RecordCase {
    // Printed as the trace of a failing case; it takes no part in the check.
    const char* what;
    // The order of the fields matters to the cases: some put the dependent field before the one
    // that scopes it, to show that the check does not rely on reading order.
    Fields fields;
    // Complete and in the order reported; empty means that the record must give no finding.
    Found expected;
};

// The counterpart of check_values for records of several fields. The optional checker carries the
// user-defined fields of a header; left out, only the built-in tables apply.
void check_records(const std::vector<RecordCase>& cases, const ValueChecker& checker = {}) {
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(found(findings_of(c.fields, checker)), c.expected);
    }
}

// STATE is looked up among the subdivisions of the record's DXCC, MY_STATE among those of MY_DXCC,
// and the two pairs never mix. The same code can be right or wrong by entity: NY passes under 291
// and fails under 1.
TEST(ValueCheck, SubdivisionsWithinTheirEntity) {
    // The check stays silent where it has no list to judge by: no DXCC, or an entity without
    // listed subdivisions. With the unknown entity 9999 only DXCC is reported, so one mistake does
    // not give two findings. STATE may precede DXCC, so it can be judged only once the whole
    // record has been seen.
    check_records({
        {"a US state", {{"DXCC", "291"}, {"STATE", "NY"}}, {}},
        {"either case", {{"STATE", "ny"}, {"DXCC", "291"}}, {}},
        {"not a state of the entity",
         {{"DXCC", "291"}, {"STATE", "XX"}},
         {{"STATE", CheckRule::subdivision}}},
        {"the DXCC field may come after",
         {{"STATE", "ON"}, {"DXCC", "291"}},
         {{"STATE", CheckRule::subdivision}}},
        {"a code of another entity",
         {{"DXCC", "1"}, {"STATE", "NY"}},
         {{"STATE", CheckRule::subdivision}}},
        {"no DXCC: nothing to check against", {{"STATE", "XX"}}, {}},
        {"an entity without listed subdivisions", {{"DXCC", "223"}, {"STATE", "XX"}}, {}},
        {"a DXCC that is no entity",
         {{"DXCC", "9999"}, {"STATE", "XX"}},
         {{"DXCC", CheckRule::enumeration}}},
        {"an import-only subdivision",
         {{"DXCC", "248"}, {"STATE", "FO"}},
         {{"STATE", CheckRule::import_only_value}}},
        {"a code listed as deleted and as current", {{"DXCC", "15"}, {"STATE", "PM"}}, {}},
        {"MY_STATE goes with MY_DXCC, not DXCC",
         {{"DXCC", "1"}, {"MY_DXCC", "291"}, {"MY_STATE", "NY"}, {"STATE", "ON"}},
         {}},
        {"MY_STATE outside MY_DXCC",
         {{"MY_DXCC", "291"}, {"MY_STATE", "ON"}},
         {{"MY_STATE", CheckRule::subdivision}}},
        {"a county of Alaska", {{"DXCC", "6"}, {"CNTY", "AK,Aleutians East"}}, {}},
        {"not a county of Alaska",
         {{"DXCC", "6"}, {"CNTY", ","}},
         {{"CNTY", CheckRule::subdivision}}},
        {"a county of an entity whose counties are not listed",
         {{"DXCC", "291"}, {"CNTY", "NH, Belknap"}},
         {}},
        {"a deleted entity still scopes",
         {{"DXCC", "2"}, {"STATE", "XX"}},
         {{"DXCC", CheckRule::deleted_dxcc}}},
    });
}

// A submode is wrong only when the tables give it to another mode. FT4 belongs to MFSK, so it
// fails under SSB and FT8, while XYZ, which no mode claims, passes as free text.
TEST(ValueCheck, SubmodeWithinItsMode) {
    // When MODE itself is not valid, SUBMODE is not judged, so FT4 in both fields gives one
    // finding. An import-only MODE does not have that effect on a good pair: PSK31 with its own
    // submode gives just the warning on MODE.
    check_records({
        {"USB of SSB", {{"MODE", "SSB"}, {"SUBMODE", "USB"}}, {}},
        {"either case", {{"SUBMODE", "ft4"}, {"MODE", "mfsk"}}, {}},
        {"FT4 is not SSB's",
         {{"MODE", "SSB"}, {"SUBMODE", "FT4"}},
         {{"SUBMODE", CheckRule::submode}}},
        {"FT4 is not FT8's either, though FT8 has no submodes",
         {{"MODE", "FT8"}, {"SUBMODE", "FT4"}},
         {{"SUBMODE", CheckRule::submode}}},
        {"a submode the tables do not list: any text", {{"MODE", "SSB"}, {"SUBMODE", "XYZ"}}, {}},
        {"no MODE", {{"SUBMODE", "FT4"}}, {}},
        {"an invalid MODE says nothing about its submode",
         {{"MODE", "FT4"}, {"SUBMODE", "FT4"}},
         {{"MODE", CheckRule::enumeration}}},
        {"an import-only MODE with its own submode: only the MODE warns",
         {{"MODE", "PSK31"}, {"SUBMODE", "PSK31"}},
         {{"MODE", CheckRule::import_only_value}}},
    });
}

// FREQ is compared with BAND and FREQ_RX with BAND_RX, in MHz and with both limits included:
// 14.000 and 14.35 are inside 20m, 14.3500001 is not. A value in Hz, such as 14081011, therefore
// falls outside the band.
TEST(ValueCheck, FrequencyWithinItsBand) {
    // The comparison needs two usable values. If BAND is missing, or either field already broke
    // its own rule, no freq_band finding is added, as with "28.074 <s" under 10m, which is
    // reported only as not being a number.
    check_records({
        {"inside", {{"BAND", "20m"}, {"FREQ", "14.074"}}, {}},
        {"the limits belong to the band",
         {{"BAND", "20M"}, {"FREQ", "14.35"}, {"BAND_RX", "20m"}, {"FREQ_RX", "14.000"}},
         {}},
        {"just above", {{"FREQ", "14.3500001"}, {"BAND", "20m"}}, {{"FREQ", CheckRule::freq_band}}},
        {"in Hz", {{"BAND", "20m"}, {"FREQ", "14081011"}}, {{"FREQ", CheckRule::freq_band}}},
        {"a band below a MHz", {{"BAND", "2190m"}, {"FREQ", ".136"}}, {}},
        {"5m starts just above 6m ends",
         {{"BAND", "6m"}, {"FREQ", "54.000001"}},
         {{"FREQ", CheckRule::freq_band}}},
        {"43.5 beside 70CM",
         {{"BAND", "70CM"}, {"FREQ", "43.5"}},
         {{"FREQ", CheckRule::freq_band}}},
        {"FREQ_RX goes with BAND_RX",
         {{"BAND", "20m"}, {"FREQ", "14.074"}, {"BAND_RX", "40m"}, {"FREQ_RX", "14.074"}},
         {{"FREQ_RX", CheckRule::freq_band}}},
        {"no BAND", {{"FREQ", "123456"}}, {}},
        {"a FREQ that is no number is not compared",
         {{"BAND", "10m"}, {"FREQ", "28.074 <s"}},
         {{"FREQ", CheckRule::number}}},
        {"a BAND that is no band is not compared",
         {{"BAND", "40"}, {"FREQ", "14.074"}},
         {{"BAND", CheckRule::enumeration}}},
    });
}

// A name is accepted if the tables list it, if it starts with APP_ in either case, or if the
// header declares it. The underscore is part of that prefix, so APPX is unknown.
TEST(ValueCheck, FieldNames) {
    // An empty value is skipped before its name is looked at: even UNKNOWN and the import-only
    // VE_PROV give nothing when empty. MY_POWER_CATEGORY is unknown here because this checker was
    // built without the header that declares it.
    check_records({
        {"ADIF fields in any case", {{"call", "K1ABC"}, {"Qso_Date", "20240101"}}, {}},
        {"unknown", {{"COMMENTS", "x"}}, {{"COMMENTS", CheckRule::unknown_field}}},
        {"a program's own fields", {{"APP_LOTW_RXQSO", "x"}, {"app_n1mm_id", "1"}}, {}},
        {"APP without its underscore is unknown",
         {{"APPX", "x"}},
         {{"APPX", CheckRule::unknown_field}}},
        {"header fields in a record are ADIF fields", {{"PROGRAMID", "Log4OM"}}, {}},
        {"import-only fields warn, and their values are still checked",
         {{"VE_PROV", "ON"}, {"GUEST_OP", "K1ABC"}},
         {{"VE_PROV", CheckRule::import_only_field}, {"GUEST_OP", CheckRule::import_only_field}}},
        {"an empty value breaks no rule",
         {{"SWL", ""}, {"FREQ", ""}, {"BAND", ""}, {"UNKNOWN", ""}, {"VE_PROV", ""}},
         {}},
        {"a name not declared in this file",
         {{"MY_POWER_CATEGORY", "QRP"}},
         {{"MY_POWER_CATEGORY", CheckRule::unknown_field}}},
    });
}

// The header of the ADIF workgroup's test file, shortened.
const std::string TEST_FILE_HEADER =
    " <ADIF_VER:5>3.1.6\n"
    "<PROGRAMID:19>CreateADIFTestFiles\n"
    "<USERDEF1:20:B>RCVD_FROM_DX_CLUSTER\n"
    "<USERDEF2:32:E>MY_POWER_CATEGORY,{QRPP,QRP,QRO}\n"
    "<USERDEF3:35:N>MY_TEMPERATURE_FAHRENHEIT,{-50:150}\n"
    "<USERDEF4:18:N>MY_HEIGHT_ASL_FEET\n"
    "<USERDEF5:21:D>NEXT_QSL_POSTING_DATE\n"
    "<USERDEF6:21:T>NEXT_QSL_POSTING_TIME\n"
    "<USERDEF7:6:S>MY_AMP\n"
    "<USERDEF11:18:L>REMOTE_STATION_LAT\n"
    "<EOH>\n";

// The header mixes ordinary tags with declarations; ADIF_VER and PROGRAMID must not show up in the
// result.
TEST(UserDefinedFields, ParsedFromTheHeader) {
    const std::vector<adif::UserDefinedField> fields = adif::parse_userdefs(TEST_FILE_HEADER);
    // Has to be an ASSERT, since the lines below index up to 7 and would read past the end of a
    // shorter vector.
    ASSERT_EQ(fields.size(), 8u);
    // In order: number, name, type letter, enumeration values, minimum, maximum, the declared text
    // and the whole tag with that text. Without braces the values and limits stay empty.
    EXPECT_EQ(fields[0], (adif::UserDefinedField{1,
                                                 "RCVD_FROM_DX_CLUSTER",
                                                 'B',
                                                 {},
                                                 "",
                                                 "",
                                                 "RCVD_FROM_DX_CLUSTER",
                                                 "<USERDEF1:20:B>RCVD_FROM_DX_CLUSTER"}));
    // The length 32 covers the braces too: 17 characters of name, the comma and the braces with
    // their 12 characters of values. The name ends at the first comma, and the commas inside the
    // braces separate the values.
    EXPECT_EQ(fields[1],
              (adif::UserDefinedField{2,
                                      "MY_POWER_CATEGORY",
                                      'E',
                                      {"QRPP", "QRP", "QRO"},
                                      "",
                                      "",
                                      "MY_POWER_CATEGORY,{QRPP,QRP,QRO}",
                                      "<USERDEF2:32:E>MY_POWER_CATEGORY,{QRPP,QRP,QRO}"}));
    // For a Number the braces hold a range, so the list of values stays empty. The limits are kept
    // as text, as written, sign included.
    EXPECT_EQ(fields[2],
              (adif::UserDefinedField{3,
                                      "MY_TEMPERATURE_FAHRENHEIT",
                                      'N',
                                      {},
                                      "-50",
                                      "150",
                                      "MY_TEMPERATURE_FAHRENHEIT,{-50:150}",
                                      "<USERDEF3:35:N>MY_TEMPERATURE_FAHRENHEIT,{-50:150}"}));
    // The position in the vector is not the number of the declaration: the header jumps from
    // USERDEF7 to USERDEF11, so the eighth entry carries number 11.
    EXPECT_EQ(fields[7].number, 11u);
    EXPECT_EQ(fields[7].name, "REMOTE_STATION_LAT");
    EXPECT_EQ(fields[7].type, 'L');
}

// Covers how the parser reads sloppy headers: it trims and upper-cases where the meaning is clear,
// keeps a declaration without its range if the range is unusable, and drops one that lacks a name,
// a length or a number.
TEST(UserDefinedFields, DeclarationsOfEveryShape) {
    struct Case {
        const char* what;
        std::string header;
        // In header order; empty where every declaration is left out.
        std::vector<adif::UserDefinedField> expected;
    };
    // The length alone decides where a value ends. In the last case 20 characters starting at A
    // take in the second USERDEF tag, BCD and "<E" of the end tag, so only one field comes out.
    // CITTÀ has length 5 because code points are counted, though it takes 6 bytes in UTF-8. A
    // missing type is stored as 0.
    const std::vector<Case> cases = {
        {"no declaration", "<ADIF_VER:5>3.1.6<EOH>", {}},
        {"lower-case tag and type, blanks around the name and the braces",
         "<userdef1:21:e> SIZE , { S , M ,L } <EOH>",
         {{1,
           "SIZE",
           'E',
           {"S", "M", "L"},
           "",
           "",
           " SIZE , { S , M ,L } ",
           "<userdef1:21:e> SIZE , { S , M ,L } "}}},
        {"no type", "<USERDEF1:3>EPC<EOH>", {{1, "EPC", 0, {}, "", "", "EPC", "<USERDEF1:3>EPC"}}},
        {"a Number's range written with a comma",
         "<USERDEF1:11:N>SHOE,{5,20}<EOH>",
         {{1, "SHOE", 'N', {}, "5", "20", "SHOE,{5,20}", "<USERDEF1:11:N>SHOE,{5,20}"}}},
        {"a range that is no numbers declares nothing",
         "<USERDEF1:7:N>X,{a:b}<EOH>",
         {{1, "X", 'N', {}, "", "", "X,{a:b}", "<USERDEF1:7:N>X,{a:b}"}}},
        {"the length counts code points",
         "<USERDEF2:5:S>CITTÀ<EOH>",
         {{2, "CITTÀ", 'S', {}, "", "", "CITTÀ", "<USERDEF2:5:S>CITTÀ"}}},
        {"a length past the end takes what remains",
         "<USERDEF1:99:S>LAST",
         {{1, "LAST", 'S', {}, "", "", "LAST", "<USERDEF1:99:S>LAST"}}},
        {"an empty name, no length, no number: left out",
         "<USERDEF1:3:S>,{}<USERDEF2:S>X<USERDEF:1:S>Y<USERDEFX:1:S>Z<EOH>",
         {}},
        {"a USERDEF tag inside a value is part of that value",
         "<USERDEF1:20:S>A<USERDEF2:3:S>BCD<EOH>",
         {{1,
           "A<USERDEF2:3:S>BCD<E",
           'S',
           {},
           "",
           "",
           "A<USERDEF2:3:S>BCD<E",
           "<USERDEF1:20:S>A<USERDEF2:3:S>BCD<E"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adif::parse_userdefs(c.header), c.expected);
    }
}

// Declared fields go through the same rules as the built-in ones, chosen by the type letter: B
// gives boolean, N number with its range, E enumeration, D date, T time, L location. S accepts the
// plain text "1 KW".
TEST(UserDefinedFields, ValuesFollowTheirDeclaration) {
    const ValueChecker checker(adif::parse_userdefs(TEST_FILE_HEADER));
    // The second record breaks one rule in each of its fields, so its findings must come back in
    // field order. 150.5 exceeds the declared maximum 150 by half a degree, which shows that
    // decimals are not cut off before the comparison.
    check_records(
        {
            {"declared fields, names in any case",
             {{"mY_poweR_categorY", "QrpP"},
              {"My_Temperature_Fahrenheit", "66"},
              {"MY_HEIGHT_ASL_FEET", "150.5"},
              {"RCVD_FROM_DX_CLUSTER", "N"},
              {"NEXT_QSL_POSTING_DATE", "20231101"},
              {"NEXT_QSL_POSTING_TIME", "1500"},
              {"MY_AMP", "1 KW"},
              {"REMOTE_STATION_LAT", "S018 28.430"}},
             {}},
            {"values that break their declaration",
             {{"MY_POWER_CATEGORY", "QRPX"},
              {"MY_TEMPERATURE_FAHRENHEIT", "150.5"},
              {"MY_HEIGHT_ASL_FEET", "tall"},
              {"RCVD_FROM_DX_CLUSTER", "1"},
              {"NEXT_QSL_POSTING_DATE", "20231131"},
              {"NEXT_QSL_POSTING_TIME", "2500"},
              {"REMOTE_STATION_LAT", "18.5"}},
             {{"MY_POWER_CATEGORY", CheckRule::enumeration},
              {"MY_TEMPERATURE_FAHRENHEIT", CheckRule::maximum},
              {"MY_HEIGHT_ASL_FEET", CheckRule::number},
              {"RCVD_FROM_DX_CLUSTER", CheckRule::boolean},
              {"NEXT_QSL_POSTING_DATE", CheckRule::date},
              {"NEXT_QSL_POSTING_TIME", CheckRule::time},
              {"REMOTE_STATION_LAT", CheckRule::location}}},
        },
        checker);
    // The first declaration of a name counts.
    const ValueChecker twice(
        adif::parse_userdefs("<USERDEF1:6:N>HEIGHT<USERDEF2:6:S>HEIGHT<SWL:1:S>x<EOH>"));
    // "tall" would be fine as the String of the second declaration; the number finding proves that
    // the first one, of type N, is used.
    EXPECT_EQ(found(findings_of({{"HEIGHT", "tall"}}, twice)),
              (Found{{"HEIGHT", CheckRule::number}}));
    // A declaration cannot loosen a field of the tables: SWL is declared here as a String but is
    // still checked as a boolean.
    EXPECT_EQ(found(findings_of({{"SWL", "x"}},
                                ValueChecker(adif::parse_userdefs("<USERDEF1:3:S>SWL<EOH>")))),
              (Found{{"SWL", CheckRule::boolean}}));
}

// Follows one realistic record through the whole result: the totals returned, the details of one
// finding, and all the messages in order.
TEST(ValueCheck, FindingsNameTheRecordAndTheRule) {
    std::vector<ValueFinding> findings;
    const Fields record = {{"CALL", "7J1ADJ"}, {"QSO_DATE", "20210603"}, {"TIME_ON", "114607"},
                           {"BAND", "10m"},    {"FREQ", "28.074 <s"},    {"MODE", "PSK31"},
                           {"FOO", "bar"},     {"STATE", "XX"},          {"DXCC", "291"},
                           {"SWL", "1"}};
    const adif::RecordCheck result =
        ValueChecker().check(adif_test::field_refs(record), 426, findings);
    // Three errors (FREQ, SWL, STATE), two warnings (MODE, FOO), no value with non-ASCII letters,
    // and a possible fix.
    EXPECT_EQ(result, (adif::RecordCheck{3, 2, 0, true}));
    // Guards the indexing of findings below; the totals above add up to the same five.
    ASSERT_EQ(findings.size(), 5u);
    const ValueFinding& freq = findings[0];
    EXPECT_EQ(freq.record, 426u);
    EXPECT_EQ(freq.call, "7J1ADJ");
    EXPECT_EQ(freq.qso_date, "20210603");
    EXPECT_EQ(freq.time_on, "114607");
    EXPECT_EQ(freq.field, "FREQ");
    EXPECT_EQ(freq.value, "28.074 <s");
    EXPECT_EQ(freq.severity, Severity::error);
    EXPECT_EQ(freq.rule, CheckRule::number);
    std::vector<std::string> messages;
    for (const ValueFinding& f : findings) messages.push_back(f.message);
    // STATE stands before SWL in the record but its message comes last: the subdivision finding is
    // added after those of the single fields, since it has to wait for DXCC. The texts are
    // compared exactly, so changing a wording or the table version breaks this list.
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "FREQ «28.074 <s»: non è un numero",
                  "MODE «PSK31»: è un valore di Mode ammesso solo in importazione (si scrive "
                  "MODE PSK con SUBMODE PSK31)",
                  "FOO «bar»: campo sconosciuto (né ADIF 3.1.6, né APP_, né dichiarato con "
                  "USERDEF nell'intestazione)",
                  "SWL «1»: non è un booleano (Y o N)",
                  "STATE «XX»: non è una suddivisione dell'entità DXCC 291",
              }));
    // Both warnings are about values that can still be read: an import-only mode and an unknown
    // field.
    EXPECT_EQ(findings[1].severity, Severity::warning);
    EXPECT_EQ(findings[2].severity, Severity::warning);
    // A finding on a record without CALL, date or time leaves them empty.
    const std::vector<ValueFinding> bare = findings_of({{"SWL", "x"}});
    ASSERT_EQ(bare.size(), 1u);
    // Joining the three strings tests them at once: the result is empty only if each of them is.
    EXPECT_EQ(bare[0].call + bare[0].qso_date + bare[0].time_on, "");
}

// Pins the user-visible text, including the parts filled in from data: the limit that was passed,
// the list element at fault, the mode that owns a submode, the edges of a band.
TEST(ValueCheck, MessagesOfEachRule) {
    const ValueChecker checker(adif::parse_userdefs(TEST_FILE_HEADER));
    struct Case {
        // The field at fault must be the last one, because the loop below compares the finding's
        // value with the last field's value.
        Fields fields;
        std::string message;  // of the last finding
    };
    const std::vector<Case> cases = {
        {{{"AGE", "121"}}, "AGE «121»: è sopra il massimo 120"},
        {{{"ANT_EL", "-91"}}, "ANT_EL «-91»: è sotto il minimo -90"},
        {{{"SFI", "1.5"}}, "SFI «1.5»: non è un numero intero"},
        {{{"CQZ", "0"}}, "CQZ «0»: non è un intero positivo"},
        {{{"QSO_DATE", "20240230"}}, "QSO_DATE «20240230»: non è una data valida (AAAAMMGG)"},
        {{{"QSO_DATE", "19000101"}}, "QSO_DATE «19000101»: è una data anteriore al 1930"},
        {{{"TIME_ON", "2460"}}, "TIME_ON «2460»: non è un'ora valida (HHMM o HHMMSS)"},
        {{{"GRIDSQUARE", "JN45AB12CD"}},
         "GRIDSQUARE «JN45AB12CD»: non è un locatore di 2, 4, 6 o 8 caratteri"},
        {{{"VUCC_GRIDS", "EM98,EM9"}},
         "VUCC_GRIDS «EM98,EM9»: l'elemento «EM9» non è un locatore di 2, 4, 6 o 8 caratteri"},
        {{{"LAT", "40.7"}}, "LAT «40.7»: non è una coordinata nel formato XDDD MM.MMM"},
        {{{"BAND", "40"}}, "BAND «40»: non è un valore di Band"},
        {{{"DXCC", "2"}}, "DXCC «2»: è un'entità DXCC cancellata"},
        {{{"MODE", "SSB"}, {"SUBMODE", "FT4"}},
         "SUBMODE «FT4»: è un SUBMODE di MFSK, non del MODE SSB"},
        {{{"BAND", "20m"}, {"FREQ", "14074"}},
         "FREQ «14074»: è fuori dalla banda 20m (14.0–14.35 MHz)"},
        {{{"VE_PROV", "ON"}}, "VE_PROV «ON»: campo ammesso solo in importazione"},
        {{{"AWARD_GRANTED", "XYZ"}},
         "AWARD_GRANTED «XYZ»: l'elemento «XYZ» non inizia con uno sponsor di Award_Sponsor "
         "(ADIF_, ARRL_, ...)"},
        {{{"MY_POWER_CATEGORY", "QRPX"}},
         "MY_POWER_CATEGORY «QRPX»: non è tra i valori dichiarati nell'intestazione (USERDEF)"},
        {{{"USACA_COUNTIES", "MA,Franklin"}},
         "USACA_COUNTIES «MA,Franklin»: non è una lista di almeno due contee STATO,Contea "
         "separate da «:»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<ValueFinding> f = findings_of(c.fields, checker);
        // Calling back() on an empty vector is undefined, so a case without findings has to stop
        // the test here.
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.back().message, c.message);
        // The finding keeps the whole field value even where the message names a single element,
        // as with EM9 in "EM98,EM9".
        EXPECT_EQ(f.back().value, c.fields.back().second);
    }
    // A long value is cut after 40 characters in the message, kept whole in the finding.
    std::string long_value, forty;
    // Each à takes two bytes in UTF-8, so 45 of them are 90 bytes. A cut that counted bytes would
    // leave 20 letters and not the 40 expected below.
    for (int i = 0; i < 45; ++i) long_value += "à";
    for (int i = 0; i < 40; ++i) forty += "à";
    const std::vector<ValueFinding> f = findings_of({{"SWL", long_value}});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].message, "SWL «" + forty + "…»: non è un booleano (Y o N)");
    EXPECT_EQ(f[0].value, long_value);
}

// Non-ASCII letters in plain text fields only raise a counter, so they do not flood the findings.
// NAME_INTL may hold them and is not counted, nor is the program's own APP_X_NOTE. GRIDSQUARE
// breaks its own rule and is reported by that, without being counted as well.
TEST(ValueCheck, NonAsciiLettersInStringsAreCountedNotFound) {
    std::vector<ValueFinding> findings;
    const Fields record = {{"NAME", "Jörg"},        {"QTH", "Málaga"},      {"NAME_INTL", "Jörg"},
                           {"ADDRESS", "Straße 1"}, {"COMMENT", "plain"},   {"APP_X_NOTE", "é"},
                           {"SUBMODE", "é"},        {"GRIDSQUARE", "JN45é"}};
    const adif::RecordCheck result =
        ValueChecker().check(adif_test::field_refs(record), 1, findings);
    EXPECT_EQ(result.non_ascii_values, 4u);  // NAME, QTH, ADDRESS, SUBMODE
    EXPECT_EQ(found(findings), (Found{{"GRIDSQUARE", CheckRule::grid_square}}));
}

// The hint that spares fix() the records it has nothing for: never false where fix()
// rewrites a value that the check saw as it was read.
TEST(ValueCheck, FixableSaysWhenAFixMayApply) {
    // The declaration gives the checker an enumeration of its own, so the cases can also cover a
    // user-defined value in the wrong letter case.
    const ValueChecker checker(adif::parse_userdefs("<USERDEF1:12:E>SIZE,{S,M,L}<EOH>"));
    struct Case {
        const char* what;
        Fields fields;
        bool fixable;
    };
    // Being fixable is independent of having findings. "20M" passes the check but can be rewritten
    // as "20m"; MODE "USB" is an error yet nothing can be done about it. FREQ "14074" without a
    // BAND gives no finding either, but lies in no band and so is marked.
    const std::vector<Case> cases = {
        {"a clean record",
         {{"CALL", "K1ABC"},
          {"BAND", "20m"},
          {"FREQ", "14.074"},
          {"MODE", "FT8"},
          {"SWL", "N"},
          {"TX_PWR", "100"},
          {"QSO_DATE", "20240101"},
          {"STATE", "NY"},
          {"DXCC", "291"},
          {"SIZE", "M"}},
         false},
        {"errors no fix can mend", {{"MODE", "USB"}, {"ARRL_SECT", "29"}, {"FOO", "x"}}, false},
        {"band in upper case", {{"BAND", "20M"}}, true},
        {"boolean in lower case", {{"SWL", "y"}}, true},
        {"boolean as a digit", {{"SWL", "1"}}, true},
        {"import-only mode", {{"MODE", "PSK31"}}, true},
        {"import-only status in lower case", {{"QSL_RCVD", "v"}}, true},
        {"submode in lower case", {{"SUBMODE", "usb"}}, true},
        {"state in lower case within its entity", {{"DXCC", "291"}, {"STATE", "ny"}}, true},
        {"user enumeration in lower case", {{"size", "m"}}, true},
        {"contest in lower case", {{"CONTEST_ID", "cq-ww-cw"}}, true},
        {"frequency outside its band", {{"BAND", "20m"}, {"FREQ", "14074"}}, true},
        {"frequency in no band, no band given", {{"FREQ", "14074"}}, true},
        {"frequency in a band, no band given", {{"FREQ", "14.074"}}, false},
        {"power with a unit", {{"TX_PWR", "50W"}}, true},
        {"date in another form", {{"QSLRDATE", "2024-01-02"}}, true},
        {"time in another form", {{"TIME_OFF", "10:05"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ValueFinding> findings;
        EXPECT_EQ(checker.check(adif_test::field_refs(c.fields), 1, findings).fixable, c.fixable);
        // Checked in one direction only: false promises that fix() changes nothing, so it is run
        // to prove that. True merely says that a fix may apply, and fix() is free to find none.
        if (!c.fixable) {
            EXPECT_TRUE(checker.fix(adif_test::field_refs(c.fields), adif::DateOrder::day_first)
                            .fixes.empty());
        }
    }
}

// Walks the enumeration by number, which works because the rules run without gaps from 0 to
// CHECK_RULE_COUNT - 1. A new rule must therefore get a name, a label and a severity to pass.
TEST(ValueCheck, RuleNamesLabelsAndSeverities) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < adif::CHECK_RULE_COUNT; ++i) {
        const auto rule = static_cast<CheckRule>(i);
        names.emplace_back(adif::check_rule_name(rule));
        EXPECT_FALSE(adif::check_rule_label(rule).empty());
        // The complete list of rules that only warn; whatever is not named here must be an error,
        // so a new warning has to be added to this condition.
        const bool warns = rule == CheckRule::unknown_field ||
                           rule == CheckRule::import_only_field ||
                           rule == CheckRule::import_only_value || rule == CheckRule::deleted_dxcc;
        EXPECT_EQ(adif::check_rule_severity(rule), warns ? Severity::warning : Severity::error)
            << names.back();
    }
    // These two lines tie the ends of the enumeration to known rules and must run before the sort,
    // which loses the original order. A rule appended after freq_band needs the second one
    // updated.
    EXPECT_EQ(names.front(), "unknown_field");
    EXPECT_EQ(names.back(), "freq_band");
    std::sort(names.begin(), names.end());
    // adjacent_find compares neighbours only, so it finds a duplicate name anywhere just because
    // the names were sorted first. Reaching end() means that all of them differ.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
