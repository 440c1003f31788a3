// Profiles: default versions, the profile suggestion, normalisation and the two drops.
#include <gtest/gtest.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/profiles_internal.h"
#include "corpus_files.h"
#include "test_support.h"

namespace {

using adif::Record;
using adif_test::Fields;
using adif_test::make_record;

// Each row sends one raw name through both functions. Trimming takes off blanks, tabs, line ends
// and U+3000 at the two ends, then letters are lower-cased; blanks inside stay, so "h rd" is a
// different name from "hrd". The version is chosen by the whole normalised name: "hrd" gives
// 3.1.5, while "hrd2", an unknown name or an empty one falls back to 3.1.0.
TEST(Profiles, DefaultVersionAndNormalisedName) {
    struct Case {
        std::string profile;
        std::string version;
        std::string normalized;
    };
    const std::vector<Case> cases = {
        {"hrd", "3.1.5", "hrd"},
        {" HRD\t", "3.1.5", "hrd"},
        {"\xE3\x80\x80HrD\n", "3.1.5", "hrd"},
        {"log4om", "3.1.0", "log4om"},
        {"LOG4OM ", "3.1.0", "log4om"},
        {"generic", "3.1.0", "generic"},
        {"", "3.1.0", ""},
        {"h rd", "3.1.0", "h rd"},
        {"hrd2", "3.1.0", "hrd2"},
        {"\xE2\x80\x8Bhrd", "3.1.0", "\xE2\x80\x8Bhrd"},  // U+200B is not trimmed
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the EXPECT lines below are shared by the whole
        // table and the loop goes on after a failure.
        SCOPED_TRACE(c.profile);
        EXPECT_EQ(adif::default_adif_ver_for_profile(c.profile), c.version);
        EXPECT_EQ(adif::normalize_profile_name(c.profile), c.normalized);
    }
}

// The lowest rule that matches decides, wherever its text stands: "LOG4OM 2 <EOH> Ham Radio
// Deluxe" matches rule 3 first in reading order, yet rule 1 gives log4om. Rules 1 and 2 answer
// log4om and rules 3 to 5 answer hrd, so the rows that mix rules pit one of the first two against
// rule 3; an order among the last three would not show in the result.
TEST(Profiles, SuggestionFollowsTheRuleOrder) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Search texts are looked for in the upper-cased text, and a full mapping can change the
    // number of characters: U+017F gives S and the ligature U+FB01 gives FI, so the two together
    // read as SFI. A letter such as U+00CE stays as it is and does not count as I. Some literals
    // are split in two because a hex escape would otherwise take in a following F, which is a hex
    // digit too.
    const std::vector<Case> cases = {
        {"empty text", "", "generic"},
        {"no hint", "Exported by some logger<EOH><CALL:4>K1AB<EOR>", "generic"},
        {"rule 1 names the other program", "Ham Radio Deluxe export<EOH>", "log4om"},
        {"rule 1, second text", "<PROGRAMID:11>HRD Logbook", "log4om"},
        {"rule 1 before rule 3", "LOG4OM 2 <EOH> Ham Radio Deluxe", "log4om"},
        {"rule 2", "<app_hamradiodeluxe_license:3>abc", "log4om"},
        {"rule 2 before rule 3", "Log4OM <APP_HAMRADIODELUXE_LICENSE:1>x", "log4om"},
        {"rule 3 searches the upper-cased text", "exported by log4om", "hrd"},
        {"rule 3 inside a value", "<COMMENT:9>Log4om v2", "hrd"},
        {"rule 4, club log", "<clublog_qso_download_status:1>Y", "hrd"},
        {"rule 4, hamqth", "<HamQTH_QSO_DOWNLOAD_STATUS:1>Y", "hrd"},
        {"rule 4, hrdlog", "<HRDLOG_QSO_DOWNLOAD_STATUS:1>N", "hrd"},
        {"rule 5, my_lat", "<my_lat:1>x", "hrd"},
        {"rule 5, my_lon", "<MY_LON:1>x", "hrd"},
        {"rule 5, sfi", "<sfi:2>99", "hrd"},
        {"rule 5, longer name", "<SFIX:1>1", "hrd"},
        {"rule 5, longer name (my_latitude)", "<my_latitude:1>1", "hrd"},
        {"long s and ligature upper-case to SFI", "<\xC5\xBF\xEF\xAC\x81:2>99", "hrd"},
        {"long s upper-cases to S",
         "<\xC5\xBF"
         "fi:2>99",
         "hrd"},
        {"dotless i upper-cases to I", "<sf\xC4\xB1:2>99", "hrd"},
        {"rule 1 searches the upper-cased text", "from hrd logbook", "log4om"},
        {"leading byte-order marks are removed", "\xEF\xBB\xBF\xEF\xBB\xBF<SFI:1>1", "hrd"},
        {"tag texts need their angle bracket", "MY_LAT SFI MY_LON HRDLOG", "generic"},
        {"blank after the bracket", "< SFI:2>99", "generic"},
        {"no blank in the program name", "HAMRADIO DELUXE HRDLOGBOOK LOG 4OM", "generic"},
        {"no case folding of other letters", "<SF\xC3\x8E:1>x", "generic"},
        {"starts that match a text's first characters only", "<MY_LAX:1>x<SFJ:1>y<APP_H:1>z",
         "generic"},
        {"a mark in the middle breaks the text",
         "<S\xEF\xBB\xBF"
         "FI:1>x",
         "generic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adif::guess_profile_from_text(c.text), c.expected);
    }
}

// The suggestion skips whole blocks of text where no search text can start: a text found
// alone must be found at every offset from a block's start, with text on either side that
// starts nothing (or almost does), up to the end of the text.
TEST(Profiles, SuggestionFindsATextAtEveryOffset) {
    struct Case {
        const char* what;
        // The text placed between the fillers. Some rows hold a near miss on purpose, to show that
        // no offset turns it into a match.
        std::string found;
        std::string expected;
    };
    // The near misses matter as much as the hits. Sharp s becomes SS, so "<\xC3\x9F" reads "<SS"
    // and never "<SFI", and "<MY_LA" lacks its last letter, which none of the fillers supplies.
    // Rows with a failed start right before a real text check that the search takes up again
    // inside the part it has just rejected.
    const std::vector<Case> cases = {
        {"tag text", "<sfi:2>99", "hrd"},
        {"long s and ligature", "<\xC5\xBF\xEF\xAC\x81:2>99", "hrd"},
        {"dotless i last", "<SF\xC4\xB1", "hrd"},
        {"sharp s makes SS, then FI", "<\xC3\x9F", "generic"},
        {"program name", "hRd LoGbOoK", "log4om"},
        {"a search text behind a start that fails", "<<HA<APP_HAMRADIODELUXE_LICENSE", "log4om"},
        {"rule 3 beside an accented letter", "\xC3\xA9LOG4OM\xC3\xA9", "hrd"},
        {"cut short", "<MY_LA", "generic"},
        {"a tag that shares a text's first eight characters",
         "<APP_HAMX<aPp_HaMrAdIoDeLuXe_LiCeNsE", "log4om"},
        {"a short text at the start of a longer name", "<SFIX:1>", "hrd"},
        {"a text's start, an accented letter, then the text", "<MY_L\xC3\xA9<MY_LON", "hrd"},
    };
    // The lengths differ (one, eight, two, three and two bytes) so that multi-byte characters also
    // fall across block limits. "Ha" and "lo" are the first two letters of two program names,
    // which makes the search stop and look without ever completing a match.
    const std::vector<std::string> fillers = {"x",  "<CALL:4>", "\xC3\xA9", "\xEF\xBF\xBD",
                                              "Ha", "lo"};
    for (const Case& c : cases) {
        // The bare text is checked first, because a wrong answer here would make the failures at
        // the offsets below meaningless.
        ASSERT_EQ(adif::guess_profile_from_text(c.found), c.expected) << c.what;
        for (const std::string& filler : fillers) {
            // The value is a minimum, since whole fillers are added until it is reached: with the
            // eight-byte "<CALL:4>", 1 to 8 all give 8 bytes. The one-byte "x" is what reaches
            // every offset from 0 to 39 exactly.
            for (std::size_t before = 0; before < 40; ++before) {
                // Zero lets the text end right behind the search text, where a look-ahead must not
                // run past the end. These sizes are rounded up to whole fillers as well: 7 with
                // the three-byte filler gives 9 bytes.
                for (const std::size_t after : std::vector<std::size_t>{0, 1, 7, 8, 9, 17, 30}) {
                    std::string text;
                    while (text.size() < before) text += filler;
                    text += c.found;
                    for (std::size_t k = 0; k < after; k += filler.size()) text += filler;
                    // ASSERT ends the test at the first mismatch; one row runs through 6 * 40 * 7
                    // = 1680 combinations, and a single fault would otherwise fill the log.
                    ASSERT_EQ(adif::guess_profile_from_text(text), c.expected)
                        << c.what << " after " << before << " bytes of '" << filler << "', "
                        << after << " after";
                }
            }
        }
    }
}

// The suggestion made while a text arrives: whatever parts it arrives in, it is the one made
// over the whole text, also where a part's end cuts a search text, a character or a mark.
TEST(Profiles, SuggestionWhileArrivingIsTheWholeTextsSuggestion) {
    // Hands over growing prefixes of the text, not the new pieces alone: a text of 10 bytes with
    // step 3 gives the first 3, 6 and 9 bytes, and result() then gets all 10. The loop stops short
    // of the full length, so a step as long as the text or longer leaves everything to result().
    auto arriving = [](std::string_view text, std::size_t step) {
        adif::ProfileSuggestion suggestion;
        for (std::size_t end = step; end < text.size(); end += step)
            suggestion.arrived(text.substr(0, end));
        return suggestion.result(text);
    };
    // No expected answers are listed, because the one-call suggestion over the same text serves as
    // the reference. Texts that match nothing belong here too: a cut in the middle must not create
    // a match that the whole text lacks.
    const std::vector<std::string> found = {"<sfi:2>99",
                                            "<\xC5\xBF\xEF\xAC\x81:2>99",
                                            "hRd LoGbOoK",
                                            "exported by Log4OM",
                                            "<APP_HAMRADIODELUXE_LICENSE:1>x",
                                            "<hamqth_qso_download_status:1>Y",
                                            "<S\xEF\xBB\xBF"
                                            "FI:1>x",
                                            "<MY_LA",
                                            "\xEF\xAC\x83"};
    const std::vector<std::string> fillers = {"<CALL:4>K1AB", "\xC3\xA9\xC3\xA8", "Ha lo <"};
    for (const std::string& f : found) {
        for (const std::string& filler : fillers) {
            // The text begins with a three-byte mark, so 0 to 3 add no filler and differ only in
            // being odd or even. The filler lengths 12, 4 and 7 all divide 84, so 86 and 87 both
            // put the search text at byte 87 exactly.
            for (std::size_t before : {0, 1, 2, 3, 50, 86, 87, 88, 89, 90, 200, 301}) {
                // A mark at the front lets steps 1 and 2 cut it apart; it must still be recognised
                // once its remaining bytes are there.
                std::string text = "\xEF\xBB\xBF";
                while (text.size() < before) text += filler;
                text += f;
                // A later, stronger text too: the suggestion must keep the lowest rule.
                for (int k = 0; k < 30; ++k) text += filler;
                // Odd values of before add a text of rule 1 well behind the first hint, at least
                // 120 bytes later. The suggestion must then become log4om even if a weaker rule
                // matched in an earlier part. Even values leave it out, so the weaker answer is
                // tested too.
                if (before % 2 == 1) text += "Ham Radio Deluxe";
                for (int k = 0; k < 10; ++k) text += filler;
                const std::string whole = adif::guess_profile_from_text(text);
                // With the search text at byte 87, step 87 cuts right before it, 88 after its
                // first byte and 89 after its second. Step 1 cuts inside every multi-byte
                // character. The longest text built here has 830 bytes, so step 1000 tests
                // result() with no arrived() call before it.
                for (std::size_t step : {1, 2, 3, 7, 16, 87, 88, 89, 100, 150, 1000})
                    ASSERT_EQ(arriving(text, step), whole)
                        << "'" << f << "' after " << before << " bytes of '" << filler
                        << "', in parts of " << step;
            }
        }
    }
    // Repeats the comparison on files, read as raw bytes. EXPECT is used here so that one failing
    // file does not hide the others.
    for (const std::string& path : adif_test::all_adi_files()) {
        const std::string bytes = adif_test::read_bytes(path);
        const std::string whole = adif::guess_profile_from_text(bytes);
        for (std::size_t step : {100, 4096, 65536})
            EXPECT_EQ(arriving(bytes, step), whole) << path << " in parts of " << step;
    }
}

// The internal table must hold exactly the non-ASCII code points whose full upper-case
// mapping contains an ASCII character, with that mapping ('\0' for its non-ASCII parts).
TEST(Profiles, UpperWithAsciiTableMatchesUnicodeData) {
    // Filled in rising code point order, so this list needs no sorting before the comparison at
    // the end.
    std::vector<std::pair<char32_t, std::string>> expected;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters of their own and have no valid UTF-8 form, so there is
        // nothing to map.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // Holds one encoded character without a closing zero; the length goes along separately in
        // len.
        char utf8[4];
        std::int32_t len = 0;
        // The code point is encoded by hand, six bits to each continuation byte. U+00DF takes the
        // two-byte form: 0xC0 | 3 is 0xC3 and 0x80 | 0x1F is 0x9F.
        if (cp < 0x800) {
            utf8[0] = static_cast<char>(0xC0 | (cp >> 6));
            utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            // Three-byte form: U+FB01 gives 0xEF, 0xAC, 0x81.
            utf8[0] = static_cast<char>(0xE0 | (cp >> 12));
            utf8[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            utf8[0] = static_cast<char>(0xF0 | (cp >> 18));
            utf8[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            utf8[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8[3] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 4;
        }
        std::string upper;
        icu::StringByteSink<std::string> sink(&upper);
        // Set anew for each code point, because ICU functions return at once when the status they
        // are given already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        // This is the full mapping, which may give more characters than it was given, as sharp s
        // gives SS. A mapping from one character to one would miss such entries.
        icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(utf8, len), sink, nullptr, status);
        ASSERT_TRUE(U_SUCCESS(status)) << static_cast<std::uint32_t>(cp);

        // Non-ASCII characters of the mapping become one '\0' each.
        std::string shown;
        bool has_ascii = false;
        // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then
        // compare as negative numbers.
        for (unsigned char b : upper) {
            if (b < 0x80) {
                shown += static_cast<char>(b);
                has_ascii = true;
            } else if (b >= 0xC0) {
                // A byte from 0xC0 up starts a non-ASCII character, and its continuation bytes
                // (0x80 to 0xBF) match neither branch, so a character adds one '\0' whatever its
                // length. U+0149 maps to U+02BC and N, which is recorded as '\0' followed by N.
                shown += '\0';
            }
        }
        // Mappings without any ASCII part are left out: o with diaeresis only becomes its own
        // capital, which cannot help to form an ASCII search text.
        if (has_ascii) expected.emplace_back(cp, shown);
    }

    std::vector<std::pair<char32_t, std::string>> table;
    for (const adif::UpperWithAscii& e : adif::UPPER_WITH_ASCII)
        table.emplace_back(e.code_point, std::string(e.upper));
    // The order of the library's table is therefore not tested. A missing, surplus or repeated
    // entry still makes the two lists differ.
    std::sort(table.begin(), table.end());
    EXPECT_EQ(table, expected);
}

// Every value is trimmed, but only QSO_DATE, TIME_ON and TIME_OFF, spelled exactly so, are also
// reduced to their ASCII digits. Nothing is padded or checked as a date: "2024/1/2" becomes
// "202412" and "n/a" becomes an empty value whose field stays in the record.
TEST(Profiles, NormaliseTrimsAndReducesDatesAndTimes) {
    struct Case {
        const char* what;
        Fields in;
        Fields expected;
    };
    const std::vector<Case> cases = {
        {"every value trimmed, inner blanks kept",
         {{"CALL", " K1AB\t"},
          {"NAME",
           "\xE3\x80\x80"
           "Ann Lee\r\n"},
          {"X", ""}},
         {{"CALL", "K1AB"}, {"NAME", "Ann Lee"}, {"X", ""}}},
        {"date with separators and blanks",
         {{"QSO_DATE", "  2024-01-02 "}},
         {{"QSO_DATE", "20240102"}}},
        {"times with colons",
         {{"TIME_ON", "12:34:56"}, {"TIME_OFF", " 12h 34 "}},
         {{"TIME_ON", "123456"}, {"TIME_OFF", "1234"}}},
        {"date without digits becomes empty and stays",
         {{"CALL", "A"}, {"QSO_DATE", "n/a"}},
         {{"CALL", "A"}, {"QSO_DATE", ""}}},
        {"only ASCII digits are kept",
         {{"QSO_DATE",
           "\xEF\xBC\x92\xEF\xBC\x90"
           "2024\xD9\xA1"
           "0102"}},  // fullwidth, Arabic-Indic
         {{"QSO_DATE", "20240102"}}},
        {"other date and time fields are only trimmed",
         {{"QSO_DATE_OFF", " 2024-01-02 "}, {"QSLRDATE", "2024-01-02"}, {"TIME", "12:00"}},
         {{"QSO_DATE_OFF", "2024-01-02"}, {"QSLRDATE", "2024-01-02"}, {"TIME", "12:00"}}},
        {"names matched exactly, never changed",
         {{"qso_date", "2024-01-02"}, {"Time_On", " 12:00 "}},
         {{"qso_date", "2024-01-02"}, {"Time_On", "12:00"}}},
        {"order kept",
         {{"TIME_OFF", "1:2"}, {"CALL", "A"}, {"QSO_DATE", "2024/1/2"}, {"TIME_ON", "3"}},
         {{"TIME_OFF", "12"}, {"CALL", "A"}, {"QSO_DATE", "202412"}, {"TIME_ON", "3"}}},
        {"empty record", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Record in = make_record(c.in);
        // Taken before the call, so that a change made to the argument itself would show.
        const Record copy = in;
        EXPECT_EQ(adif::normalize_common(in), make_record(c.expected));
        EXPECT_EQ(in, copy);  // the argument is left unchanged
    }
}

// One row for both drop tests; whether table holds whole names or prefixes depends on the test
// that runs it.
struct DropCase {
    const char* what;
    Fields in;
    // Views that own no text. The rows fill them from string literals and from the library's
    // lists, which live longer than the test.
    std::vector<std::string_view> table;
    Fields kept;
    // Upper-cased full names in record order, one for each field removed, so a name can stand here
    // twice.
    std::vector<std::string> dropped;
};

// A field goes when its whole upper-cased name equals an upper-cased table entry. Upper-casing
// also applies to the fields that stay, which can make two names equal: call=A, BAND, CALL=B
// leaves CALL=B in first place, followed by BAND. An empty table still changes names in this way.
TEST(Profiles, DropByName) {
    const std::vector<DropCase> cases = {
        {"dropped list follows the record, not the table",
         {{"CALL", "A"}, {"SFI", "99"}, {"BAND", "20M"}, {"MY_LAT", "x"}},
         {adif::PROFILE_HRD_DROP_FIELDS.begin(), adif::PROFILE_HRD_DROP_FIELDS.end()},
         {{"CALL", "A"}, {"BAND", "20M"}},
         {"SFI", "MY_LAT"}},
        {"names compared upper-cased",
         {{"call", "A"}, {"sfi", "1"}, {"Programid", "x"}},
         {adif::PROFILE_HRD_DROP_FIELDS.begin(), adif::PROFILE_HRD_DROP_FIELDS.end()},
         {{"CALL", "A"}},
         {"SFI", "PROGRAMID"}},
        {"table entries upper-cased",
         {{"SFI", "1"}, {"CALL", "A"}},
         {"sfi"},
         {{"CALL", "A"}},
         {"SFI"}},
        {"whole names only",
         {{"SFI_X", "1"}, {"XSFI", "2"}, {"SF", "3"}},
         {"SFI"},
         {{"SFI_X", "1"}, {"XSFI", "2"}, {"SF", "3"}},
         {}},
        {"kept names that merge after upper-casing: later value at the earlier place",
         {{"call", "A"}, {"BAND", "20M"}, {"CALL", "B"}},
         {"SFI"},
         {{"CALL", "B"}, {"BAND", "20M"}},
         {}},
        {"one entry for each dropped field",
         {{"sfi", "1"}, {"CALL", "A"}, {"SFI", "2"}},
         {"SFI"},
         {{"CALL", "A"}},
         {"SFI", "SFI"}},
        {"empty list drops nothing, names upper-cased",
         {{"call", "A"}, {"sfi", "1"}},
         {},
         {{"CALL", "A"}, {"SFI", "1"}},
         {}},
        {"full case mapping on both sides",
         {{"stra\xC3\x9F"
           "e",
           "1"},
          {"CALL", "A"}},
         {"STRASSE"},
         {{"CALL", "A"}},
         {"STRASSE"}},
        {"full case mapping of the entry",
         {{"STRASSE", "1"}, {"CALL", "A"}},
         {"stra\xC3\x9F"
          "e"},
         {{"CALL", "A"}},
         {"STRASSE"}},
        {"values are not touched", {{"CALL", " a "}}, {"X"}, {{"CALL", " a "}}, {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Record in = make_record(c.in);
        const Record copy = in;
        auto [kept, dropped] = adif::drop_fields(in, c.table);
        EXPECT_EQ(kept, make_record(c.kept));
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(in, copy);
    }
}

// Both sides are upper-cased before the prefix is compared, so sharp s as a prefix becomes SS and
// matches SSB_X. The prefix must stand at the start of the name and fit in it: MYAPP_X and APP
// both survive APP_. An empty prefix starts every name and so empties the record.
TEST(Profiles, DropByPrefix) {
    const std::vector<DropCase> cases = {
        {"APP_ in any mix of capitals, listed under the full name",
         {{"APP_X", "1"},
          {"CALL", "A"},
          {"app_y", "2"},
          {"App_Z", "3"},
          {"MYAPP_X", "4"},
          {"APP", "5"},
          {"XAPP_", "6"}},
         {adif::PROFILE_GENERIC_DROP_PREFIXES.begin(), adif::PROFILE_GENERIC_DROP_PREFIXES.end()},
         {{"CALL", "A"}, {"MYAPP_X", "4"}, {"APP", "5"}, {"XAPP_", "6"}},
         {"APP_X", "APP_Y", "APP_Z"}},
        {"the prefix alone is a match",
         {{"APP_", "1"}, {"CALL", "A"}},
         {"APP_"},
         {{"CALL", "A"}},
         {"APP_"}},
        {"prefixes upper-cased",
         {{"My_Lat", "1"}, {"CALL", "A"}},
         {"my_"},
         {{"CALL", "A"}},
         {"MY_LAT"}},
        {"several prefixes",
         {{"MY_LAT", "1"}, {"APP_X", "2"}, {"CALL", "A"}},
         {"APP_", "MY_"},
         {{"CALL", "A"}},
         {"MY_LAT", "APP_X"}},
        {"empty prefix drops every field",
         {{"call", "A"}, {"BAND", "20M"}},
         {""},
         {},
         {"CALL", "BAND"}},
        {"empty list drops nothing",
         {{"call", "A"}, {"app_x", "1"}},
         {},
         {{"CALL", "A"}, {"APP_X", "1"}},
         {}},
        {"kept names that merge after upper-casing",
         {{"call", "A"}, {"CALL", "B"}},
         {"APP_"},
         {{"CALL", "B"}},
         {}},
        {"prefix by full case mapping",
         {{"SSB_X", "1"}, {"CALL", "A"}},
         {"\xC3\x9F"},
         {{"CALL", "A"}},
         {"SSB_X"}},
        {"name by full case mapping",
         {{"stra\xC3\x9F"
           "e",
           "1"},
          {"CALL", "A"}},
         {"STRASS"},
         {{"CALL", "A"}},
         {"STRASSE"}},
        {"prefix longer than the name", {{"APP", "1"}}, {"APPLICATION"}, {{"APP", "1"}}, {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Record in = make_record(c.in);
        const Record copy = in;
        // Gives back the new record and the removed names as a pair; the comparison with copy
        // below shows that the input was not edited in place.
        auto [kept, dropped] = adif::drop_prefixes(in, c.table);
        EXPECT_EQ(kept, make_record(c.kept));
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(in, copy);
    }
}

}  // namespace
