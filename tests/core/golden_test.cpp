// The default path, pinned: every real file of the corpus converted under each profile, with
// keep-all off and on, must give exactly the output, report text, JSON report, log lines and
// progress calls recorded in tests/data/corpus-golden.txt. A new option may add behaviour;
// with the options off, nothing of this may change by a single byte.
//
// To record the figures again (only after a deliberate change of the default path), run the
// suite with TREVANIX_WRITE_GOLDEN set to the file to write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "corpus_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using adif_test::CORPUS_DIR;
using adif_test::Digest;
using adif_test::read_bytes;

const fs::path GOLDEN_FILE = adif_test::TEST_DATA_DIR / "corpus-golden.txt";

// Everything a front-end gets from the default path for one file, one profile, one flag.
std::string default_path_digest(const std::string& bytes, const std::string& profile,
                                bool keep_all) {
    Digest d;
    std::vector<std::int64_t> progress;
    std::string log;
    const adif::ConversionResult result = adif::convert_stream(
        adif::decode_text(bytes), profile, keep_all, std::nullopt, adif::APP_NAME,
        adif::APP_VERSION, [&](std::int64_t p) { progress.push_back(p); },
        [&](adif::LogLevel level, std::string_view msg) {
            log += level;
            log += ' ';
            log += msg;
            log += '\n';
        });
    d.add(result.header);
    d.add(result.body);
    d.add(adif::report_text(result.report, "/out/log.converted.adi"));
    d.add(adif::report_json(result.report));
    d.add(log);
    std::string p;
    for (std::int64_t v : progress) p += std::to_string(v) + ',';
    d.add(p);
    return d.hex();
}

std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    for (const std::string& path : adif_test::adi_files(CORPUS_DIR))
        names.push_back(fs::path(path).filename().string());
    return names;
}

constexpr std::string_view PROFILES[] = {"log4om", "hrd", "generic"};

TEST(DefaultPathGolden, EveryCorpusFileUnderEveryProfile) {
    const std::vector<std::string> names = corpus_names();
    if (names.empty()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;

    if (const char* out = std::getenv("TREVANIX_WRITE_GOLDEN")) {
        std::ofstream golden(out, std::ios::binary);
        for (const std::string& name : names) {
            const std::string bytes = read_bytes(CORPUS_DIR / name);
            for (std::string_view profile : PROFILES)
                for (bool keep_all : {false, true})
                    golden << name << ' ' << profile << ' ' << (keep_all ? "keep" : "drop") << ' '
                           << default_path_digest(bytes, std::string(profile), keep_all) << '\n';
        }
        GTEST_SKIP() << "golden figures written to " << out;
    }

    std::map<std::string, std::string> expected;  // "name profile flag" -> digest
    std::istringstream lines(read_bytes(GOLDEN_FILE));
    for (std::string name, profile, flag, digest; lines >> name >> profile >> flag >> digest;)
        expected[name + ' ' + profile + ' ' + flag] = digest;
    ASSERT_FALSE(expected.empty()) << "no figures in " << GOLDEN_FILE;

    std::size_t checked = 0;
    for (const std::string& name : names) {
        const std::string bytes = read_bytes(CORPUS_DIR / name);
        for (std::string_view profile : PROFILES) {
            for (bool keep_all : {false, true}) {
                const std::string key =
                    name + ' ' + std::string(profile) + ' ' + (keep_all ? "keep" : "drop");
                const auto it = expected.find(key);
                if (it == expected.end()) continue;  // a file added to the corpus later
                EXPECT_EQ(default_path_digest(bytes, std::string(profile), keep_all), it->second)
                    << key;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
