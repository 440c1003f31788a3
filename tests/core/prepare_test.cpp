// The front half of a run: the text a conversion reads and the diagnosis of the bytes, as
// each front end asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <span>
#include <stdexcept>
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

// A reading handed to ReadBeside: `bytes` in parts, each told once it has arrived, into memory
// that stays where it is. Before the part that begins at `hold_at` (when given) it waits for
// `go`; `fail_at` (when given) ends the reading there with a failure, as a reading tells one.
struct PartsReader {
    std::string bytes;
    std::size_t part = std::size_t{1} << 20;
    std::size_t hold_at = std::string::npos;
    std::size_t fail_at = std::string::npos;
    std::shared_future<void> go;

    std::string operator()(const adif::ReadBeside::OnRead& on_read) const {
        std::string read;
        read.reserve(bytes.size());
        for (std::size_t at = 0; at < bytes.size();) {
            if (at == hold_at) go.wait();
            if (at >= fail_at) {
                on_read(std::string_view());
                throw std::runtime_error("cannot read");
            }
            const std::size_t n = std::min(part, bytes.size() - at);
            read.append(bytes, at, n);
            at += n;
            on_read(read);
        }
        return read;
    }
};

// What a front end does with a ReadBeside: a run over the text as it arrives, under the profile
// given or suggested, and the prepared input; the run's output counts only when it held.
struct BesideRun {
    std::optional<adif::RunOutput> ahead;
    std::string ahead_body;
    bool begun = false;
    bool stopped = false;
    bool held = false;
    std::optional<adif::PreparedInput> prepared;
    std::string failure;
};

// Keeps the body a run writes.
class BodyKept final : public adif::OutputSink {
public:
    void start(std::string_view) override {}
    std::span<char> next_block(std::size_t min_size) override {
        block_.assign(std::max<std::size_t>(min_size, 4096), '\0');
        return block_;
    }
    void block_done(std::size_t used) override { body.append(block_.data(), used); }
    std::string body;

private:
    std::string block_;
};

BesideRun run_beside(const PartsReader& reader, const std::optional<std::string>& profile,
                     std::promise<void>* begun = nullptr) {
    adif::InputPreparation how;
    how.diagnose = true;
    how.diagnose_later = true;  // the run along the reading tells it, or begins it
    adif::ReadBeside beside(reader, how, !profile, reader.bytes.size());
    BesideRun r;
    if (beside.wait_for_start()) {
        r.begun = true;
        try {
            adif::ConversionOptions options;
            options.watch_damage = true;
            options.damage_seen = [&beside] { beside.begin_diagnosis(); };
            options.profile = beside.run_profile(profile);
            if (begun) begun->set_value();
            BodyKept out;
            std::vector<std::string> log;
            r.ahead = adif::convert_into(
                beside.text(), options, nullptr,
                [&](std::string_view line) { log.emplace_back(line); }, out);
            r.ahead_body = std::move(out.body);
        } catch (const adif::Stopped&) {
            r.stopped = true;
        }
    } else if (begun) {
        begun->set_value();
    }
    try {
        r.prepared.emplace(beside.finish(r.held));
        if (r.held && r.ahead && r.ahead->diagnosis)
            r.prepared->take_diagnosis(*r.ahead->diagnosis);
        r.prepared->begin_diagnosis();
    } catch (const std::runtime_error& e) {
        r.failure = e.what();
    }
    return r;
}

// A run begun while the input is read holds when the whole input is the text it converts: valid
// UTF-8, under the profile the whole text suggests; otherwise it is stopped and the prepared
// input is what prepare_input gives for the whole. A small input is read whole first.
TEST(ReadBeside, ARunAlongTheReadingHoldsOnlyForTheTextToConvert) {
    std::string log = "<ADIF_VER:5>3.1.6<EOH>\n";
    while (log.size() < (std::size_t{5} << 20))
        log += "<CALL:4>W1AW<QSO_DATE:8>20240102<NAME:5>J\xC3\xB6rg<EOR>\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> profile;  // given, else the suggestion
        bool holds;
    };
    const std::vector<Case> cases = {
        {"profile given", log, "hrd", true},
        {"profile suggested, the same all through", log, std::nullopt, true},
        {"suggestion changed by the last record", log + "<CALL:4>W1AW<SFI:3>120<EOR>\n",
         std::nullopt, false},
        {"the last record's suggestion does not matter when given",
         log + "<CALL:4>W1AW<SFI:3>120<EOR>\n", "generic", true},
        {"not UTF-8 at the end", log + "<CALL:4>W1AW<NAME:4>J\xF6rg<EOR>\n", "generic", false},
        {"small: read whole first", CLEAN, std::nullopt, true},
        {"damage in the first part, seen before the input is prepared",
         "h<EOH><ADDRESS:9>Via Roma\n1<EOR>" + log, "generic", true},
        {"damage at the end", log + BYTE_LENGTHS.substr(6), "generic", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rest of the input arrives only once the run has chosen its profile.
        std::promise<void> begun;
        PartsReader reader;
        reader.bytes = c.bytes;
        reader.hold_at = reader.part;
        reader.go = begun.get_future().share();
        BesideRun r = run_beside(reader, c.profile, &begun);
        ASSERT_TRUE(r.prepared) << r.failure;
        EXPECT_EQ(r.held, c.holds);
        EXPECT_EQ(r.begun, c.bytes.size() >= adif::ReadBeside::RUN_FROM_BYTES);
        EXPECT_EQ(r.stopped, r.begun && !c.holds);

        // What each front end would have without a run along the reading.
        adif::InputPreparation how;
        how.diagnose = true;
        adif::PreparedInput whole = adif::prepare_input(c.bytes, how);
        adif::PreparedInput& prepared = *r.prepared;
        EXPECT_EQ(prepared.text(), whole.text());
        EXPECT_EQ(prepared.text_as_read(), whole.text_as_read());
        EXPECT_EQ(prepared.suggested_profile(), whole.suggested_profile());
        EXPECT_EQ(prepared.diagnosis(), whole.diagnosis());
        if (r.held && r.begun) {
            ASSERT_TRUE(r.ahead);
            adif::ConversionOptions options;
            options.profile = c.profile ? *c.profile : whole.suggested_profile();
            BodyKept out;
            const adif::RunOutput want =
                adif::convert_into(whole.text(), options, nullptr, nullptr, out);
            EXPECT_TRUE(r.ahead_body == out.body);
            EXPECT_EQ(r.ahead->header, want.header);
            EXPECT_EQ(r.ahead->report, want.report);
        }
    }
}

// A reading that fails is told by finish(), also while a run goes on along it; an object left
// while it still reads stops the run and waits for its thread.
TEST(ReadBeside, AFailedOrLeftReadingEndsTheRun) {
    std::string log = "<EOH>";
    while (log.size() < (std::size_t{3} << 20)) log += "<CALL:4>W1AW<QSO_DATE:8>20240102<EOR>";
    for (std::size_t fail_at : {std::size_t{0}, std::size_t{2} << 20}) {
        PartsReader reader;
        reader.bytes = log;
        reader.fail_at = fail_at;
        const BesideRun r = run_beside(reader, "generic");
        EXPECT_EQ(r.failure, "cannot read");
        EXPECT_FALSE(r.prepared);
        EXPECT_EQ(r.stopped, r.begun);
        EXPECT_FALSE(r.ahead);
    }
    std::promise<void> never;
    PartsReader reader;
    reader.bytes = log;
    reader.hold_at = reader.part;
    reader.go = never.get_future().share();
    {
        adif::ReadBeside beside(reader, {}, true);
        EXPECT_TRUE(beside.wait_for_start());
        never.set_value();  // the reading goes on while the object goes
    }
}

// A diagnosis that waits is made when asked for at the latest, is replaced by one told before
// it began, and keeps what it found once begun; bytes that are not UTF-8 are diagnosed first.
TEST(PrepareInput, ADiagnosisThatWaits) {
    adif::Diagnosis told;
    told.records = 12345;  // no text gives this: it shows the told one was kept
    struct Case {
        const char* what;
        std::string bytes;
        bool begin_first;
        bool tell;
        bool told_kept;
    };
    const std::vector<Case> cases = {
        {"neither begun nor told", BYTE_LENGTHS, false, false, false},
        {"told", BYTE_LENGTHS, false, true, true},
        {"begun, then told", BYTE_LENGTHS, true, true, false},
        {"not UTF-8: diagnosed first", LATIN1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adif::InputPreparation how;
        how.diagnose = true;
        how.diagnose_later = true;
        adif::PreparedInput prepared = adif::prepare_input(c.bytes, how);
        if (c.begin_first) prepared.begin_diagnosis();
        if (c.tell) prepared.take_diagnosis(told);
        prepared.begin_diagnosis();  // nothing more once begun or told
        ASSERT_TRUE(prepared.diagnosis());
        EXPECT_EQ(*prepared.diagnosis(), c.told_kept ? told : adif::diagnose_text(c.bytes));
    }
    // Without a diagnosis asked for, nothing waits.
    adif::InputPreparation how;
    how.diagnose_later = true;
    adif::PreparedInput prepared = adif::prepare_input(BYTE_LENGTHS, how);
    prepared.begin_diagnosis();
    EXPECT_FALSE(prepared.diagnosis());
}

TEST(PrepareInput, RepairStopsOnTheFlag) {
    const std::atomic<bool> stop{true};
    adif::InputPreparation how;
    how.repair = true;
    how.stop = &stop;
    EXPECT_THROW(adif::prepare_input(std::string(4 << 20, 'x') + BYTE_LENGTHS, how), adif::Stopped);
}

}  // namespace
