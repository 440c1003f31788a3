// Reading ADI text: byte-order marks, the header split, tags, lengths counted in code
// points, malformed constructs, the header value lookup and the record-end pre-count.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "test_support.h"

namespace {

using adif::Record;
using adif_test::Fields;
using adif_test::make_records;
using adif_test::read_text;

// The UTF-8 bytes of U+FEFF. Being a std::string, it can be joined to literals with +, which also
// keeps a following "ab" from being read as part of the last hex escape.
const std::string BOM = "\xEF\xBB\xBF";

// One input with all that reading it must give. The rows list fields as plain name and value
// pairs, and check_reads turns them into records.
struct ReadCase {
    const char* what;
    std::string input;
    // The text up to and including its end tag, without leading byte-order marks; empty when no
    // end tag is found.
    std::string header;
    std::vector<Fields> records;
};

// Reads each input to its end and compares the header and the complete list of records, so a
// surplus record fails as surely as a missing one. EXPECT lets the remaining rows run after a
// failure.
void check_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = read_text(c.input);
        EXPECT_EQ(result.header, c.header);
        EXPECT_EQ(result.records, make_records(c.records));
    }
}

// The split looks for the first "<EOH>" in any case, before any length is considered. In
// "<COMMENT:10>abc<EOH>xyz" ten characters would reach into "xy", yet the header ends after the
// tag and "xyz" is left as free text in the body. A form with blanks inside does not split, but
// the reader later skips it as a tag. Without a split, header fields become part of the first
// record.
TEST(ReadAdi, HeaderAndBodySplit) {
    check_reads({
        {"plain file",
         "Exported\n<ADIF_VER:5>3.1.4\n<EOH>\n<CALL:4>K1AB<EOR>\n",
         "Exported\n<ADIF_VER:5>3.1.4\n<EOH>",
         {{{"CALL", "K1AB"}}}},
        {"empty text", "", "", {}},
        {"header only", "text<eoh>", "text<eoh>", {}},
        {"header end in mixed case", "h<eOh><CALL:1>A<eor>", "h<eOh>", {{{"CALL", "A"}}}},
        {"no header end: everything is body, header fields join the first record",
         "<ADIF_VER:5>3.1.4<PROGRAMID:3>XYZ<CALL:1>A<EOR><CALL:1>B<EOR>",
         "",
         {{{"ADIF_VER", "3.1.4"}, {"PROGRAMID", "XYZ"}, {"CALL", "A"}}, {{"CALL", "B"}}}},
        {"header end with blanks inside is not found by the split and ignored by the reader",
         "free text< EOH ><CALL:1>A<EOR>",
         "",
         {{{"CALL", "A"}}}},
        {"first header end inside a header value splits there",
         "<COMMENT:10>abc<EOH>xyz<CALL:1>A<EOR>",
         "<COMMENT:10>abc<EOH>",
         {{{"CALL", "A"}}}},
        {"first header end inside a record value splits there",
         "<CALL:1>A<NOTES:8>x<EOH>yz<QSO_DATE:8>20240101<EOR>",
         "<CALL:1>A<NOTES:8>x<EOH>",
         {{{"QSO_DATE", "20240101"}}}},
        {"non-ASCII free text in the header (sharp s, ligature, emoji)",
         "Stra\xC3\x9F"
         "e \xEF\xAC\x81 \xF0\x9F\x98\x80<EOH><CALL:4>K1AB<QSO_DATE:8>20240101<EOR>",
         "Stra\xC3\x9F"
         "e \xEF\xAC\x81 \xF0\x9F\x98\x80<EOH>",
         {{{"CALL", "K1AB"}, {"QSO_DATE", "20240101"}}}},
        {"two byte-order marks are removed",
         BOM + BOM + "h<EOH><CALL:1>A<EOR>",
         "h<EOH>",
         {{{"CALL", "A"}}}},
        {"byte-order marks without header", BOM + BOM + "<CALL:1>A<EOR>", "", {{{"CALL", "A"}}}},
        {"a byte-order mark at the start of a value stays and counts one",
         BOM + "<EOH><NAME:3>" + BOM + "ab<CALL:1>A<EOR>",
         "<EOH>",
         {{{"NAME", BOM + "ab"}, {"CALL", "A"}}}},
        {"two texts joined read as one",
         "h1 <ADIF_VER:5>3.1.0<EOH>\n<CALL:1>A<EOR>\n"
         "h2 <ADIF_VER:5>3.1.5<PROGRAMID:3>XYZ<EOH>\n<CALL:1>B<EOR>\n",
         "h1 <ADIF_VER:5>3.1.0<EOH>",
         {{{"CALL", "A"}}, {{"ADIF_VER", "3.1.5"}, {"PROGRAMID", "XYZ"}, {"CALL", "B"}}}},
    });
}

// A length counts code points, not bytes: the four characters of the first name take five bytes.
// The value is cut out by count alone, so brackets, line ends and even "<EOR>" lose their meaning
// inside it. A length of 2 before "ABCD" takes "AB" and leaves "CD" as ignored text. The
// twenty-digit length is too large for 64 bits and must act as "more than there is", neither
// wrapping round nor failing; it swallows the tags that follow too.
TEST(ReadAdi, ValuesAreTakenByCodePointLength) {
    check_reads({
        {"accented letter counts one",
         "<EOH><NAME:4>J\xC3\xB6rg<CALL:1>A<EOR>",
         "<EOH>",
         {{{"NAME", "J\xC3\xB6rg"}, {"CALL", "A"}}}},
        {"astral character counts one",
         "<EOH><QTH:3>a\xF0\x9F\x98\x80"
         "b<CALL:1>A<EOR>",
         "<EOH>",
         {{{"QTH",
            "a\xF0\x9F\x98\x80"
            "b"},
           {"CALL", "A"}}}},
        {"replacement character counts one",
         "<NAME:3>a\xEF\xBF\xBD"
         "b<CALL:1>A<EOR>",
         "",
         {{{"NAME",
            "a\xEF\xBF\xBD"
            "b"},
           {"CALL", "A"}}}},
        {"angle brackets and line breaks inside a value",
         "<C:7>1<2>3\n4<EOR>",
         "",
         {{{"C", "1<2>3\n4"}}}},
        {"CR LF counts two",
         "<ADDRESS:7>a\r\nb\r\nc<CALL:1>A<EOR>",
         "",
         {{{"ADDRESS", "a\r\nb\r\nc"}, {"CALL", "A"}}}},
        {"record end inside a value ends nothing",
         "<COMMENT:5><EOR><CALL:1>A<EOR>",
         "",
         {{{"COMMENT", "<EOR>"}, {"CALL", "A"}}}},
        {"white space in a value is kept", "<CALL:6>  K1A <EOR>", "", {{{"CALL", "  K1A "}}}},
        {"length shorter than the text: the rest is ignored text",
         "<CALL:2>ABCD<BAND:3>20M<EOR>",
         "",
         {{{"CALL", "AB"}, {"BAND", "20M"}}}},
        {"length beyond the end takes the rest and ends the reading",
         "<BAND:3>20M<CALL:10>ABC",
         "",
         {{{"BAND", "20M"}, {"CALL", "ABC"}}}},
        {"length beyond the end after a record",
         "<CALL:1>A<EOR><CALL:10>B\n",
         "",
         {{{"CALL", "A"}}, {{"CALL", "B\n"}}}},
        {"huge length takes the rest of the body",
         "<EOH><CALL:99999999999999999999>AB<EOR><X:1>y<EOR>",
         "<EOH>",
         {{{"CALL", "AB<EOR><X:1>y<EOR>"}}}},
        {"huge length with a plus sign",
         "<CALL:+99999999999999999999>AB<EOR>",
         "",
         {{{"CALL", "AB<EOR>"}}}},
        {"length of zero", "<CALL:0>K1AB<BAND:3>20M<EOR>", "", {{{"CALL", ""}, {"BAND", "20M"}}}},
    });
}

// The length is the trimmed piece between the first and the second colon, and it leads to one of
// three results. A number, with or without a plus sign, takes that many characters. A piece that
// is missing or no number gives the field an empty value. A number below zero makes the reader
// ignore the tag. "-0" is zero, so it keeps the field with an empty value.
TEST(ReadAdi, LengthPieces) {
    // Each input is "<CALL" + tag rest + ">K1AB<BAND:3>20M<EOR>".
    struct Case {
        // What stands between "CALL" and the closing bracket, the first colon included, so that a
        // row can also leave the colon out or put a blank before it.
        std::string tag_rest;
        std::optional<std::string> call;  // no value: the tag is ignored
    };
    // Leading zeros must not count towards a limit on digits: 25 zeros before a 4 still mean 4.
    // Blanks are allowed around the number but not within it or after its sign, so " 4 " is valid
    // and "+ 4" is not.
    const std::vector<Case> cases = {
        {":4", "K1AB"},
        {":+4", "K1AB"},
        {":0004", "K1AB"},
        {":00000000000000000000000004", "K1AB"},
        {":+0004", "K1AB"},
        {": 4 ", "K1AB"},
        {":\t4\n", "K1AB"},
        {":\xE3\x80\x80"
         "4",
         "K1AB"},  // U+3000 is white space
        {":2", "K1"},
        {":4:S", "K1AB"},
        {":4:s", "K1AB"},
        {":4: S :x", "K1AB"},
        {":4:", "K1AB"},
        {" :4", "K1AB"},
        {"", ""},
        {":", ""},
        {":x", ""},
        {":4a", ""},
        {":4.0", ""},
        {":0x4", ""},
        {":+", ""},
        {":-", ""},
        {":+ 4", ""},
        {":4 4", ""},
        {":\xE2\x80\x8B"
         "4",
         ""},  // U+200B is no white space
        {":-0", ""},
        {":-00", ""},
        {":-00000000000000000000000000", ""},
        {"::4", ""},
        {":-1", std::nullopt},
        {":-3", std::nullopt},
        {": -4 ", std::nullopt},
        {":-99999999999999999999", std::nullopt},
        {":-4:S", std::nullopt},
    };
    for (const Case& c : cases) {
        // The BAND field behind the value shows where reading resumes. With an empty or ignored
        // CALL, "K1AB" is passed over as free text and BAND must still be found.
        const std::string input = "<CALL" + c.tag_rest + ">K1AB<BAND:3>20M<EOR>";
        SCOPED_TRACE(input);
        Fields expected;
        // An ignored tag leaves no field at all, which differs from a CALL field with an empty
        // value.
        if (c.call) expected.emplace_back("CALL", *c.call);
        expected.emplace_back("BAND", "20M");
        EXPECT_EQ(read_text(input).records, make_records({expected}));
    }
}

// A tag runs from "<" to the next ">", whatever is between, so "<A<CALL:4>" is one tag with the
// name "A<CALL". EOR and EOH act as marks only without a colon; with a length they are ordinary
// fields. Skipping a tag with a blank name or a negative length skips nothing behind it, so a tag
// that follows directly is still read. A "<" that is never closed ends the reading, and the fields
// gathered until then are still handed over.
TEST(ReadAdi, TagsAndNames) {
    check_reads({
        {"names are trimmed and upper-cased",
         "< call :1>A<Qso_Date:8>20240101<EOR>",
         "",
         {{{"CALL", "A"}, {"QSO_DATE", "20240101"}}}},
        {"name with a line break before the colon", "<CALL\n:1>A<EOR>", "", {{{"CALL", "A"}}}},
        {"inner white space stays in the name", "<my call:1>A<EOR>", "", {{{"MY CALL", "A"}}}},
        {"name upper-cased by full case mapping",
         "<stra\xC3\x9F"
         "e:1>x<EOR>",
         "",
         {{{"STRASSE", "x"}}}},
        {"an unclosed '<' runs to the next '>'", "<A<CALL:4>K1AB<EOR>", "", {{{"A<CALL", "K1AB"}}}},
        {"duplicate name: second value at the first place",
         "<CALL:1>A<BAND:3>20M<call:1>B<EOR>",
         "",
         {{{"CALL", "B"}, {"BAND", "20M"}}}},
        {"EOR with a length is a field named EOR",
         "<CALL:1>A<EOR:0><X:1>b<EOR>",
         "",
         {{{"CALL", "A"}, {"EOR", ""}, {"X", "b"}}}},
        {"EOH with a length is a field named EOH", "<EOH:1>x<EOR>", "", {{{"EOH", "x"}}}},
        {"record end in any case or with blanks",
         "<A:1>1<eor><A:1>2<EoR><A:1>3< EOR ><A:1>4<\tEOR\n><A:1>5<EOR>",
         "",
         {{{"A", "1"}}, {{"A", "2"}}, {{"A", "3"}}, {{"A", "4"}}, {{"A", "5"}}}},
        {"header end in the body is ignored",
         "h<EOH><A:1>x<EOH><B:1>y< eoh ><C:1>z<EOR>",
         "h<EOH>",
         {{{"A", "x"}, {"B", "y"}, {"C", "z"}}}},
        {"record ends without fields produce nothing",
         "<EOR><EOR><CALL:1>A<EOR><EOR>\n<EOR>",
         "",
         {{{"CALL", "A"}}}},
        {"a body of record ends alone", "h<EOH><EOR><eor>< EOR >", "h<EOH>", {}},
        {"stray '>' and free text are ignored",
         "junk > <CALL:1>A > more\n<EOR>",
         "",
         {{{"CALL", "A"}}}},
        {"a '<' without '>' ends the reading", "<CALL:1>A<QSO_DATE:8", "", {{{"CALL", "A"}}}},
        {"a '<' without '>' after a record end",
         "<CALL:1>A<EOR><CALL:1>B<QSO_DATE:8",
         "",
         {{{"CALL", "A"}}, {{"CALL", "B"}}}},
        {"a record without record end is handed over at the end",
         "<CALL:1>A<EOR><CALL:1>B",
         "",
         {{{"CALL", "A"}}, {{"CALL", "B"}}}},
        {"empty name: the tag alone is ignored", "<:3>abc<X:1>y<EOR>", "", {{{"X", "y"}}}},
        {"blank name: the tag alone is ignored", "<  :1><X:1>y<EOR>", "", {{{"X", "y"}}}},
        {"empty tags are ignored", "<><:><X:1>y<EOR>", "", {{{"X", "y"}}}},
        {"negative length: a tag in the would-be value is read",
         "<CALL:-3><X:1>y<EOR>",
         "",
         {{{"X", "y"}}}},
        {"negative length: three characters are ignored text",
         "<CALL:-3>K1A<QSO_DATE:8>20240101<EOR>",
         "",
         {{{"QSO_DATE", "20240101"}}}},
        {"huge negative length", "<CALL:-99999999999999999999>AB<X:1>y<EOR>", "", {{{"X", "y"}}}},
        {"empty value tag: following text is read as text",
         "<CALL:x><X:1>y<EOR>",
         "",
         {{{"CALL", ""}, {"X", "y"}}}},
    });
}

// The second record has no record end and is handed over because the text stops. That must happen
// once: later calls, through either form of next(), report the end again and do not repeat the
// record.
TEST(ReadAdi, SourceEndsForGood) {
    adif::AdiSplit split = adif::iter_adi_records(std::string("<CALL:1>A<EOR><CALL:1>B"));
    ASSERT_TRUE(split.records.next().has_value());
    ASSERT_TRUE(split.records.next().has_value());
    EXPECT_FALSE(split.records.next().has_value());
    EXPECT_FALSE(split.records.next().has_value());
    // Starts with content of its own, so the call is made with a record already in use; the test
    // looks at the return value alone.
    Record rec{{"OLD", "1"}};
    EXPECT_FALSE(split.records.next(rec));
}

// One record can be reused for a whole file. Old content must go before the new fields come in, or
// fields missing from the next record would seem to belong to it.
TEST(ReadAdi, NextIntoRecordDiscardsOldContent) {
    adif::AdiSplit split = adif::iter_adi_records(std::string("<A:1>1<B:1>2<EOR><C:1>3<EOR>"));
    // OLD would survive if fields were merely added, and A would keep its place behind OLD if
    // values were merely replaced.
    Record rec{{"OLD", "x"}, {"A", "old"}};
    ASSERT_TRUE(split.records.next(rec));
    EXPECT_EQ(rec, (Record{{"A", "1"}, {"B", "2"}}));
    ASSERT_TRUE(split.records.next(rec));
    EXPECT_EQ(rec, (Record{{"C", "3"}}));
    EXPECT_FALSE(split.records.next(rec));
}

// The source must keep the text alive by itself. The first half gives up the caller's shared
// pointer and moves the source out of the split; the second half passes a local string that is
// gone before reading begins.
TEST(ReadAdi, SourceOutlivesTheCallersText) {
    auto text = std::make_shared<const std::string>("h<EOH><CALL:1>A<EOR><CALL:1>B<EOR>");
    adif::AdiSplit split = adif::iter_adi_records(text);
    // From here on the caller holds no reference, so reading depends on the one kept by the split.
    text.reset();
    adif::RecordSource source = std::move(split.records);
    EXPECT_EQ(adif_test::read_all(source), make_records({{{"CALL", "A"}}, {{"CALL", "B"}}}));

    // An optional can be declared outside the block and filled inside it, which lets the split
    // outlive the string it was made from.
    std::optional<adif::AdiSplit> owned;
    {
        std::string local = "<CALL:1>C<EOR>";
        owned.emplace(adif::iter_adi_records(local));
        // Overwrites the text at its full length before it is destroyed. A source that still
        // looked at the caller's string would then find a row of x and no record.
        local.assign(local.size(), 'x');
    }
    EXPECT_EQ(adif_test::read_all(owned->records), make_records({{{"CALL", "C"}}}));
}

// The first record is changed before the second is read, so storage shared between them, or with
// the source, would show up as a changed value or an added field.
TEST(ReadAdi, RecordsShareNothing) {
    adif::AdiSplit split = adif::iter_adi_records(std::string("<A:1>1<EOR><A:1>2<EOR>"));
    auto first = split.records.next();
    ASSERT_TRUE(first);
    first->set("A", "changed");
    first->set("NEW", "x");
    auto second = split.records.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Record{{"A", "2"}}));
}

// The size makes name lookup and duplicate handling matter: a search through all earlier fields
// for each new one would need about N * N / 2 comparisons, 20 thousand million here.
TEST(ReadAdi, RecordWithTwoHundredThousandFields) {
    // Lower-case names; every 1000th begins with app_. A late duplicate, then one more record.
    constexpr int N = 200000;
    // Index 7 gives "f7" and index 999 gives "app_999". Of the 200000 names, 200 begin with app_.
    auto name_of = [](int i) { return (i % 1000 == 999 ? "app_" : "f") + std::to_string(i); };
    std::string text = "<EOH>";
    for (int i = 0; i < N; ++i) text += "<" + name_of(i) + ":1>v";
    // F7 equals f7 once names are upper-cased, so it must replace the value of field 7 and add
    // nothing. The record after it shows that reading goes on normally behind the large one.
    text += "<F7:1>w<EOR><CALL:1>A<EOR>";

    const auto result = read_text(text);
    ASSERT_EQ(result.records.size(), 2u);
    const Record& big = result.records[0];
    // Exactly N, although N + 1 tags were written, because the late duplicate went into an
    // existing field.
    ASSERT_EQ(big.size(), static_cast<std::size_t>(N));
    // Samples 201 fields, comparing the position in the record as well as the lookup by name. This
    // stride meets none of the app_ names, so one of them is checked separately below.
    for (int i = 0; i < N; i += 997) {
        const std::string name = adif::to_upper(name_of(i));
        EXPECT_EQ(big[static_cast<std::size_t>(i)].name, name);
        ASSERT_NE(big.find(name), nullptr) << name;
    }
    EXPECT_EQ(big[7].value, "w");
    // The last index is 199999, which ends in 999 and so carries the prefix; this also shows that
    // the late duplicate was not put at the end.
    EXPECT_EQ(big[N - 1].name, "APP_" + std::to_string(N - 1));
    EXPECT_EQ(result.records[1], (Record{{"CALL", "A"}}));

    // Converted under generic: the APP_ fields go, the others are written in order.
    std::string body;
    // Expected report of the removed fields: upper-cased full names in record order, each counted
    // once because each occurs in one record.
    adif::CountMap prefixes;
    for (int i = 0; i < N; ++i) {
        const std::string name = adif::to_upper(name_of(i));
        if (i % 1000 == 999)
            prefixes.emplace_back(name, 1);
        else
            body += "<" + name + ":1>" + (i == 7 ? "w" : "v") + "\n";
    }
    // In the written form a field takes one line, and a record end stands on a line of its own.
    body += "<EOR>\n<CALL:1>A\n<EOR>\n";
    // The text may be moved away here, as the reading above is finished and nothing uses it later.
    const adif::ConversionResult converted =
        adif::convert_stream(std::move(text), "generic", false, std::nullopt, "T", "1");
    EXPECT_TRUE(converted.body == body);  // too long to print on failure
    EXPECT_EQ(converted.report.dropped_prefixes, prefixes);
    EXPECT_EQ(converted.report.records_processed, 2u);
}

// Whole marks are removed from the front until something else comes. A blank is enough to stop
// this, so the mark behind it stays, and two bytes of a mark are not a mark.
TEST(StripBom, RemovesLeadingMarksOnly) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {BOM, ""},
        {BOM + BOM + BOM + "x", "x"},
        {"x" + BOM, "x" + BOM},
        {BOM + " " + BOM + "x", " " + BOM + "x"},
        {"\xEF\xBB", "\xEF\xBB"},
    };
    for (const Case& c : cases) EXPECT_EQ(adif::strip_bom(c.in), c.expected);
}

// This lookup is stricter than the record reader: the name must follow "<" directly, and the
// length must be bare digits ending at ">" or a second colon. ": 5" and "+5", which the reader
// accepts, are passed over. It searches the text without following lengths, so a match inside
// another field's value counts: "<COMMENT:16><ADIF_VER:3>9.9 x" gives 9.9.
TEST(HeaderLookup, FirstWellFormedSpecifier) {
    struct Case {
        const char* what;
        std::string header;
        std::string name;
        // No value means that no tag of the right form was found; an empty string means that one
        // was found with length 0.
        std::optional<std::string> expected;
    };
    // After a rejected candidate the search must go on just behind its start, not behind its
    // closing bracket: in "<ADIF_VER:<ADIF_VER:5>3.1.4" the good tag lies inside the broken one.
    // The last rows use characters with a meaning in patterns, to show that a name is compared as
    // plain text.
    const std::vector<Case> cases = {
        {"empty header", "", "ADIF_VER", std::nullopt},
        {"plain", "x <ADIF_VER:5>3.1.4 <EOH>", "ADIF_VER", "3.1.4"},
        {"lower-case tag", "<adif_ver:5>3.1.4<eoh>", "ADIF_VER", "3.1.4"},
        {"lower-case field name asked", "<ADIF_VER:5>3.1.4<EOH>", "adif_ver", "3.1.4"},
        {"type indicator", "<ADIF_VER:5:S>3.1.4<EOH>", "ADIF_VER", "3.1.4"},
        {"empty type piece", "<ADIF_VER:5:>3.1.4<EOH>", "ADIF_VER", "3.1.4"},
        {"anything after the second colon, line breaks too", "<ADIF_VER:5:a:b\nc>3.1.4<EOH>",
         "ADIF_VER", "3.1.4"},
        {"leading zeros", "<ADIF_VER:005>3.1.4<EOH>", "ADIF_VER", "3.1.4"},
        {"value is not trimmed", "<ADIF_VER:7> 3.1.4 <EOH>", "ADIF_VER", " 3.1.4 "},
        {"length counts code points", "<NAME:4>J\xC3\xB6rg<EOH>", "NAME", "J\xC3\xB6rg"},
        {"astral character counts one", "<X:2>\xF0\x9F\x98\x80!<EOH>", "X", "\xF0\x9F\x98\x80!"},
        {"length of zero", "<ADIF_VER:0>3.1.4<EOH>", "ADIF_VER", ""},
        {"length beyond the end takes the rest", "<ADIF_VER:50>3.1.4<EOH>", "ADIF_VER",
         "3.1.4<EOH>"},
        {"huge length takes the rest", "<ADIF_VER:99999999999999999999>3.1<EOH>", "ADIF_VER",
         "3.1<EOH>"},
        {"blank in the length is passed over",
         "<ADIF_VER: 5>3.1.0<ADIF_VER:5 >3.1.1<ADIF_VER:5>3.1.4<EOH>", "ADIF_VER", "3.1.4"},
        {"signed length is passed over", "<ADIF_VER:+5>3.1.0<ADIF_VER:-5>3.1.1<ADIF_VER:5>3.1.4",
         "ADIF_VER", "3.1.4"},
        {"blank around the name is passed over",
         "< ADIF_VER:5>3.1.0<ADIF_VER :5>3.1.1<ADIF_VER:5>3.1.4", "ADIF_VER", "3.1.4"},
        {"no length is passed over", "<ADIF_VER>3.1.0<ADIF_VER:>3.1.1<ADIF_VER:5>3.1.4", "ADIF_VER",
         "3.1.4"},
        {"a broken candidate does not hide the next one", "<ADIF_VER:<ADIF_VER:5>3.1.4", "ADIF_VER",
         "3.1.4"},
        {"'<' allowed after the second colon", "<ADIF_VER:3:<x>3.0<EOH>", "ADIF_VER", "3.0"},
        {"letter after the digits is passed over", "<ADIF_VER:5x>3.1.0<ADIF_VER:5>3.1.4",
         "ADIF_VER", "3.1.4"},
        {"longer or shorter names do not match",
         "<MY_ADIF_VER:5>1.0.0<ADIF_VERS:5>2.0.0<ADIF_VE:5>2.1.0<ADIF_VER:5>3.1.4", "ADIF_VER",
         "3.1.4"},
        {"none of the right form", "<ADIF_VERS:5>3.1.0<ADIF_VER>x<EOH>", "ADIF_VER", std::nullopt},
        {"found inside another field's value", "<COMMENT:16><ADIF_VER:3>9.9 x<ADIF_VER:5>3.1.4",
         "ADIF_VER", "9.9"},
        {"found in free text", "version <adif_ver:3>3.0 here<EOH>", "ADIF_VER", "3.0"},
        {"name taken literally, '.' is no wildcard", "<AXB:1>1<A.B:1>2", "A.B", "2"},
        {"name taken literally, '+' and '*'", "<AAB:1>1<A+B:1>2<A*:1>3", "A+B", "2"},
        {"name taken literally, brackets and backslash", "<X[1]\\:1>z", "X[1]\\", "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adif::extract_header_value(c.header, c.name), c.expected);
    }
}

// Adds two steps to the plain lookup: the value is trimmed, and one that is then empty counts as
// absent. The length still decides what is taken first: 9 covers a tab, "3.1.4", CR, LF and a
// blank, which leaves 3.1.4, while 20 runs on through "<EOH>". Trimming also removes U+3000 and
// U+00A0.
TEST(HeaderLookup, AdifVersionIsTrimmedAndNeverEmpty) {
    struct Case {
        std::string header;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"no tags here<EOH>", std::nullopt},
        {"<ADIF_VER:5>3.1.4<EOH>", "3.1.4"},
        {"<ADIF_VER:9>\t3.1.4\r\n <EOH>", "3.1.4"},
        {"<ADIF_VER:0>3.1.4<EOH>", std::nullopt},
        {"<ADIF_VER:3>   <EOH>", std::nullopt},
        {"<ADIF_VER:2>\xE3\x80\x80\xC2\xA0<EOH>", std::nullopt},
        {"<ADIF_VER:20>3.1.4 <EOH>", "3.1.4 <EOH>"},
        {"<ADIF_VER: 5>3.1.0<adif_ver:5>3.1.4<EOH>", "3.1.4"},
        {"<ADIF_VERS:5>3.1.0<EOH>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(adif::extract_adif_ver_from_header(c.header), c.expected);
    }
}

// Counts matching characters without reading tags, so the result may differ from the number of
// records either way. The row with 3 holds a single record, since one match is in the header and
// one inside a value; "<CALL:1>A" counts 0, though the reader hands over a record at its end.
TEST(CountEor, CountsTheFiveCharactersAnywhere) {
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"<EOR>", 1},
        {"<eor><EoR><eOR>", 3},
        {"h <EOR> <EOH><COMMENT:5><EOR><CALL:1>A<EOR>", 3},
        {"< EOR ><EOR:0><EOR <EOR", 0},
        {"<<EOR>>", 1},
        {"<EOR><EOR>", 2},
        {BOM + BOM + "<EOR>", 1},
        {"<CALL:1>A", 0},
        {"<\xC3\x89OR>", 0},  // É is no E
    };
    for (const Case& c : cases) EXPECT_EQ(adif::count_eor_fast(c.text), c.expected) << c.text;
}

// The count walks 16-byte blocks that look one byte past their end: a record end is counted
// wherever it stands among tags that start like it, across a block's end or at the text's.
TEST(CountEor, CountsAtEveryOffsetAmongLookalikes) {
    // "\034" is 0x1C, which differs from "<" in the bit that folds a letter's case.
    for (const std::string filler : {"x", "<E", "<e<", "<EOH>", "<EMAIL:1>a", "\034EOR>"}) {
        // Whole fillers are added until this size is reached, so "<EMAIL:1>a" goes up in steps of
        // ten and "x" alone reaches each offset. The octal escape in the last filler ends after
        // three digits, whereas a hex escape would take in the E behind it.
        for (std::size_t before = 0; before < 40; ++before) {
            // Zero puts the record end at the very end of the text, and 15, 16 and 17 leave about
            // one block behind it.
            for (const std::size_t after : {0, 1, 4, 15, 16, 17}) {
                std::string text;
                while (text.size() < before) text += filler;
                text += "<eOr>";
                for (std::size_t k = 0; k < after; k += filler.size()) text += filler;
                // Exactly one: more would mean that a lookalike was counted, and none that the
                // real record end was lost at this offset.
                EXPECT_EQ(adif::count_eor_fast(text), 1u) << text;
            }
        }
    }
}

}  // namespace
