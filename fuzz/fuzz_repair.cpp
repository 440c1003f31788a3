// Raw bytes -> repair_text -> convert_stream in each output text, checked against the
// reference reader and normaliser in reference.h:
// - the repaired text is valid UTF-8, and valid UTF-8 that the repair says it left alone comes
//   back byte for byte;
// - diagnose_text finds exactly what repair_text changed, and as many records as the
//   reference reader reads in the repaired text; the scan in two halves and the full reading
//   without the short cuts give the same; each changed record it lists has the call, date
//   and time of that record as written;
// - the output of each output text, read back with lengths counted in its own unit, gives
//   exactly the records written, with no "?" that a value did not hold;
// - the records written again as a correct log (values of ASCII on one line, lengths right, "<EOR>"
// text
//   inside values and all) raise no alarm: no QSO merged, no record cut, nothing to repair;
// - a value restored from UTF-8 read wrongly is valid UTF-8 that reads well.

//
// The first byte chooses the run: bits 0-2 the code page named (none, or one of seven),
// bits 3-4 the output text (the fourth value writes all three). The rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/repair/analysis.h"
#include "adiflib/repair/restoration.h"
#include "independent_reader.h"
#include "reference.h"
#include "short_cuts.h"

namespace {

using ref::check;

constexpr std::array<std::string_view, 8> ENCODINGS{
    "", "windows-1252", "windows-1251", "gbk", "shift_jis", "koi8-r", "iso-8859-1", "euc-kr"};

// The records a keep-all conversion writes from `records`, in the ADIF rule.
std::vector<ref::Fields> written(const std::vector<ref::Fields>& records) {
    std::vector<ref::Fields> out;
    for (const ref::Fields& rec : records) out.push_back(ref::upper_names(ref::normalize(rec)));
    return out;
}

std::size_t count_char(std::string_view s, char c) {
    std::size_t n = 0;
    for (char x : s) n += x == c;
    return n;
}

// A field name as ISO-8859-1 output writes it, as UTF-8: characters beyond ISO-8859-1 as
// "[U+XXXX]".
std::string latin1_name(std::string_view utf8) {
    std::string out;
    for (char32_t c : ref::code_points(utf8)) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "[U+%04X]", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

void check_output(const std::string& text, const adif::RepairSummary& summary,
                  adif::OutputText output, const std::vector<ref::Fields>& want) {
    adif::ConversionOptions options;
    options.profile = "generic";
    options.keep_all = true;
    options.adif_ver_forced = "3.1.4";
    options.output_text = output;
    options.repair = summary;
    const adif::ConversionResult got = adif::convert_stream(text, options);
    check(got.report.repairs && got.report.repairs->input == summary &&
              got.report.repairs->output_text == output,
          "report: repairs differ from the run's options");
    const std::string file = got.header + got.body;

    if (output == adif::OutputText::utf8_chars) {
        // The ADIF rule: the reference reader reads it (records without fields vanish).
        std::vector<ref::Fields> nonempty;
        for (const ref::Fields& rec : want)
            if (!rec.empty()) nonempty.push_back(rec);
        check(ref::read_adi(file).records == nonempty, "utf8_chars output: records differ");
        return;
    }
    const bool latin1 = output == adif::OutputText::latin1;
    const independent::Read reread = independent::read(
        file, latin1 ? independent::Unit::latin1_bytes : independent::Unit::utf8_bytes);
    check(!reread.header.empty() && reread.well_formed, "output re-read: not as the core writes");
    const std::vector<ref::Fields>& again = reread.records;
    check(again.size() == want.size(), "output re-read: number of records differs");
    for (std::size_t r = 0; r < want.size(); ++r) {
        check(again[r].size() == want[r].size(), "output re-read: number of fields differs");
        for (std::size_t f = 0; f < want[r].size(); ++f) {
            const auto& [name, value] = want[r][f];
            if (!latin1) {
                check(again[r][f].first == name && again[r][f].second == value,
                      "utf8_bytes output: a field differs");
                continue;
            }
            check(again[r][f].first == latin1_name(name), "latin1 output: a name differs");
            check(again[r][f].second == adif::transliterate_latin1(value),
                  "latin1 output: a value differs from its transliteration");
            check(count_char(again[r][f].second, '?') == count_char(value, '?'),
                  "latin1 output: a '?' the value did not hold");
        }
    }
}

// Writes `records` as a correct log: every length the code-point count of its value.
std::string correct_log(const std::vector<ref::Fields>& records) {
    std::string out = "generated<EOH>\n";
    for (const ref::Fields& rec : records) {
        if (rec.empty()) continue;
        for (const auto& [name, value] : rec)
            out += "<" + name + ":" + std::to_string(ref::code_points(value).size()) + ">" + value;
        out += "<EOR>\n";
    }
    return out;
}

// ASCII on one line: every convention counts such a value alike.
bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\n' || c == '\r') return false;
    return true;
}

// Names that the correct log can write as they are: no blank, no character of a tag's syntax.
bool plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c <= ' ' || c == '<' || c == '>' || c == ':' || c == 0x7F) return false;
    const std::string upper = adif::to_upper(name);
    return is_ascii(name) && upper != "EOR" && upper != "EOH";
}

// The diagnosis of `text`, valid UTF-8, that a conversion's reading tells, if any.
std::optional<adif::Diagnosis> diagnosis_along_the_run(const std::string& text) {
    struct Dropped final : adif::OutputSink {
        std::string block;
        std::span<char> next_block(std::size_t min_size) override {
            block.resize(min_size + 7);
            return block;
        }
        void block_done(std::size_t) override {}
    } out;
    adif::ConversionOptions options;
    options.profile = "generic";
    options.watch_damage = true;
    int seen = 0;
    options.damage_seen = [&seen] { ++seen; };
    std::optional<adif::Diagnosis> told = adif::convert_into(text, options, {}, {}, out).diagnosis;
    check(seen <= 1 && !(seen == 1 && told), "the run's watch told of damage and a diagnosis");
    return told;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const adif::RepairOptions options{std::string(ENCODINGS[data[0] & 7u])};
    const unsigned output_choice = (data[0] >> 3) & 3u;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const adif::RepairResult repaired = adif::repair_text(bytes, options);
    const std::string& text = repaired.text;
    check(ref::is_valid_utf8(text), "repair_text: output is not valid UTF-8");
    if (ref::is_valid_utf8(bytes) && !repaired.summary.changed())
        check(text == bytes, "repair_text: changed valid text it says it left alone");

    const adif::Diagnosis diagnosis = adif::diagnose_text(bytes, options);
    check(diagnosis == repaired.diagnosis && diagnosis.repair == repaired.summary,
          "diagnose_text: differs from repair_text");
    // Large texts are scanned in two halves at once; forced on this one, the result is the same.
    const auto halves = adif::detail::RepairTuning::halves_from(0);
    const adif::RepairResult split = adif::detail::repair_text(bytes, options, halves);
    check(split.text == text && split.diagnosis == repaired.diagnosis,
          "repair_text in two halves differs from one pass");
    // The short cuts for the usual value read as the full reading.
    check(adif_test::short_cut_difference(bytes, options).empty(),
          "the analysis's short cuts differ from the full reading");
    const ref::Read read = ref::read_adi(text);
    check(diagnosis.records == read.records.size(),
          "diagnose_text: records differ from the repaired text's");

    const std::vector<ref::Fields> want = written(read.records);
    // Each listed changed record names its QSO as the record written holds it.
    for (const adif::ChangedRecord& c : repaired.summary.changed_records) {
        check(c.number >= 1 && c.number <= want.size(), "changed record: no such record");
        auto value = [&](std::string_view name) {
            for (const auto& [n, v] : want[c.number - 1])
                if (n == name) return v;
            return std::string();
        };
        check(c.call == value("CALL") && c.qso_date == value("QSO_DATE") &&
                  c.time_on == value("TIME_ON"),
              "changed record: its call, date or time differs from the record written");
    }
    // The same records written correctly: no alarm and nothing to repair.
    bool writable = true;
    for (const ref::Fields& rec : read.records)
        for (const auto& [name, value] : rec)
            writable = writable && plain_name(name) && is_ascii(value);
    if (writable && !read.records.empty()) {
        const std::string correct = correct_log(read.records);
        const adif::Diagnosis quiet = adif::diagnose_text(correct);
        check(quiet.merged_records == 0 && !quiet.last_record_cut && !quiet.repair.changed(),
              "correct log: the diagnosis raises an alarm");
        check(adif::repair_text(correct).text == correct, "correct log: the repair changes it");
    }
    // The diagnosis made along a conversion's reading of valid UTF-8, where the run tells it,
    // is the diagnosis; so for the correct log.
    if (options.encoding.empty() && ref::is_valid_utf8(bytes)) {
        const std::optional<adif::Diagnosis> along = diagnosis_along_the_run(bytes);
        check(!along || *along == diagnosis, "the diagnosis along the run differs");
    }
    if (writable && !read.records.empty()) {
        const std::string correct = correct_log(read.records);
        const std::optional<adif::Diagnosis> along = diagnosis_along_the_run(correct);
        check(!along || *along == adif::diagnose_text(correct),
              "correct log: the diagnosis along the run differs");
    }
    if (ref::is_valid_utf8(bytes)) {
        std::string restored;
        if (adif::detail::restore_misread_utf8(bytes, restored))
            check(ref::is_valid_utf8(restored) && adif::detail::misread_utf8_reads_well(restored),
                  "restore_misread_utf8: the original does not read well");
    }
    for (const adif::OutputText output : adif::OUTPUT_TEXTS)
        if (output_choice == 3 || static_cast<unsigned>(output) == output_choice)
            check_output(text, repaired.summary, output, want);
    return 0;
}
