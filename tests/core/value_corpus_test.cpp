// The check against an independent reading of the ADIF tables (independent_adif_check.h, read
// from the same adif_tables.txt, not from the generated C++ tables): every value of every
// enumeration in the file, then every record of every corpus file, read as the conversion
// reads it. Then the fixes on every file, a file that is clean, the JTDX frequency that
// swallowed the start of the next tag, and the figures of the whole corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/value_check_internal.h"
#include "corpus_files.h"
#include "independent_adif_check.h"
#include "test_support.h"

namespace {

using adif::FieldRef;
using adif::ValueChecker;
using adif::ValueFinding;

const independent_adif::Tables& tables() {
    static const independent_adif::Tables t = independent_adif::read_tables(TREVANIX_ADIF_TABLES);
    return t;
}

std::vector<independent_adif::Finding> core_findings(const ValueChecker& checker,
                                                     const independent_adif::Fields& record) {
    std::vector<ValueFinding> findings;
    checker.check(adif_test::field_refs(record), 1, findings);
    std::vector<independent_adif::Finding> out;
    for (const ValueFinding& f : findings)
        out.push_back({f.field, f.severity == adif::Severity::error});
    std::sort(out.begin(), out.end());
    return out;
}

std::string describe(const independent_adif::Fields& record) {
    std::string s;
    for (const auto& [name, value] : record) s += "<" + name + ">" + value + " ";
    return s;
}

TEST(ValueTables, TheVersionIsTheFilesOwn) {
    EXPECT_EQ(adif::adif_tables_version(), tables().version);
}

// Each value of each field's enumeration, in the tables' spelling and lower-cased, with the
// value of its scoping field where it has one; each band's limits and just past them.
TEST(ValueTables, EveryValueAgreesWithTheIndependentReading) {
    const ValueChecker checker;
    const independent_adif::Checker reference(tables(), {});
    std::size_t records = 0;
    for (const auto& [name, field] : tables().fields) {
        if (field.enums.empty()) continue;
        for (const std::string& e : field.enums) {
            for (const auto& [key, value] : tables().values.at(e)) {
                std::vector<std::string> spellings{value.text};
                std::string lower = value.text;
                for (char& ch : lower)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
                if (lower != value.text) spellings.push_back(lower);
                for (const std::string& spelled : spellings) {
                    independent_adif::Fields record{{name, spelled}};
                    if (!field.scope_field.empty() && !value.scope.empty())
                        record.emplace_back(field.scope_field, value.scope);
                    SCOPED_TRACE(describe(record));
                    const auto expected = reference.check(record);
                    EXPECT_EQ(core_findings(checker, record), expected);
                    for (const auto& f : expected) EXPECT_FALSE(f.error);
                    ++records;
                }
            }
        }
    }
    for (const auto& [key, band] : tables().values.at("Band")) {
        for (const std::string& freq :
             {band.lower, band.upper, band.upper + "0001", band.lower + "1", "-" + band.lower}) {
            const independent_adif::Fields record{{"BAND", band.text}, {"FREQ", freq}};
            SCOPED_TRACE(describe(record));
            EXPECT_EQ(core_findings(checker, record), reference.check(record));
            ++records;
        }
    }
    EXPECT_GT(records, 3000u);
}

// The records of a file as the conversion reads them, normalised.
struct FileRecords {
    std::string header;
    std::vector<adif::Record> as_read;     // values as the reader gives them
    std::vector<adif::Record> normalised;  // trimmed, dates and times reduced to digits
};

FileRecords read_file(const std::string& path) {
    auto split = adif::iter_adi_records(adif::decode_text(adif_test::read_bytes(path)));
    FileRecords f;
    f.header = split.header;
    while (auto rec = split.records.next()) {
        f.normalised.push_back(adif::normalize_common(*rec));
        f.as_read.push_back(std::move(*rec));
    }
    return f;
}

independent_adif::Fields fields_of(const adif::Record& rec) {
    independent_adif::Fields out;
    for (const adif::Field& f : rec) out.emplace_back(f.name, f.value);
    return out;
}

// Every finding of a file's records, numbered from 1.
std::vector<ValueFinding> findings_of_file(const FileRecords& file) {
    const ValueChecker checker(adif::parse_userdefs(file.header));
    std::vector<ValueFinding> findings;
    std::uint64_t n = 0;
    for (const adif::Record& rec : file.normalised)
        checker.check(adif_test::record_refs(rec), ++n, findings);
    return findings;
}

// What check() gives for each of `records`, checked one after the other, with or without its
// memo of the previous records' look-ups.
using Checked = std::vector<std::pair<adif::RecordCheck, std::vector<ValueFinding>>>;
Checked check_each(const ValueChecker& checker, const std::vector<adif::Record>& records,
                   bool memo) {
    adif::detail::set_check_memo(memo);
    Checked out;
    std::uint64_t n = 0;
    for (const adif::Record& rec : records) {
        std::vector<ValueFinding> findings;
        const adif::RecordCheck c = checker.check(adif_test::record_refs(rec), ++n, findings);
        out.emplace_back(c, std::move(findings));
    }
    adif::detail::set_check_memo(true);
    return out;
}

// The records of `file` in another order and shape, for the memo: backwards, each one's
// fields turned by its number, so that names and values meet the positions of other ones.
std::vector<adif::Record> shuffled(const std::vector<adif::Record>& records) {
    std::vector<adif::Record> out;
    for (std::size_t r = records.size(); r-- > 0;) {
        std::vector<adif::Field> fields(records[r].begin(), records[r].end());
        if (!fields.empty())
            std::rotate(fields.begin(),
                        fields.begin() + static_cast<std::ptrdiff_t>(r % fields.size()),
                        fields.end());
        adif::Record rec;
        for (const adif::Field& f : fields) rec.set(f.name, f.value);
        out.push_back(std::move(rec));
    }
    return out;
}

// Records made at random from values that each take another way through the check: valid,
// spelled in another case, import-only, of another scope, out of range, no value at all,
// longer than the memo keeps, a name in lower case; at positions past the memo's too.
TEST(ValueMemo, TheMemoChangesNoFindingOnGeneratedRecords) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> choices = {
        {"BAND", {"20m", "20M", "40m", "99m", ""}},
        {"band", {"20m", "2m"}},
        {"MODE", {"SSB", "ssb", "USB", "FT8", "XYZ"}},
        {"SUBMODE", {"USB", "FT4", "LSB", "nothing"}},
        {"DXCC", {"291", "1", "999", "6", "abc"}},
        {"STATE", {"CA", "ca", "ON", "XX"}},
        {"FREQ", {"14.074", "7.1", "14,074", "-1"}},
        {"TX_PWR", {"100", "0", "-5", "1e3"}},
        {"QSO_DATE", {"20240102", "19291231", "2024-01-02"}},
        {"QSL_RCVD", {"Y", "y", "V", "Q"}},
        {"CONT", {"EU", "eu", "XX"}},
        {"CALL", {"W1AW", "IK2ABC/P"}},
        {"QSL_VIA", {"a value longer than sixteen bytes", "BURO"}},
        {"APP_X_Y", {"1"}},
        {"MYFIELD", {"1", "x"}},
    };
    std::mt19937 rng(20261217);
    std::vector<adif::Record> records;
    for (int r = 0; r < 3000; ++r) {
        adif::Record rec;
        // Past the memo's positions now and then, with names of no table.
        const int filler = rng() % 8 == 0 ? 70 : 0;
        for (int f = 0; f < filler; ++f) rec.set("F" + std::to_string(f), "x");
        for (const auto& [name, values] : choices)
            if (rng() % 4 != 0) rec.set(name, values[rng() % values.size()]);
        records.push_back(std::move(rec));
    }
    adif::UserDefinedField user;
    user.number = 1;
    user.name = "MYFIELD";
    user.type = 'E';
    user.values = {"1", "2"};
    const ValueChecker checker({user});
    EXPECT_EQ(check_each(checker, records, true), check_each(checker, records, false));
    EXPECT_EQ(check_each(checker, shuffled(records), true),
              check_each(checker, shuffled(records), false));
}

class ValueCorpus : public ::testing::TestWithParam<std::string> {};

// The check keeps the look-ups of the previous record by position; it finds the same with it
// as without it, on the records as written, as read, and in another order and shape.
TEST_P(ValueCorpus, TheMemoChangesNoFinding) {
    const FileRecords file = read_file(GetParam());
    const ValueChecker checker(adif::parse_userdefs(file.header));
    for (const std::vector<adif::Record>* records : {&file.normalised, &file.as_read}) {
        EXPECT_EQ(check_each(checker, *records, true), check_each(checker, *records, false));
        const std::vector<adif::Record> other = shuffled(*records);
        EXPECT_EQ(check_each(checker, other, true), check_each(checker, other, false));
    }
}

TEST_P(ValueCorpus, FindingsMatchTheIndependentReading) {
    const FileRecords file = read_file(GetParam());
    const std::vector<adif::UserDefinedField> user = adif::parse_userdefs(file.header);
    const ValueChecker checker(user);
    const independent_adif::Checker reference(tables(), user);
    std::size_t n = 0;
    for (const adif::Record& rec : file.normalised) {
        ++n;
        const independent_adif::Fields record = fields_of(rec);
        EXPECT_EQ(core_findings(checker, record), reference.check(record))
            << "record " << n << ": " << describe(record);
    }
}

// Every fix of a file applied as the conversion would (on the values as read, then
// normalised): the rewritten fields re-check without a finding, other than an import-only
// value that only changed its case; nothing but the listed fields changes.
TEST_P(ValueCorpus, FixedRecordsRecheckClean) {
    const FileRecords file = read_file(GetParam());
    const ValueChecker checker(adif::parse_userdefs(file.header));
    const auto as_read = [](const adif::Record& rec) { return adif_test::record_refs(rec, true); };
    adif::DateOrderVote vote;
    for (const adif::Record& rec : file.as_read) checker.vote_dates(as_read(rec), vote);
    std::size_t n = 0;
    for (const adif::Record& rec : file.as_read) {
        ++n;
        const adif::RecordFix fix = checker.fix(as_read(rec), vote.order());
        // The check of the record as written says that there may be something to fix,
        // unless only a date or time that the normalisation reduced to its digits differs.
        {
            const adif::Record normalised = adif::normalize_common(rec);
            const std::vector<FieldRef> views = adif_test::record_refs(normalised);
            std::vector<ValueFinding> unused;
            bool reduced = false;
            for (const adif::Field& f : rec)
                if (f.name == "QSO_DATE" || f.name == "TIME_ON" || f.name == "TIME_OFF")
                    reduced |= adif::trim(f.value) != *normalised.find(f.name);
            if (!fix.fixes.empty() && !reduced) {
                EXPECT_TRUE(checker.check(views, n, unused).fixable) << "record " << n;
            }
        }
        adif::Record fixed = rec;
        std::map<std::string, adif::FixKind> rewritten;
        for (const adif::ValueFix& f : fix.fixes) {
            if (f.index != adif::ValueFix::NEW_FIELD) {
                ASSERT_LT(f.index, rec.size());
                EXPECT_EQ(rec[f.index].name, f.field);
                EXPECT_EQ(adif::trim(rec[f.index].value), f.from);
            }
            fixed.set(f.field, f.to);
            rewritten[f.field] = f.kind;
        }
        const adif::Record written = adif::normalize_common(fixed);
        std::vector<ValueFinding> findings;
        checker.check(adif_test::record_refs(written), n, findings);
        for (const ValueFinding& f : findings) {
            const auto it = rewritten.find(f.field);
            if (it == rewritten.end()) continue;
            EXPECT_TRUE(it->second == adif::FixKind::enumeration_case &&
                        f.rule == adif::CheckRule::import_only_value)
                << "record " << n << ": " << f.message;
        }
        // Fields not rewritten keep their values.
        for (const adif::Field& f : rec)
            if (!rewritten.contains(f.name)) {
                EXPECT_EQ(*fixed.find(f.name), f.value);
            }
    }
}

// What names a finding apart from its record's number, which a re-read output may change
// (a record left empty is not read back).
std::vector<std::string> without_numbers(const std::vector<ValueFinding>& findings) {
    std::vector<std::string> out;
    for (const ValueFinding& f : findings)
        out.push_back(f.call + ' ' + f.qso_date + ' ' + f.time_on + ' ' + f.message);
    return out;
}

// The same through whole runs: a run that checks finds exactly what the check finds in the
// records as written; a run that fixes writes a log that, checked again, gives exactly the
// findings that run reported, none of them on a value a fix wrote (other than what the rules
// across fields or the import-only marks say of it).
TEST_P(ValueCorpus, RunsCheckAndFixAsTheCheckDoes) {
    const std::string text = adif::decode_text(adif_test::read_bytes(GetParam()));
    adif::ConversionOptions options;
    options.profile = "log4om";
    options.keep_all = true;
    options.value_check = adif::ValueCheck::listed;
    const adif::ConversionResult checked = adif::convert_stream(text, options);
    ASSERT_TRUE(checked.report.validation);
    EXPECT_EQ(checked.report.validation->findings, findings_of_file(read_file(GetParam())));

    options.fix_values = true;
    const adif::ConversionResult fixed = adif::convert_stream(text, options);
    options.fix_values = false;
    const adif::ConversionResult again = adif::convert_stream(fixed.header + fixed.body, options);
    const adif::ValueCheckReport& after = *again.report.validation;
    EXPECT_EQ(without_numbers(after.findings), without_numbers(fixed.report.validation->findings));
    EXPECT_LE(after.errors, checked.report.validation->errors);
    for (const ValueFinding& f : after.findings) {
        if (f.rule == adif::CheckRule::freq_band || f.rule == adif::CheckRule::submode ||
            f.rule == adif::CheckRule::subdivision || f.rule == adif::CheckRule::import_only_value)
            continue;
        for (const adif::ValueFixCount& fix : fixed.report.validation->fixes)
            EXPECT_FALSE(fix.field == f.field && fix.to == f.value) << f.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ValueCorpus, ::testing::ValuesIn(adif_test::all_adi_files()),
                         [](const auto& param) { return adif_test::file_test_name(param.param); });

std::filesystem::path corpus_file(const char* name) {
    return adif_test::CORPUS_DIR / name;
}

// A file checked by hand: Log4OM's 122 QSOs hold ADIF fields only (besides APP_L4ONG_*),
// bands and modes of the tables, frequencies inside their bands, grids of 4 and 6 characters,
// Y/N flags and dates and times in the ADIF forms.
TEST(ValueCorpusFiles, ACleanFileHasNoFinding) {
    const std::filesystem::path path = corpus_file("log4om-2.22-bom.adi");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus at " << adif_test::CORPUS_DIR;
    const FileRecords file = read_file(path.string());
    ASSERT_EQ(file.normalised.size(), 122u);
    const std::vector<ValueFinding> findings = findings_of_file(file);
    EXPECT_TRUE(findings.empty()) << findings.front().message;
}

// JTDX wrote <freq:9>28.074 <station_callsign:6>...: read by the rule, the frequency takes
// "28.074 <s" and the station callsign is gone. The check names both QSOs.
TEST(ValueCorpusFiles, TheJtdxFrequencyIsAnErrorNamingItsQso) {
    const std::filesystem::path path = corpus_file("jtdx-gbk-crlf.adi");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus at " << adif_test::CORPUS_DIR;
    const std::vector<ValueFinding> findings = findings_of_file(read_file(path.string()));
    ASSERT_EQ(findings.size(), 2u);
    const std::string calls[] = {"7J1ADJ", "YC1AYO"};
    const std::string times[] = {"114607", "114915"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(findings[i].call, calls[i]);
        EXPECT_EQ(findings[i].qso_date, "20210603");
        EXPECT_EQ(findings[i].time_on, times[i]);
        EXPECT_EQ(findings[i].field, "FREQ");
        EXPECT_EQ(findings[i].value, "28.074 <s");
        EXPECT_EQ(findings[i].severity, adif::Severity::error);
        EXPECT_EQ(findings[i].message, "FREQ «28.074 <s»: non è un numero");
    }
    EXPECT_EQ(findings[1].record, findings[0].record + 1);
}

// What the corpus holds: the figures for the record (they depend on the files present), and
// the ones every corpus shows.
TEST(ValueCorpusFiles, Figures) {
    const std::vector<std::string> paths = adif_test::all_adi_files();
    std::uint64_t files_with_errors = 0, records = 0, records_with_errors = 0;
    std::map<std::string, std::uint64_t> by_rule_field;  // "rule FIELD" -> findings
    std::map<std::string, std::uint64_t> values;         // "FIELD value" -> findings
    std::map<std::string, std::uint64_t> fixes;          // "FIELD kind" -> rewrites
    for (const std::string& path : paths) {
        const FileRecords file = read_file(path);
        const ValueChecker checker(adif::parse_userdefs(file.header));
        bool file_has_errors = false;
        for (const adif::Record& rec : file.normalised) {
            std::vector<ValueFinding> found;
            const adif::RecordCheck result =
                checker.check(adif_test::record_refs(rec), ++records, found);
            for (const ValueFinding& f : found) {
                ++by_rule_field[std::string(adif::check_rule_name(f.rule)) + " " + f.field];
                ++values[f.field + " " + f.value];
            }
            records_with_errors += result.errors > 0;
            file_has_errors |= result.errors > 0;
        }
        files_with_errors += file_has_errors;
        for (const adif::Record& rec : file.as_read) {
            const std::vector<FieldRef> views = adif_test::record_refs(rec, true);
            for (const adif::ValueFix& f : checker.fix(views, adif::DateOrder::unknown).fixes)
                ++fixes[f.field + " " + std::string(adif::fix_kind_name(f.kind))];
        }
    }
    auto count = [](const std::map<std::string, std::uint64_t>& m, const std::string& key) {
        const auto it = m.find(key);
        return it == m.end() ? std::uint64_t{0} : it->second;
    };
    std::cout << "ADIF " << adif::adif_tables_version() << " check over " << paths.size()
              << " files, " << records << " records: " << records_with_errors
              << " records with errors in " << files_with_errors << " files\n"
              << "  FREQ outside BAND: " << count(by_rule_field, "freq_band FREQ") << "\n"
              << "  SWL 1: " << count(values, "SWL 1") << "\n"
              << "  ARRL_SECT not a section: " << count(by_rule_field, "enumeration ARRL_SECT")
              << " (29: " << count(values, "ARRL_SECT 29") << ")\n"
              << "  TX_PWR not a number: " << count(by_rule_field, "number TX_PWR")
              << " (50W: " << count(values, "TX_PWR 50W") << ")\n"
              << "  MODE not a mode: " << count(by_rule_field, "enumeration MODE")
              << ", import-only MODE: " << count(by_rule_field, "import_only_value MODE")
              << " (PSK31: " << count(values, "MODE PSK31") << ")\n"
              << "  findings by rule and field:\n";
    for (const auto& [key, n] : by_rule_field) std::cout << "    " << n << "  " << key << "\n";
    std::cout << "  fixes by field and kind:\n";
    for (const auto& [key, n] : fixes) std::cout << "    " << n << "  " << key << "\n";

    // The kept test files alone already show findings of their own.
    EXPECT_GT(records_with_errors, 0u);
    if (adif_test::adi_files(adif_test::CORPUS_DIR).empty()) return;
    for (const char* key : {"freq_band FREQ", "boolean SWL", "enumeration ARRL_SECT",
                            "number TX_PWR", "enumeration MODE", "import_only_value MODE"})
        EXPECT_GT(count(by_rule_field, key), 0u) << key;
    EXPECT_GT(count(values, "SWL 1"), 0u);
    EXPECT_GT(count(values, "TX_PWR 50W"), 0u);
    EXPECT_GT(count(fixes, "MODE import_only_mode"), 0u);
    EXPECT_GT(count(fixes, "FREQ freq_unit"), 0u);
}

}  // namespace
