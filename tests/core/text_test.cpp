// Text rules: UTF-8 decoding, the white-space set of trimming, case mapping, code points.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/internal.h"

namespace {

// Pins the library's text primitives to exact bytes: decoding to UTF-8, trimming, case mapping,
// counting code points and comparing short texts. Most tests walk a table of inputs and expected
// results, while the white-space and comparison tests sweep a whole range instead. The two
// decoding tests complement each other: one holds broken input that must change and be reported
// invalid, the other valid input that must come back untouched. The tests share only the constants
// and helper at the top, so they can run in any order. Their checks are non-fatal apart from one
// guard on a table's size, so one run reports every failing row.
const std::string FFFD = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A maximal subpart is the longest start of a sequence that could still have become valid. E1 80
// is one, so it gives one U+FFFD, but F0 must be followed by 90 to BF, so F0 80 80 breaks at once
// and gives three.
TEST(DecodeText, EveryMaximalSubpartBecomesOneReplacementCharacter) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: written
    // in one piece, the A after \x80 would become part of the escape.
    const std::vector<Case> cases = {
        {"truncated 3-byte sequence before ASCII",
         "\xE1\x80"
         "A",
         FFFD + "A"},
        {"F0 80 is no valid start: three subparts",
         "\xF0\x80\x80"
         "A",
         repeat(FFFD, 3) + "A"},
        {"encoded surrogate", "\xED\xA0\x80", repeat(FFFD, 3)},
        {"overlong two-byte form", "\xC0\xAF", repeat(FFFD, 2)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", repeat(FFFD, 4)},
        {"bytes that never start a sequence", "\xF5\xFF\xFE", repeat(FFFD, 3)},
        {"lone continuation bytes", "\x80\xBF", repeat(FFFD, 2)},
        {"truncated at the end", "ok\xF0\x9F\x98", "ok" + FFFD},
        {"truncated 2-byte at the end", "\xC3", FFFD},
        {"Latin-1 letters between ASCII", "Ju\xE1n Mu\xF1oz", "Ju" + FFFD + "n Mu" + FFFD + "oz"},
        // The example of the Unicode Standard, chapter 3 (U+FFFD substitution).
        {"mixed sequence", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + repeat(FFFD, 3) + "b" + FFFD + "c" + repeat(FFFD, 2) + "d"},
        {"valid sequence right after a broken one", "\xE2\x82\xC3\xA9", FFFD + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adif::decode_text(c.bytes), c.expected);
        // The validity check must agree with the decoder: whatever decoding has to replace is not
        // valid UTF-8.
        EXPECT_FALSE(adif::is_valid_utf8(c.bytes));
    }
}

TEST(DecodeText, ValidTextIsKeptAsIs) {
    // The explicit length of 10 keeps the text after the NUL, where a plain literal would end at
    // "nul". A U+FFFD already in the input is valid, so finding one in decoded text does not prove
    // that the bytes were broken.
    const std::vector<std::string> cases = {
        "",
        "plain ASCII <CALL:4>K1AB<EOR>\n",
        "\xEF\xBB\xBF\xEF\xBB\xBF<EOH>",  // two byte-order marks
        "line\r\nends\rand\nmore\r\n",
        std::string("nul\0inside", 10),
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",          // é € 😀 U+10FFFF
        "\xEF\xBF\xBD",                                                  // U+FFFD itself
        "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80",  // range borders
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(adif::decode_text(c), c);
        EXPECT_TRUE(adif::is_valid_utf8(c));
    }
}

// The expected list is built in ascending order because the sweep below collects in that order and
// vectors compare element by element. Its parts add up to 5 + 5 + 3 + 11 + 5 = 29.
TEST(TrimSpace, ExactlyTheTwentyNineCharacters) {
    std::vector<char32_t> expected;
    for (char32_t c = 0x09; c <= 0x0D; ++c) expected.push_back(c);
    for (char32_t c = 0x1C; c <= 0x20; ++c) expected.push_back(c);
    expected.insert(expected.end(), {0x85, 0xA0, 0x1680});
    for (char32_t c = 0x2000; c <= 0x200A; ++c) expected.push_back(c);
    expected.insert(expected.end(), {0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
    ASSERT_EQ(expected.size(), 29u);

    std::vector<char32_t> actual;
    // Sweeping every value up to U+10FFFF catches a character wrongly accepted as well as one
    // missed.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (adif::is_trim_space(c)) actual.push_back(c);
    EXPECT_EQ(actual, expected);
}

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string expected;
    };
    // NUL cases need the explicit length 3, since otherwise the string would end at its first byte
    // and merely repeat the empty case.
    const std::vector<Case> cases = {
        {"", ""},
        {"K1AB", "K1AB"},
        {"  K1AB\t\r\n", "K1AB"},
        {"\x1C\x1D K1AB \x1E\x1F", "K1AB"},
        {"\xC2\x85\xC2\xA0K1AB\xE3\x80\x80\xE2\x80\xAF", "K1AB"},  // U+0085 U+00A0 U+3000 U+202F
        {"\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+1680..U+2029
        {"\xE2\x81\x9F"
         "a b\xE2\x81\x9F",
         "a b"},  // U+205F, inner blank kept
        {" \t\n ", ""},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no white space
        {"\xEF\xBB\xBFx\xEF\xBB\xBF", "\xEF\xBB\xBFx\xEF\xBB\xBF"},  // nor is U+FEFF
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},          // nor is NUL
        {" \xC3\xA9 ", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(adif::trim(c.in), c.expected);
    }
}

// Upper and lower case have separate columns because the mappings do not undo each other and may
// change the byte length: ß becomes SS, and the three-byte Kelvin sign becomes a one-byte k.
TEST(CaseMapping, FullDefaultMappingIndependentOfLocale) {
    struct Case {
        std::string in;
        std::string upper;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"call_Sign 1", "CALL_SIGN 1", "call_sign 1"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE",
         "stra\xC3\x9F"
         "e"},                                                         // ß -> SS
        {"\xEF\xAC\x81", "FI", "\xEF\xAC\x81"},                        // ﬁ -> FI
        {"\xC4\xB1", "I", "\xC4\xB1"},                                 // dotless ı -> I
        {"\xC5\xBF", "S", "\xC5\xBF"},                                 // long s -> S
        {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                         // İ -> i + U+0307
        {"i", "I", "i"},                                               // no Turkish rule
        {"\xC5\x89", "\xCA\xBCN", "\xC5\x89"},                         // ŉ -> ʼN
        {"\xC3\xA9\xC3\x89", "\xC3\x89\xC3\x89", "\xC3\xA9\xC3\xA9"},  // é É
        {"\xE1\xBA\x9E", "\xE1\xBA\x9E", "\xC3\x9F"},                  // capital sharp s
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret (astral)
        {"\xE2\x84\xAA", "\xE2\x84\xAA", "k"},                         // Kelvin sign
        {"\xEF\xBF\xBD<eor>", "\xEF\xBF\xBD<EOR>", "\xEF\xBF\xBD<eor>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(adif::to_upper(c.in), c.upper);
        EXPECT_EQ(adif::to_lower(c.in), c.lower);
    }
}

TEST(CodePointCount, CountsCodePointsNotBytes) {
    struct Case {
        std::string in;
        std::size_t expected;
    };
    // The sixth row is 3 + 3 + 4 + 1 = 11 bytes but 4 code points. A byte-order mark and a NUL
    // count like any other character, and CR LF counts as two.
    const std::vector<Case> cases = {
        {"", 0},
        {"K1AB", 4},
        {"J\xC3\xB6rg", 4},
        {"\xF0\x9F\x98\x80", 1},
        {"a\r\nb", 4},
        {"\xEF\xBB\xBF\xE2\x82\xAC\xF0\x9F\x98\x80x", 4},
        {std::string("\0\0", 2), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(adif::code_point_count(c.in), c.expected) << c.in;
}

// The word comparisons of equal_short read each byte of both texts whatever their length: a
// byte changed anywhere, at every length up to past the longest word form, makes them differ.
TEST(EqualShort, SeesADifferenceInEveryPlaceAtEveryLength) {
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string a;
        for (std::size_t i = 0; i < n; ++i) a += static_cast<char>('A' + i % 26);
        // A copy has its own storage, so equality has to come from the bytes and not from a shared
        // address.
        const std::string same = a;
        EXPECT_TRUE(adif::detail::equal_short(a, same)) << n;
        for (std::size_t k = 0; k < n; ++k) {
            std::string b = a;
            // Flipping bit 0x20 turns a capital into its small letter, A (0x41) into a (0x61), so
            // this also shows that the comparison is case-sensitive.
            b[k] = static_cast<char>(b[k] ^ 0x20);
            EXPECT_FALSE(adif::detail::equal_short(a, b)) << n << " at " << k;
        }
        // The longer text begins with all of the shorter one, so only the length tells them apart.
        EXPECT_FALSE(adif::detail::equal_short(a, a + "A")) << n;
        // For an empty text, substr(1) would throw std::out_of_range.
        if (n > 0) {
            EXPECT_FALSE(adif::detail::equal_short(a, a.substr(1))) << n;
        }
    }
}

}  // namespace
