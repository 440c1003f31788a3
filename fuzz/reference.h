// Slow, obviously-correct implementations of the core's rules, written independently of
// adiflib so that the fuzzers can compare the two. Only case mapping is borrowed from the
// core (adif::to_upper), since re-implementing Unicode's tables here would prove nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ref {

// Crashes the fuzzer with a message: every violated invariant ends here.
[[noreturn]] void fail(std::string_view what);

inline void check(bool ok, std::string_view what) {
    if (!ok) fail(what);
}

// ---- Unicode ----------------------------------------------------------------------------

// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes, replacing each maximal subpart of an ill-formed sequence with U+FFFD.
std::string decode(std::string_view bytes);

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text);

// The 29 code points that trimming removes.
bool is_space(char32_t c);

std::string_view trim(std::string_view text);

// ---- ADI text ---------------------------------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

// An ordered map with the record rules: first place kept, last value wins.
void set_field(Fields& rec, std::string name, std::string value);

std::string_view strip_bom(std::string_view text);

// Non-overlapping occurrences of "<EOR>", either case.
std::uint64_t count_eor(std::string_view text);

struct Read {
    std::string header;
    std::vector<Fields> records;
};

// Splits header and body and reads every record, step by step as the format rules say.
Read read_adi(std::string_view text);

// The header value lookup; `name` is compared with ASCII letters case-blind.
std::optional<std::string> header_value(std::string_view header, std::string_view name);

// The suggested profile: upper-cased text, plain substring searches in rule order.
std::string guess_profile(std::string_view text);

// ---- Normalisation and writing ----------------------------------------------------------

Fields normalize(const Fields& rec);

// Upper-cases names (merging equal ones) and removes those matched, in record order.
struct Dropped {
    Fields kept;
    std::vector<std::string> names;
};
Dropped drop(const Fields& rec, const std::vector<std::string_view>& entries, bool prefixes);

Fields upper_names(const Fields& rec);

std::string write_record(const Fields& rec);

std::string write_header(std::string_view adif_ver, std::string_view program_id,
                         std::string_view program_version);

}  // namespace ref
