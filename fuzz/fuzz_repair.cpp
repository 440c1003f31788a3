// Raw bytes -> repair_text -> convert_stream in each output text, checked against the
// reference reader and normaliser in reference.h:
// - the repaired text is valid UTF-8, and valid UTF-8 that the repair says it left alone comes
//   back byte for byte;
// - diagnose_text finds exactly what repair_text changed, and as many records as the
//   reference reader reads in the repaired text; the scan in two halves gives the same;
// - the output of each output text, read back with lengths counted in its own unit, gives
//   exactly the records written, with no "?" that a value did not hold.
//
// The first byte chooses the run: bits 0-2 the code page named (none, or one of seven),
// bits 3-4 the output text (the fourth value writes all three). The rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/repair_internal.h"
#include "reference.h"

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

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Reads the core's own output format ("<NAME:n>value\n" lines and "<EOR>\n", after a header
// ending in "<EOH>\n") with lengths in bytes; names and values of latin1 output come back as
// UTF-8. Every record end gives a record, an empty one included.
std::vector<ref::Fields> read_output_in_bytes(std::string_view text, bool latin1) {
    std::vector<ref::Fields> records;
    std::size_t pos = text.find("<EOH>\n");
    check(pos != std::string_view::npos, "output: no header end");
    pos += 6;
    ref::Fields current;
    while (pos < text.size()) {
        check(text[pos] == '<', "output: a line that is no tag");
        const std::size_t close = text.find('>', pos);
        check(close != std::string_view::npos, "output: a tag without its end");
        const std::string_view tag = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag == "EOR") {
            records.push_back(std::move(current));
            current.clear();
            check(pos < text.size() && text[pos] == '\n', "output: no line end after <EOR>");
            ++pos;
            continue;
        }
        const std::size_t colon = tag.rfind(':');
        check(colon != std::string_view::npos && colon + 1 < tag.size(), "output: no length");
        std::uint64_t length = 0;
        for (char c : tag.substr(colon + 1)) {
            check(c >= '0' && c <= '9', "output: a length that is not a number");
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        check(length <= text.size() - pos, "output: a length beyond the text");
        std::string name(tag.substr(0, colon));
        std::string value(text.substr(pos, static_cast<std::size_t>(length)));
        if (latin1) {
            name = latin1_to_utf8(name);
            value = latin1_to_utf8(value);
        }
        current.emplace_back(std::move(name), std::move(value));
        pos += static_cast<std::size_t>(length);
        check(pos < text.size() && text[pos] == '\n', "output: no line end after a value");
        ++pos;
    }
    check(current.empty(), "output: a record without its end");
    return records;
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
    const std::vector<ref::Fields> again = read_output_in_bytes(file, latin1);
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
    const adif::detail::RepairTuning halves{0};
    const adif::RepairResult split = adif::detail::repair_text(bytes, options, halves);
    check(split.text == text && split.diagnosis == repaired.diagnosis,
          "repair_text in two halves differs from one pass");
    const ref::Read read = ref::read_adi(text);
    check(diagnosis.records == read.records.size(),
          "diagnose_text: records differ from the repaired text's");

    const std::vector<ref::Fields> want = written(read.records);
    for (const adif::OutputText output : adif::OUTPUT_TEXTS)
        if (output_choice == 3 || static_cast<unsigned>(output) == output_choice)
            check_output(text, repaired.summary, output, want);
    return 0;
}
