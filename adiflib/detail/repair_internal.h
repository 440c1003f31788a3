// The repair's building blocks: code pages, their decoders, how plausible a decoded text
// reads, the choice of a code page and text decoded wrongly once. Not public; the tests
// drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"

namespace adif::detail {

struct CodePage {
    std::string_view name;  // as in INPUT_ENCODINGS
    bool latin;             // its letters beyond ASCII are Latin ones
    bool multibyte;         // a character may take more than one byte
};

// The code page `name` (an INPUT_ENCODINGS entry or an alias ICU knows for one), or null.
const CodePage* find_code_page(std::string_view name);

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

// How a decoded text reads. Implausible: a C1 control, U+FFFD or an unassigned or private
// character; a word whose letters belong to two scripts (ASCII letters count as Latin,
// Han and kana as one); a Latin word of three letters or more none of which is ASCII (a
// Cyrillic or Greek word read in a Latin code page); a sign, symbol or non-decimal number
// beyond ASCII standing against a letter (Wa³brzych, £ódŸ). Nearly plausible: the same,
// except that a word of another script may hold fewer ASCII letters than letters of its own
// (Владимиp, typed with a Latin "p"), which read the same in any code page.
struct TextShape {
    bool plausible = true;
    bool nearly_plausible = true;
    std::size_t latin_letters = 0;  // non-ASCII Latin letters
    std::size_t other_letters = 0;  // letters of any other script
};
TextShape text_shape(std::string_view utf8);

// The code page for the pieces of a file that are not UTF-8: ICU's charset detector
// proposes candidates, each is weighed by how many pieces decode implausibly in it, and
// windows-1252 is preferred when it is as plausible as the best and every other equally
// plausible candidate is Latin as well.
const CodePage& choose_code_page(std::span<const std::string_view> pieces);

// The bytes that a Windows-1252 (or Latin-1) decoder read `utf8` from, or no value when a
// character is in neither.
std::optional<std::string> reverse_latin1(std::string_view utf8);

// Which code page, if any, the values read wrongly once as Latin-1 were really in: "utf-8"
// when every sample reverses to multi-byte UTF-8; else the detector's first candidate for
// the reversed bytes when it is a non-Latin single-byte code page, rated above every Latin
// one, and every sample decodes plausibly in its script. `given` replaces the detector.
// Null when the evidence is not unambiguous. The caller still checks every value, and that
// enough of them read badly as they stand.
struct Restoration {
    bool utf8 = false;
    const CodePage* cp = nullptr;
    explicit operator bool() const noexcept { return utf8 || cp; }
};
Restoration choose_restoration(std::span<const std::string> reversed, const CodePage* given);

// Whether the reversed bytes of one value read well in the restoration's code page; sets
// `text` to that reading.
bool restores_cleanly(const Restoration& r, LegacyDecoder* decoder, std::string_view reversed,
                      std::string& text);

// repair_text and diagnose_text with their tuning exposed, for tests that drive both ways of
// scanning; the result does not depend on it.
struct RepairTuning {
    // Texts of at least this many bytes are scanned in two halves on two threads.
    std::size_t two_halves_from_bytes = std::size_t{1} << 20;
};
RepairResult repair_text(std::string bytes, const RepairOptions& options,
                         const RepairTuning& tuning);
Diagnosis diagnose_text(std::string_view bytes, const RepairOptions& options,
                        const RepairTuning& tuning);

}  // namespace adif::detail
