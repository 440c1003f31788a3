// Code pages: their names, their decoders, the detector's candidates and the choice of one for
// the text of a file that is not UTF-8; how a scan reads the bytes, and values that their
// producer cut inside a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adif::detail {

struct CodePage {
    std::string_view name;  // as in INPUT_ENCODINGS
    bool latin;             // its letters beyond ASCII are Latin ones
    bool multibyte;         // a character may take more than one byte
};

// The code page `name` (an INPUT_ENCODINGS entry or an alias ICU knows for one), or null.
const CodePage* find_code_page(std::string_view name);

// Windows-1252, the code page preferred among equally plausible Latin ones.
const CodePage& windows_1252();

// Decodes bytes of one code page into UTF-8. A single-byte code page goes through a table
// built once; a multi-byte one through ICU. Bytes a code page leaves undefined become the
// code point of the same number (as ISO-8859-1 reads them), never U+FFFD.
class LegacyDecoder {
public:
    explicit LegacyDecoder(const CodePage& cp);
    ~LegacyDecoder();
    LegacyDecoder(const LegacyDecoder&) = delete;
    LegacyDecoder& operator=(const LegacyDecoder&) = delete;

    const CodePage& code_page() const noexcept { return cp_; }
    // Appends the UTF-8 form of `bytes`, all read in this code page.
    void append(std::string& out, std::string_view bytes);
    // Appends `bytes` decoded as a file mixing UTF-8 and this code page reads: every valid
    // multi-byte UTF-8 sequence as UTF-8, every other byte in this (single-byte) code page.
    // A multi-byte code page decodes them whole, as append() does.
    void append_mixed(std::string& out, std::string_view bytes);
    // Single-byte code pages: the UTF-8 form of one byte of 0x80 or above.
    std::string_view byte(unsigned char b) const noexcept { return table_[b]; }
    // Multi-byte code pages: the length of the character that starts at p[0] of p[0, n), by
    // the code page's lead and trail bytes (1 for a byte that starts none).
    std::size_t char_length(const unsigned char* p, std::size_t n) const noexcept;
    // Multi-byte code pages: whether `b` can only be the first byte of a longer character.
    bool starts_longer(unsigned char b) const noexcept;

private:
    // A single-byte code page: every byte through the table, or, with `utf8_too`, every valid
    // UTF-8 sequence of two bytes or more as it stands.
    void append_single(std::string& out, std::string_view bytes, bool utf8_too);

    const CodePage& cp_;
    int shape_;                       // how its characters are built
    std::vector<std::string> table_;  // single-byte: 256 entries
    struct Icu;
    std::unique_ptr<Icu> icu_;
};

// ICU's charset detector reads this much of a sample: enough for its statistics, little
// enough to stay cheap.
inline constexpr std::size_t DETECTOR_SAMPLE_BYTES = 64 * 1024;

// One candidate of the detector, with its confidence (0 to 100).
struct CodePageMatch {
    const CodePage* cp;
    std::int32_t confidence;
};

// The detector's sample of `pieces`: as many whole ones as fit, each ended by a line feed.
template <class Piece>
std::string detector_sample(std::span<const Piece> pieces) {
    std::string sample;
    for (const Piece& p : pieces) {
        if (sample.size() + p.size() > DETECTOR_SAMPLE_BYTES) break;
        sample += p;
        sample += '\n';
    }
    return sample;
}

// ICU's candidates for `sample`, highest confidence first, mapped to the code pages the repair
// reads (ISO-8859-1 as windows-1252, which holds it); the others are left out.
std::vector<CodePageMatch> detect_code_pages(std::string_view sample);

// The code page for the pieces of a file that are not UTF-8: ICU's charset detector
// proposes candidates, each is weighed by how many pieces decode implausibly in it, and
// windows-1252 is preferred when it is as plausible as the best and every other equally
// plausible candidate is Latin as well.
const CodePage& choose_code_page(std::span<const std::string_view> pieces);

// How a scan reads a file's bytes.
enum class TextMode {
    utf8,   // valid UTF-8 throughout
    mixed,  // UTF-8 where valid, a single-byte code page for every other byte
    whole,  // a multi-byte code page for everything
};

// A scan's reading of the bytes: its mode and, beyond UTF-8, the decoder of its code page
// (one per scan: a decoder keeps state).
class ByteReading {
public:
    ByteReading(TextMode mode, LegacyDecoder* decoder) noexcept : mode_(mode), decoder_(decoder) {}

    TextMode mode() const noexcept { return mode_; }
    LegacyDecoder& decoder() const noexcept { return *decoder_; }
    // Bytes of the character that starts at p[0] of p[0, n): a UTF-8 sequence (1 for a byte
    // that starts none), or a character of the multi-byte code page.
    std::size_t char_length(const unsigned char* p, std::size_t n) const noexcept;
    // Whether `bytes` read otherwise than as they stand.
    bool changes(std::string_view bytes) const noexcept;
    // Appends `bytes` as this reading decodes them.
    void append(std::string& out, std::string_view bytes) const;

private:
    TextMode mode_;
    LegacyDecoder* decoder_;
};

// The bytes of the whole characters of a multi-byte code page's value: a length counted in
// bytes may end inside one.
std::size_t whole_characters(const LegacyDecoder& decoder, std::string_view raw) noexcept;

// A UTF-8 value whose first ill-formed byte is raw[bad]: when its producer cut it inside a
// character (the broken sequence ends it, blanks aside, and the value counted bytes or holds a
// character beyond ASCII before it), sets `text` to the value without the broken tail.
bool cut_broken_utf8_tail(std::string_view raw, std::size_t bad, bool by_bytes, std::string& text);

}  // namespace adif::detail
