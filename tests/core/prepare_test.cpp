// The front half of a run: the text a conversion reads and the diagnosis of the bytes, as
// each front end asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "corpus_files.h"

namespace {

// Cloudlog's byte lengths: the default reading merges the two QSOs.
const std::string BYTE_LENGTHS =
    "h<EOH><CALL:5>OM0MS<NAME:7>\xC5\xA0tefan<EOR><CALL:6>OM0AAA<NAME:6>Daniel<EOR>";
// Windows-1252 text: not UTF-8, so decoding replaces the accented letter.
const std::string LATIN1 = "h<EOH><CALL:4>EA1X<NAME:9>Guti\xE9rrez<EOR>";
const std::string CLEAN = "h<EOH><CALL:4>K1AB<QSO_DATE:8>20240102<EOR>";

TEST(PrepareInput, TextAndDiagnosisAsEachFrontEndAsks) {
    struct Case {
        const char* what;
        std::string bytes;
        bool repair;
        bool diagnose;
        bool as_read;  // the text is the bytes, unchanged
    };
    const std::vector<Case> cases = {
        {"valid UTF-8, diagnosed beside", BYTE_LENGTHS, false, true, true},
        {"valid UTF-8, not diagnosed", BYTE_LENGTHS, false, false, true},
        {"not UTF-8, diagnosed before decoding", LATIN1, false, true, false},
        {"not UTF-8, not diagnosed", LATIN1, false, false, false},
        {"clean text, diagnosed", CLEAN, false, true, true},
        {"repaired: the repair's diagnosis", BYTE_LENGTHS, true, false, false},
        {"repaired code page", LATIN1, true, true, false},
        {"repaired, nothing to change", CLEAN, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adif::InputPreparation how;
        how.repair = c.repair;
        how.diagnose = c.diagnose;
        adif::PreparedInput prepared = adif::prepare_input(c.bytes, how);
        if (c.repair) {
            const adif::RepairResult repaired = adif::repair_text(c.bytes);
            EXPECT_EQ(prepared.text(), repaired.text);
            EXPECT_EQ(prepared.repair(), repaired.summary);
            EXPECT_EQ(prepared.diagnosis(), repaired.diagnosis);
        } else {
            EXPECT_EQ(prepared.text(), adif::decode_text(c.bytes));
            EXPECT_FALSE(prepared.repair());
            const std::optional<adif::Diagnosis> expected =
                c.diagnose ? std::optional(adif::diagnose_text(c.bytes)) : std::nullopt;
            EXPECT_EQ(prepared.diagnosis(), expected);
        }
        ASSERT_TRUE(prepared.shared_text());
        EXPECT_EQ(*prepared.shared_text(), prepared.text());
        EXPECT_EQ(prepared.text_as_read(), c.as_read);
        if (c.as_read) {
            EXPECT_EQ(prepared.text(), c.bytes);
        }
    }
}

// What is learnt from the bytes while they arrive is what a look at the whole would find,
// whatever parts they arrive in: also where a part's end cuts a character, or an ill-formed
// byte stands just before it.
TEST(PrepareInput, ArrivingInputFindsWhatTheWholeShows) {
    const std::string ascii = "<CALL:4>K1AB<COMMENT:5>hello<EOR>";
    const std::vector<std::string> pieces = {
        "\xC3\xA9",          // é, two bytes
        "\xE2\x82\xAC",      // €, three bytes
        "\xF0\x9F\x93\xBB",  // a radio, four bytes
        "\xE9",              // Latin-1 é: ill-formed
        "\xF0\x9F\x93",      // a four-byte character cut short
        "\xED\xA0\x80",      // a surrogate
        "\xC0\xAF",          // an overlong form
        "Log4OM",
    };
    for (const std::string& piece : pieces) {
        for (std::size_t at : {0, 1, 5, 12, 30}) {
            for (bool at_end : {false, true}) {
                std::string bytes = ascii + ascii;
                bytes.insert(at_end ? bytes.size() : at, piece);
                const bool valid = adif::is_valid_utf8(bytes);
                const std::string profile = adif::guess_profile_from_text(bytes);
                for (std::size_t step = 1; step <= bytes.size(); ++step) {
                    for (bool suggest : {false, true}) {
                        adif::ArrivingInput input(suggest);
                        for (std::size_t end = step; end < bytes.size(); end += step)
                            input.arrived(std::string_view(bytes).substr(0, end));
                        const adif::ArrivingInput::Findings found = input.finish(bytes);
                        ASSERT_EQ(found.valid_utf8, valid) << bytes << " in parts of " << step;
                        ASSERT_EQ(found.profile, suggest ? profile : "");
                    }
                }
            }
        }
    }
}

// The same, with a thread following the parts as a reading hands them over: the reading
// thread checks the UTF-8 while the other searches. Ended early, it lets the bytes go at once.
TEST(PrepareInput, FollowedInputFindsWhatTheWholeShows) {
    std::vector<std::string> texts;
    for (const std::string& path : adif_test::all_adi_files())
        texts.push_back(adif_test::read_bytes(path));
    std::string large;
    while (large.size() < (std::size_t{3} << 20)) large += texts[large.size() % texts.size()];
    texts.push_back(large);
    for (const std::string& bytes : texts) {
        const bool valid = adif::is_valid_utf8(bytes);
        const std::string profile = adif::guess_profile_from_text(bytes);
        for (bool suggest : {false, true}) {
            adif::FollowedInput follower(suggest);
            const std::size_t step = std::max<std::size_t>(1, bytes.size() / 7);
            for (std::size_t end = step; end < bytes.size(); end += step)
                follower.arrived(std::string_view(bytes).substr(0, end));
            const adif::ArrivingInput::Findings found = follower.finish(bytes);
            EXPECT_EQ(found.valid_utf8, valid);
            EXPECT_EQ(found.profile, suggest ? profile : "");
        }
    }
    adif::FollowedInput abandoned(true);
    abandoned.arrived(std::string_view(large).substr(0, 1 << 20));
    abandoned.arrived(std::string_view());
}

TEST(PrepareInput, DiagnosisOutlivesTheText) {
    adif::InputPreparation how;
    how.diagnose = true;
    adif::PreparedInput prepared = adif::prepare_input(BYTE_LENGTHS, how);
    const std::shared_ptr<const std::string> kept = prepared.shared_text();
    prepared.release_text();
    EXPECT_TRUE(prepared.text().empty());
    EXPECT_EQ(*kept, BYTE_LENGTHS);  // a shared owner keeps it
    ASSERT_TRUE(prepared.diagnosis());
    EXPECT_TRUE(prepared.diagnosis()->repair.changed());
}

// The diagnosis reads the text on its own thread: leaving the object (also moved, or before
// asking for the diagnosis) waits for it. The sanitizers' builds tell a read after the free.
TEST(PrepareInput, LeavingWaitsForTheDiagnosis) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "<CALL:5>OM0MS<NAME:7>\xC5\xA0tefan<EOR>\n";
    for (int round = 0; round < 4; ++round) {
        adif::InputPreparation how;
        how.diagnose = true;
        adif::PreparedInput first = adif::prepare_input(big, how);
        adif::PreparedInput second = std::move(first);
        if (round % 2 == 1) second.release_text();
    }
}

TEST(PrepareInput, RepairStopsOnTheFlag) {
    const std::atomic<bool> stop{true};
    adif::InputPreparation how;
    how.repair = true;
    how.stop = &stop;
    EXPECT_THROW(adif::prepare_input(std::string(4 << 20, 'x') + BYTE_LENGTHS, how), adif::Stopped);
}

}  // namespace
