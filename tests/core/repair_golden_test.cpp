// The repair and the diagnosis, pinned: every real file (the test data and the corpus) read by
// repair_text and diagnose_text, with the code page detected and, for a file holding bytes
// beyond ASCII, with each code page of a list named, must give exactly the figures recorded in
// tests/data/repair-golden.txt: a digest of the repaired text, the summary, the diagnosis, the
// findings and the effect, written out so that a difference shows what changed.
//
// To record the figures again (only after a deliberate change of the repair), run the suite with
// TREVANIX_WRITE_REPAIR_GOLDEN set to the file to write, then read the difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "corpus_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path GOLDEN_FILE = adif_test::TEST_DATA_DIR / "repair-golden.txt";

// The code pages named besides detection: the Western pair that differ on 0x80..0x9F, two
// Cyrillic ones (one of them right for the Cyrillic files, the other wrong), and two multi-byte
// ones (right and wrong for the GBK file).
constexpr std::string_view GIVEN_ENCODINGS[] = {"windows-1252", "iso-8859-1", "windows-1251",
                                                "koi8-r",       "gbk",        "shift_jis"};

void add_count(std::string& out, std::string_view name, std::uint64_t n) {
    out += ' ';
    out += name;
    out += '=';
    out += std::to_string(n);
}

// Everything repair_text and diagnose_text give for one file and one code page, one line a
// part; the repaired text as a digest, and whether it is the input byte for byte.
std::string repair_block(const std::string& bytes, const std::string& encoding) {
    const adif::RepairResult r = adif::repair_text(bytes, {encoding});
    const adif::Diagnosis d = adif::diagnose_text(bytes, {encoding});
    EXPECT_EQ(d, r.diagnosis);
    EXPECT_EQ(r.diagnosis.repair, r.summary);

    adif_test::Digest digest;
    digest.add(r.text);
    std::string out = "text " + digest.hex() + (r.text == bytes ? " same" : " changed") + '\n';

    const adif::RepairSummary& s = r.summary;
    out += "summary encoding=" + (s.encoding.empty() ? std::string("-") : s.encoding);
    add_count(out, "given", s.encoding_given);
    add_count(out, "decoded", s.values_decoded);
    add_count(out, "cut", s.values_cut);
    add_count(out, "restored", s.values_restored);
    out += " from=" + (s.restored_from.empty() ? std::string("-") : s.restored_from);
    add_count(out, "trailers", s.trailers_skipped);
    add_count(out, "records_changed", s.records_changed);
    out += "\nlengths";
    if (s.lengths.empty()) out += " -";
    for (const auto& [kind, count] : s.lengths) add_count(out, adif::length_kind_name(kind), count);
    out += "\nchanged_records";
    if (s.changed_records.empty()) out += " -";
    for (const adif::ChangedRecord& c : s.changed_records)
        out += ' ' + std::to_string(c.number) + '(' + c.call + ' ' + c.qso_date + ' ' + c.time_on +
               ')';

    out += "\ndiagnosis";
    add_count(out, "records", d.records);
    add_count(out, "merged", d.merged_records);
    add_count(out, "binary_names", d.binary_names);
    add_count(out, "no_qso", d.no_qso);
    add_count(out, "last_record_cut", d.last_record_cut);
    add_count(out, "ambiguous", d.ambiguous_lengths);
    add_count(out, "found", d.found());
    out += '\n';
    for (const std::string& finding : adif::diagnosis_findings(d))
        out += "finding " + finding + '\n';
    out += "effect " + adif::repair_effect(s) + '\n';
    return out;
}

bool beyond_ascii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Every block, keyed "file-test-name encoding" (encoding "detected" when none is named).
std::map<std::string, std::string> current_blocks() {
    std::map<std::string, std::string> blocks;
    for (const std::string& path : adif_test::all_adi_files()) {
        const std::string bytes = adif_test::read_bytes(path);
        const std::string name = adif_test::file_test_name(path);
        std::vector<std::string> encodings{""};
        if (beyond_ascii(bytes))
            for (std::string_view e : GIVEN_ENCODINGS) encodings.emplace_back(e);
        for (const std::string& encoding : encodings) {
            const std::string key = name + ' ' + (encoding.empty() ? "detected" : encoding);
            blocks[key] = repair_block(bytes, encoding);
        }
    }
    return blocks;
}

// The blocks of a golden file: a line "== KEY" opens each.
std::map<std::string, std::string> parse_golden(const std::string& text) {
    std::map<std::string, std::string> blocks;
    std::string* block = nullptr;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (line.starts_with("== ")) {
            block = &blocks[std::string(line.substr(3))];
        } else if (block) {
            *block += line;
            *block += '\n';
        }
        at = end + 1;
    }
    return blocks;
}

TEST(RepairGolden, EveryFileWithEachCodePage) {
    const std::map<std::string, std::string> blocks = current_blocks();
    if (adif_test::adi_files(adif_test::CORPUS_DIR).empty())
        std::cout << "[ NOTE     ] no corpus at " << adif_test::CORPUS_DIR
                  << ": only the test data is checked\n";

    if (const char* out = std::getenv("TREVANIX_WRITE_REPAIR_GOLDEN")) {
        std::ofstream golden(out, std::ios::binary);
        for (const auto& [key, block] : blocks) golden << "== " << key << '\n' << block;
        GTEST_SKIP() << "repair figures written to " << out;
    }

    const std::map<std::string, std::string> expected =
        parse_golden(adif_test::read_bytes(GOLDEN_FILE));
    ASSERT_FALSE(expected.empty()) << "no figures in " << GOLDEN_FILE;
    std::size_t checked = 0;
    for (const auto& [key, block] : blocks) {
        const auto it = expected.find(key);
        if (it == expected.end()) continue;  // a file added later
        EXPECT_EQ(block, it->second) << key;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
