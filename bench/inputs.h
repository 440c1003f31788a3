// The texts the benchmarks run on: a realistic generated log and hostile inputs of about
// the same size, each built on first use.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace bench {

// Size of every benchmark input, in bytes (each ends up slightly above it).
inline constexpr std::size_t INPUT_BYTES = 40'000'000;

enum class Input {
    realistic,                  // generated log, one field per line
    realistic_100k,             // the same kind of log, exactly 100,000 records
    realistic_record_per_line,  // the same kind of log, one record per line
    realistic_some_invalid,     // realistic, with one accented letter in ten in Latin-1
    whole_header,               // the first <EOH> is at the very end: all header
    huge_length,                // <COMMENT:99999999999999999999> right after the header
    many_fields,                // one record of 200,000 distinct field names
    mostly_non_ascii,           // Cyrillic and CJK values
    lt_without_gt,              // tags never closed: many '<', no '>'
    lt_then_one_gt,             // the same, with a single '>' at the very end
    eor_only,                   // a header, then "<EOR>" over and over
    adif_ver_candidates,        // "<ADIF_VER:5:" over and over, no '>' at all
    adif_ver_bad_candidates,    // "<ADIF_VER: 5>3.1.4 " over and over, then <EOH>
    ill_formed_utf8,            // mostly bytes that are not UTF-8
    distinct_dropped_names,     // 1,000,000 records, each with an APP_ field of its own name
    tiny_byte_lengths,          // "<N:2>é<EOR>" over and over: every length counts bytes
    latin1_realistic,           // realistic, every accented letter in Windows-1252, and one
                                // length in ten counting UTF-8 bytes of a value
    realistic_non_latin,        // a log of stations in Russia, Greece, China, Japan, Korea and
                                // Arabic-speaking countries: their names, places and comments
                                // in their own scripts, many names met only once
    han_run,                    // one comment of 5 MiB of 公, no blank (one run of Han)
    replacement_run,            // one comment of 13 million U+FFFD (40 MB of invalid bytes,
                                // decoded)
};

std::string_view input_name(Input input);

// The input's text. Only the realistic logs and the input asked for last are kept alive.
std::shared_ptr<const std::string> input_text(Input input);

}  // namespace bench
