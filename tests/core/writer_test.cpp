// Writing ADI text: the five header lines and one line per field, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "test_support.h"

namespace {

using adif::Record;
using adif_test::Fields;
using adif_test::make_record;

// Lengths count code points, not bytes: "prog \xC3\xA9" takes 7 bytes but is written as
// PROGRAMID:6, and "v" with a four-byte character after it as 2.
TEST(MakeHeader, FiveLinesWithCodePointLengths) {
    struct Case {
        std::string ver, id, version, expected;
    };
    // Empty values still give all five lines, the first then starting with a space. A line break
    // inside a value counts as one character, so "a\nb" has length 3.
    const std::vector<Case> cases = {
        {"3.1.0", "TREVANIX", "1.1.0",
         "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.0\n<PROGRAMID:8>TREVANIX\n"
         "<PROGRAMVERSION:5>1.1.0\n<EOH>\n"},
        {"", "", "", " generated ADIF\n<ADIF_VER:0>\n<PROGRAMID:0>\n<PROGRAMVERSION:0>\n<EOH>\n"},
        // Values are written exactly as passed: not trimmed, case kept.
        {" 3.1.5 ", "prog \xC3\xA9", "v\xF0\x9F\x98\x80",
         "prog \xC3\xA9 generated ADIF\n<ADIF_VER:7> 3.1.5 \n<PROGRAMID:6>prog \xC3\xA9\n"
         "<PROGRAMVERSION:2>v\xF0\x9F\x98\x80\n<EOH>\n"},
        {"3.1.4", "a\nb", "1234567890",
         "a\nb generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:3>a\nb\n"
         "<PROGRAMVERSION:10>1234567890\n<EOH>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(adif::make_header(c.ver, c.id, c.version), c.expected);
}

// What a front-end lets a user force as ADIF_VER: whatever reads back as written.
TEST(MakeHeader, ValuesThatFitAHeaderLine) {
    struct Row {
        std::string value;
        // False in each row whose value holds an angle bracket, CR or LF, wherever it stands;
        // blanks at the ends and non-ASCII letters still fit.
        bool fits;
    };
    const Row rows[] = {
        {"3.1.4", true},     {"", true},
        {" 3.1.6 ", true},   {"3.1.4 é", true},
        {"3.1<EOH>", false}, {"<", false},
        {">", false},        {"3.1.4\n", false},
        {"\r3.1.4", false},  {"3.1.4\r\n<CALL:4>W1AW", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(adif::fits_header_line(r.value), r.fits) << r.value;
        // An empty value fits too, but leaves no version to read back, so only the first check
        // covers it.
        if (r.fits && !adif::trim(r.value).empty()) {
            // Extraction trims what make_header wrote as given: " 3.1.6 " goes out with length 7
            // and comes back as "3.1.6".
            EXPECT_EQ(adif::extract_adif_ver_from_header(adif::make_header(r.value, "T", "1")),
                      std::string(adif::trim(r.value)));
        }
    }
}

// Each value is trimmed before it is counted, so " \tK1AB \r\n" is written with length 4. Fields
// keep the order they have in the record.
TEST(RecordToAdiLines, OneLinePerFieldThenRecordEnd) {
    struct Case {
        const char* what;
        Fields fields;
        std::string expected;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9F"
    // directly followed by "e" would be read as one escape. Upper-casing can lengthen a name, as
    // sharp s becomes SS. ADI syntax inside a value is not escaped; its length, 10 for
    // "<EOR><EOH>", tells a reader where it ends.
    const std::vector<Case> cases = {
        {"record without fields", {}, "<EOR>\n"},
        {"plain", {{"CALL", "K1AB"}, {"BAND", "20M"}}, "<CALL:4>K1AB\n<BAND:3>20M\n<EOR>\n"},
        {"lower-case name upper-cased",
         {{"call", "K1AB"}, {"My_Lat", "x"}},
         "<CALL:4>K1AB\n<MY_LAT:1>x\n<EOR>\n"},
        {"name by full case mapping",
         {{"stra\xC3\x9F"
           "e",
           "x"}},
         "<STRASSE:1>x\n<EOR>\n"},
        {"value trimmed, length of the trimmed value",
         {{"CALL", " \tK1AB \r\n"}},
         "<CALL:4>K1AB\n<EOR>\n"},
        {"white space of other scripts trimmed",
         {{"NAME",
           "\xE3\x80\x80"
           "Ann\xC2\xA0"}},
         "<NAME:3>Ann\n<EOR>\n"},
        {"empty value", {{"RST_RCVD", ""}}, "<RST_RCVD:0>\n<EOR>\n"},
        {"blank value becomes empty", {{"RST_RCVD", "   "}}, "<RST_RCVD:0>\n<EOR>\n"},
        {"accented letter and astral character count one",
         {{"NAME", "J\xC3\xB6rg \xF0\x9F\x98\x80"}},
         "<NAME:6>J\xC3\xB6rg \xF0\x9F\x98\x80\n<EOR>\n"},
        {"inner line breaks unchanged",
         {{"ADDRESS", "a\r\nb\nc"}},
         "<ADDRESS:6>a\r\nb\nc\n<EOR>\n"},
        {"zero-width space is not trimmed",
         {{"X", "\xE2\x80\x8Bx"}},
         "<X:2>\xE2\x80\x8Bx\n<EOR>\n"},
        {"ten and more characters",
         {{"COMMENT", "0123456789ab"}},
         "<COMMENT:12>0123456789ab\n<EOR>\n"},
        {"value holding ADI syntax",
         {{"COMMENT", "<EOR><EOH>"}},
         "<COMMENT:10><EOR><EOH>\n<EOR>\n"},
        {"names equal after upper-casing are not merged",
         {{"call", "A"}, {"CALL", "B"}},
         "<CALL:1>A\n<CALL:1>B\n<EOR>\n"},
    };
    for (const Case& c : cases) {
        // All rows share one expectation, so the trace tells which of them failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adif::record_to_adi_lines(make_record(c.fields)), c.expected);
    }
}

TEST(RecordToAdiLines, AppendKeepsWhatIsThere) {
    std::string out = "prefix\n";
    adif::append_adi_lines(out, Record{{"CALL", "A"}});
    // A record without fields still adds its end marker, hence the second <EOR> in the expected
    // text.
    adif::append_adi_lines(out, Record{});
    EXPECT_EQ(out, "prefix\n<CALL:1>A\n<EOR>\n<EOR>\n");
}

// The round trip is exact only because these names are already upper case and the values have no
// outer white space; "call" would come back as "CALL". Fields named EOR and EOH carry a length,
// which sets them apart from the bare markers.
TEST(RecordToAdiLines, WrittenRecordsReadBackUnchanged) {
    const std::vector<Record> records = adif_test::make_records({
        {{"CALL", "K1AB"}, {"COMMENT", "a<b>c\nd <EOR>"}, {"NAME", "J\xC3\xB6rg \xF0\x9F\x98\x80"}},
        {{"A<B", "x"}, {"MY CALL", "y"}, {"EOR", ""}, {"EOH", "z"}},
    });
    std::string text = adif::make_header("3.1.0", "TREVANIX", "1.1.0");
    for (const Record& rec : records) text += adif::record_to_adi_lines(rec);
    const auto back = adif_test::read_text(text);
    // The header read back stops at <EOH>, without the newline that make_header puts after it.
    EXPECT_EQ(back.header,
              "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.0\n<PROGRAMID:8>TREVANIX\n"
              "<PROGRAMVERSION:5>1.1.0\n<EOH>");
    EXPECT_EQ(back.records, records);
}

}  // namespace
