// The repair and the diagnosis: one scan of the file's bytes that follows the reading rules
// tag by tag, and decides where another program's text has to be read otherwise.
#include <unicode/utf8.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"
#include "adiflib/detail/repair_internal.h"
#include "adiflib/detail/scan.h"
#include "adiflib/detail/simd.h"

namespace adif {

namespace {

using detail::Block;
using detail::CodePage;
using detail::LegacyDecoder;
using detail::Restoration;
constexpr std::size_t npos = std::string_view::npos;

// Records listed by number in a summary.
constexpr std::size_t LISTED_RECORDS = 20;
// Bounds of a well-formed tag "<NAME:DIGITS:TYPE>".
constexpr std::size_t MAX_TAG_NAME = 64;
constexpr std::size_t MAX_TAG_DIGITS = 20;
constexpr std::size_t MAX_TAG_TYPE = 16;
// How far a piece of text around a byte beyond ASCII is looked for (before and after it).
constexpr std::size_t PIECE_REACH = 4096;
// Sample sizes: the pieces that are not UTF-8, and the reversed bytes of values that may
// have been decoded wrongly once.
constexpr std::size_t FOREIGN_SAMPLE_BYTES = 64 * 1024;
constexpr std::size_t REVERSED_SAMPLE_BYTES = 32 * 1024;

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_name_char(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && b != '<' && b != '>' && b != ':';
}

bool has_high(std::string_view s) noexcept {
    return !detail::is_ascii(s);
}

// Position of the first byte of 0x80 or above at or after `from`, or n.
std::size_t find_high(const char* b, std::size_t from, std::size_t n) noexcept {
    std::size_t i = from;
    for (; i + 16 <= n; i += 16)
        if (const std::uint32_t m = Block(b + i).high()) return i + detail::lowest_bit(m);
    for (; i < n; ++i)
        if (static_cast<unsigned char>(b[i]) >= 0x80) return i;
    return n;
}

// Calls f(piece) for each run of text between "<" and ">" delimiters that holds a byte of
// 0x80 or above, in order, until f returns false. Each piece reaches at most PIECE_REACH
// bytes to either side of its first such byte, so the walk stays linear.
template <class F>
void for_each_high_piece(std::string_view s, F&& f) {
    const char* b = s.data();
    const std::size_t n = s.size();
    std::size_t done = 0;
    for (;;) {
        const std::size_t h = find_high(b, done, n);
        if (h == n) return;
        std::size_t begin = h;
        while (begin > done && h - begin < PIECE_REACH && b[begin - 1] != '<' &&
               b[begin - 1] != '>')
            --begin;
        std::size_t end = h;
        while (end < n && end - h < PIECE_REACH && b[end] != '<' && b[end] != '>') ++end;
        if (!f(s.substr(begin, end - begin))) return;
        done = end;
    }
}

// Whether s[bad, size) is the beginning of a valid UTF-8 sequence that the text cuts short.
bool is_broken_tail(std::string_view s, std::size_t bad) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t rest = s.size() - bad;
    const std::uint8_t lead = p[bad];
    std::size_t need;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (rest >= 2 && !U8_IS_VALID_LEAD3_AND_T1(lead, p[bad + 1])) return false;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (rest >= 2 && !U8_IS_VALID_LEAD4_AND_T1(lead, p[bad + 1])) return false;
    } else {
        return false;
    }
    if (rest >= need) return false;
    for (std::size_t k = 1; k < rest; ++k)
        if (!U8_IS_TRAIL(p[bad + k])) return false;
    return true;
}

enum class Mode {
    utf8,   // valid UTF-8 throughout
    mixed,  // UTF-8 where valid, a single-byte code page for every other byte
    whole,  // a multi-byte code page for everything
};

// A length convention other than the code-point count: counted in bytes or characters, and
// with CRLF as one unit or a lone LF as two.
struct Alternative {
    bool bytes;
    enum Line { plain, crlf_as_one, lf_as_two } line;
};
constexpr Alternative ALTERNATIVES[] = {
    {true, Alternative::plain},      {true, Alternative::crlf_as_one},
    {true, Alternative::lf_as_two},  {false, Alternative::crlf_as_one},
    {false, Alternative::lf_as_two},
};

// Builds the output of one stretch of the input lazily: until the first replacement nothing
// is copied, and a text that needs none comes back as it was. Replacements come in the order
// of the input.
class Output {
public:
    // `growth`: how many bytes the output may take for each of the input, about.
    Output(std::string_view in, std::size_t begin, bool enabled, std::size_t growth)
        : in_(in), enabled_(enabled), begin_(begin), copied_(begin), growth_(growth) {}

    void replace(std::size_t from, std::size_t to, std::string_view text) {
        if (std::string* out = begin(from)) *out += text;
        end(to);
    }

    // Starts replacing the input from `from`: the replacement is appended to the string
    // returned (null when no output is built); end() says where the input resumes.
    std::string* begin(std::size_t from) {
        changed_ = true;
        if (!enabled_) return nullptr;
        if (!started_) {
            started_ = true;
            const std::size_t rest = in_.size() - begin_;
            out_.reserve(growth_ > 1 ? rest * growth_ : rest + rest / 8 + 64);
        }
        out_.append(in_.data() + copied_, from - copied_);
        return &out_;
    }
    void end(std::size_t to) noexcept {
        if (enabled_) copied_ = to;
    }

    bool changed() const noexcept { return changed_; }
    bool enabled() const noexcept { return enabled_; }

    // The output of the stretch up to `end`, its buffer handed over.
    std::string take(std::size_t end) {
        if (!started_) return std::string(in_.substr(begin_, end - begin_));
        out_.append(in_.data() + copied_, end - copied_);
        return std::move(out_);
    }

    // The output of the stretch up to `end`, appended to `result`.
    void append_to(std::string& result, std::size_t end) const {
        if (started_) {
            result += out_;
            result.append(in_.data() + copied_, end - copied_);
        } else {
            result.append(in_.data() + begin_, end - begin_);
        }
    }

private:
    std::string_view in_;
    bool enabled_;
    bool started_ = false;
    bool changed_ = false;
    std::size_t begin_;
    std::size_t copied_;
    std::size_t growth_;
    std::string out_;
};

struct Findings {
    RepairSummary summary;
    std::uint64_t records = 0;
    std::uint64_t merged_records = 0;
    std::uint64_t binary_names = 0;
    std::uint64_t ties = 0;
    bool any_qso_field = false;
    bool last_record_cut = false;
};

// One scan over the bytes, reading tags as the record source does.
// What a scan does where the code-point count and another convention both end a value in front
// of a tag: keep the code points; keep them and weigh the file's other lengths (the lengths
// only one convention reads well are counted); or take the other convention.
enum class Ties { keep, weigh, take_other };

class Scanner {
public:
    // `from`: where the scan starts, npos for the start of the text (its header included);
    // elsewhere it must be just after a record end.
    Scanner(std::string_view in, Mode mode, LegacyDecoder* decoder, Restoration restore,
            LegacyDecoder* restore_decoder, bool emit, Ties ties, std::size_t from)
        : in_(in),
          b_(in.data()),
          n_(in.size()),
          mode_(mode),
          decoder_(decoder),
          restore_(restore),
          restore_decoder_(restore_decoder),
          ties_policy_(ties),
          from_(from),
          out_(in, from == npos ? 0 : from, emit, mode == Mode::utf8 ? 1 : 2) {}

    // Scans from the start up to `until`, or to the end of the text (npos). Stopping early,
    // it says whether it stopped right after a record end at `until`, where a scan started
    // there takes over.
    bool run(std::size_t until = npos);
    Findings& findings() noexcept { return f_; }
    Output& output() noexcept { return out_; }
    std::uint64_t ties() const noexcept { return ties_; }
    std::uint64_t other_wins() const noexcept { return other_wins_; }
    std::uint64_t chars_wins() const noexcept { return chars_wins_; }

private:
    struct RecordState {
        bool has_fields = false;
        bool lengthed = false;  // holds a field whose tag has a length piece
        bool changed = false;
        std::size_t deferred = npos;  // start of a possible trailer, held back
    };

    // ---- Characters and lengths
    std::size_t char_len(std::size_t i) const noexcept;
    std::size_t chars_end(std::size_t p, std::uint64_t count, bool& reached_end) const noexcept;
    std::size_t extent(std::size_t p, std::uint64_t count, const Alternative& alt,
                       std::size_t limit, bool& reached_end) const noexcept;
    std::size_t count_chars(std::size_t from, std::size_t to) const noexcept;

    // ---- Tags
    bool tag_starts_at(std::size_t i) const noexcept;
    std::size_t first_tag_start(std::size_t from, std::size_t to) const noexcept;
    std::size_t skip_blanks(std::size_t i) const noexcept {
        while (i < n_ && is_blank(b_[i])) ++i;
        return i;
    }
    bool lands(std::size_t e, bool end_counts) const noexcept {
        const std::size_t i = skip_blanks(e);
        return i == n_ ? end_counts : tag_starts_at(i);
    }

    // ---- Steps of the scan
    // `colon1`, `colon2`: the tag's first two colons (positions in the tag text, the second
    // counted from just after the first, as detail::find_in_tag gives them), npos for none,
    // npos - 1 when not looked for yet.
    // `control`: whether the tag may hold a control byte (false only when it surely does not).
    void tag(std::size_t open, std::size_t close, std::size_t colon1, std::size_t colon2,
             bool control);
    void value(std::size_t open, std::size_t close, std::string_view tag, std::size_t colon1,
               std::size_t piece_end, std::uint64_t length, bool decoded_tag);
    void end_record();
    std::string_view decoded_value(std::string_view raw, bool by_bytes, std::string& buf,
                                   bool& changed);

    // ---- Output
    bool deferring() const noexcept { return rec_.deferred != npos; }
    void plain(std::size_t from, std::size_t to);
    void text_between(std::size_t from, std::size_t to) {
        if (!deferring() && from < to) plain(from, to);
    }
    void emit_trailer(std::size_t from, std::size_t to);
    void decode_plain(std::string& out, std::string_view bytes) {
        if (mode_ == Mode::whole)
            decoder_->append(out, bytes);
        else
            decoder_->append_mixed(out, bytes);
    }

    std::string_view in_;
    const char* b_;
    std::size_t n_;
    Mode mode_;
    LegacyDecoder* decoder_;
    Restoration restore_;
    LegacyDecoder* restore_decoder_;
    Ties ties_policy_;
    std::size_t from_;
    Output out_;
    // Lengths that only another convention reads well, lengths of values beyond ASCII or
    // over several lines that only the code-point count reads well, and ties.
    std::uint64_t other_wins_ = 0;
    std::uint64_t chars_wins_ = 0;
    std::uint64_t ties_ = 0;
    Findings f_;
    RecordState rec_;
    std::size_t pos_ = 0;
    std::string tag_buf_;
    std::string value_buf_;
};

std::size_t Scanner::char_len(std::size_t i) const noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(b_);
    const std::uint8_t c = p[i];
    if (c < 0x80) return 1;
    if (mode_ == Mode::whole) return decoder_->char_length(p + i, n_ - i);
    std::int32_t j = 0;
    UChar32 cp;
    const auto avail = static_cast<std::int32_t>(std::min<std::size_t>(n_ - i, 4));
    U8_NEXT(p + i, j, avail, cp);
    return cp < 0 ? 1 : static_cast<std::size_t>(j);
}

std::size_t Scanner::chars_end(std::size_t p, std::uint64_t count,
                               bool& reached_end) const noexcept {
    reached_end = false;
    if (mode_ == Mode::utf8) {
        bool ascii = false;
        const std::size_t e = p + detail::take_code_points(b_ + p, n_ - p, count, ascii);
        if (e == n_ && !ascii) reached_end = count_chars(p, n_) < count;
        return e;
    }
    std::size_t i = p;
    std::uint64_t left = count;
    while (left > 0 && i < n_) {
        if (left >= 8 && i + 8 <= n_ && (detail::load64(b_ + i) & detail::HIGH_BITS) == 0) {
            i += 8;
            left -= 8;
            continue;
        }
        i += char_len(i);
        --left;
    }
    reached_end = left > 0;
    return std::min(i, n_);
}

std::size_t Scanner::count_chars(std::size_t from, std::size_t to) const noexcept {
    if (mode_ == Mode::utf8) return code_point_count(in_.substr(from, to - from));
    std::size_t count = 0;
    for (std::size_t i = from; i < to; i += char_len(i)) ++count;
    return count;
}

std::size_t Scanner::extent(std::size_t p, std::uint64_t count, const Alternative& alt,
                            std::size_t limit, bool& reached_end) const noexcept {
    std::size_t i = p;
    std::uint64_t left = count;
    while (left > 0 && i < n_) {
        if (i > limit) return i;  // past where it could end in front of the tag
        const char c = b_[i];
        if (alt.line == Alternative::crlf_as_one && c == '\r' && i + 1 < n_ && b_[i + 1] == '\n') {
            i += 2;
            --left;
        } else if (alt.line == Alternative::lf_as_two && c == '\n' &&
                   (i == 0 || b_[i - 1] != '\r')) {
            i += 1;
            left -= left >= 2 ? 2 : 1;
        } else {
            i += alt.bytes ? 1 : char_len(i);
            --left;
        }
    }
    reached_end = left > 0;
    return std::min(i, n_);
}

bool Scanner::tag_starts_at(std::size_t i) const noexcept {
    if (i >= n_ || b_[i] != '<') return false;
    if (n_ - i >= 5 && b_[i + 4] == '>') {
        const std::string_view word(b_ + i + 1, 3);
        if (detail::ascii_iequal(word, "EOR") || detail::ascii_iequal(word, "EOH")) return true;
    }
    std::size_t j = i + 1;
    const std::size_t name_end = std::min(n_, j + MAX_TAG_NAME);
    while (j < name_end && is_name_char(b_[j])) ++j;
    if (j == i + 1 || j >= n_ || b_[j] != ':') return false;
    const std::size_t digits = ++j;
    const std::size_t digits_end = std::min(n_, j + MAX_TAG_DIGITS);
    while (j < digits_end && b_[j] >= '0' && b_[j] <= '9') ++j;
    if (j == digits || j >= n_) return false;
    if (b_[j] == '>') return true;
    if (b_[j] != ':') return false;
    const std::size_t type_end = std::min(n_, ++j + MAX_TAG_TYPE);
    while (j < type_end && is_name_char(b_[j])) ++j;
    return j < n_ && b_[j] == '>';
}

std::size_t Scanner::first_tag_start(std::size_t from, std::size_t to) const noexcept {
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t lt = detail::find_char(b_, i, to, '<');
        if (lt == npos) return npos;
        if (tag_starts_at(lt)) return lt;
        i = lt;
    }
    return npos;
}

void Scanner::plain(std::size_t from, std::size_t to) {
    if (mode_ == Mode::utf8) return;
    const std::string_view bytes = in_.substr(from, to - from);
    if (mode_ == Mode::mixed ? detail::first_ill_formed_utf8(bytes) == bytes.size()
                             : !has_high(bytes))
        return;
    if (std::string* out = out_.begin(from)) decode_plain(*out, bytes);
    out_.end(to);
}

// Emits a trailer record's text without its data specifiers (all of them without a length).
void Scanner::emit_trailer(std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to) {
        const std::size_t open = detail::find_char(b_, i, to, '<');
        const std::size_t close = open == npos ? npos : detail::find_char(b_, open + 1, to, '>');
        if (close == npos) {
            plain(i, to);
            return;
        }
        plain(i, open);
        std::string_view t(b_ + open + 1, close - open - 1);
        std::string decoded;
        if (mode_ != Mode::utf8 && has_high(t)) {
            decode_plain(decoded, t);
            t = decoded;
        }
        const std::string_view trimmed = detail::trim_fast(t);
        const bool data = t.find(':') == npos && !trimmed.empty() &&
                          !detail::ascii_iequal(trimmed, "EOR") &&
                          !detail::ascii_iequal(trimmed, "EOH");
        if (data)
            out_.replace(open, close + 1, {});
        else
            plain(open, close + 1);
        i = close + 1;
    }
}

void Scanner::end_record() {
    if (rec_.has_fields) {
        if (!rec_.lengthed) {
            ++f_.summary.trailers_skipped;
        } else {
            ++f_.records;
            if (rec_.changed) {
                ++f_.summary.records_changed;
                if (f_.summary.changed_records.size() < LISTED_RECORDS)
                    f_.summary.changed_records.push_back(f_.records);
            }
        }
    }
    rec_ = RecordState{};
}

bool Scanner::run(std::size_t until) {
    if (from_ == npos) {
        const std::string_view text = strip_bom(in_);
        const std::size_t start = n_ - text.size();
        const std::size_t body = start + detail::header_length(text);
        if (start < body) plain(start, body);
        pos_ = body;
    } else {
        pos_ = from_;
    }
    const std::size_t stop = std::min(until, n_);
    while (pos_ < stop) {
        const std::size_t open = detail::find_char(b_, pos_, n_, '<');
        if (open == npos) break;
        // The tag's end and first two colons, from one block when the tag fits in it.
        std::size_t close = npos;
        std::size_t colon1 = npos;
        std::size_t colon2 = npos;
        bool control = true;  // the tag may hold a control byte
        if (n_ - (open + 1) >= 16) {
            const Block block(b_ + open + 1);
            if (const std::uint32_t gt = block.eq('>')) {
                const unsigned k = detail::lowest_bit(gt);
                close = open + 1 + k;
                std::uint32_t colons = block.eq(':') & ((1u << k) - 1);
                if (colons) {
                    colon1 = detail::lowest_bit(colons);
                    colons &= colons - 1;
                    if (colons) colon2 = detail::lowest_bit(colons) - colon1 - 1;
                }
                control = (block.control() & ((1u << k) - 1)) != 0;
            }
        }
        if (close == npos) {
            close = detail::find_char(b_, open + 1, n_, '>');
            colon1 = colon2 = npos - 1;  // not looked for yet
        }
        if (close == npos) {
            // The reading ends at an unclosed tag.
            if (rec_.has_fields) f_.last_record_cut = true;
            break;
        }
        text_between(pos_, open);
        pos_ = close + 1;
        tag(open, close, colon1, colon2, control);
    }
    if (until < n_) return pos_ == until && !rec_.has_fields && !deferring();
    text_between(pos_, n_);
    if (deferring()) emit_trailer(rec_.deferred, n_);
    end_record();
    return true;
}

void Scanner::tag(std::size_t open, std::size_t close, std::size_t colon1, std::size_t colon2,
                  bool control) {
    std::string_view t(b_ + open + 1, close - open - 1);
    bool decoded_tag = false;
    if (mode_ != Mode::utf8 && has_high(t)) {
        // Read the tag as the decoded text will show it.
        tag_buf_.clear();
        decode_plain(tag_buf_, t);
        t = tag_buf_;
        decoded_tag = true;
        colon1 = colon2 = npos - 1;
    }
    if (colon1 == npos - 1) {
        colon1 = detail::find_in_tag(t, ':');
        colon2 = colon1 == npos ? npos : detail::find_in_tag(t.substr(colon1 + 1), ':');
    }
    auto keep_tag = [&] {
        if (decoded_tag && !deferring()) {
            if (std::string* out = out_.begin(open)) {
                *out += '<';
                *out += tag_buf_;
                *out += '>';
            }
            out_.end(close + 1);
        }
    };
    const std::size_t piece_end = colon1 == npos   ? npos
                                  : colon2 == npos ? t.size()
                                                   : colon1 + 1 + colon2;
    if (colon1 == npos) {
        const std::string_view trimmed = detail::trim_fast(t);
        if (trimmed.size() == 3 && detail::ascii_iequal(trimmed, "EOR")) {
            if (deferring()) emit_trailer(rec_.deferred, open);
            rec_.deferred = npos;
            keep_tag();
            end_record();
            return;
        }
        if (trimmed.size() == 3 && detail::ascii_iequal(trimmed, "EOH")) {
            keep_tag();
            return;
        }
    }
    const std::string_view name =
        detail::trim_fast(t.substr(0, colon1 == npos ? t.size() : colon1));
    if (name.empty()) {
        keep_tag();
        return;
    }
    std::uint64_t length = 0;
    if (colon1 != npos) {
        const detail::Length len =
            detail::parse_length(t.substr(colon1 + 1, piece_end - colon1 - 1));
        if (len.is_integer) {
            if (len.negative && len.value != 0) {
                keep_tag();  // a negative length: the tag is ignored
                return;
            }
            length = len.negative ? 0 : len.value;
        }
    }

    // A data specifier.
    if (control || decoded_tag) {
        for (char c : name) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                ++f_.binary_names;
                break;
            }
        }
    }
    if (!f_.any_qso_field &&
        (detail::ascii_iequal(name, "CALL") || detail::ascii_iequal(name, "QSO_DATE")))
        f_.any_qso_field = true;
    rec_.has_fields = true;
    if (colon1 == npos) {
        // No length: the field is empty. A record of such fields alone is a trailer.
        if (!rec_.lengthed && !deferring()) rec_.deferred = open;
        keep_tag();
        return;
    }
    if (deferring()) {
        plain(rec_.deferred, open);
        rec_.deferred = npos;
    }
    rec_.lengthed = true;
    value(open, close, t, colon1, piece_end, length, decoded_tag);
}

void Scanner::value(std::size_t open, std::size_t close, std::string_view tag, std::size_t colon1,
                    std::size_t piece_end, std::uint64_t length, bool decoded_tag) {
    const std::size_t p = close + 1;
    bool reached_end = false;
    std::size_t e = chars_end(p, length, reached_end);
    const Alternative* used = nullptr;

    // Only a value holding "<" or a line break can have been read by another convention.
    std::size_t first_lt = npos;
    bool line_break = false;
    for (std::size_t i = p; i < e; i += 16) {
        std::uint32_t lt, lines;
        if (n_ - i >= 16) {
            const Block block(b_ + i);
            const std::uint32_t inside = e - i >= 16 ? 0xFFFFu : (1u << (e - i)) - 1;
            lt = block.eq('<') & inside;
            lines = (block.eq('\n') | block.eq('\r')) & inside;
        } else {
            lt = lines = 0;
            for (std::size_t k = i; k < e; ++k) {
                lt |= static_cast<std::uint32_t>(b_[k] == '<') << (k - i);
                lines |= static_cast<std::uint32_t>(b_[k] == '\n' || b_[k] == '\r') << (k - i);
            }
        }
        if (lt && first_lt == npos) first_lt = i + detail::lowest_bit(lt);
        if (lines) line_break = true;
        if (first_lt != npos && line_break) break;
    }
    if (first_lt != npos || line_break) {
        const std::size_t t = first_lt == npos ? npos : first_tag_start(first_lt, e);
        if ((t != npos || line_break) && !reached_end) {
            // Where the code-point count swallows a tag, or cuts a multi-line value short of
            // one, the first other convention that ends the value right in front of that tag.
            const Alternative* found = nullptr;
            std::size_t found_end = e;
            const std::size_t limit = t != npos ? t : e + (e - p) + 8;
            for (const Alternative& alt : ALTERNATIVES) {
                bool alt_end = false;
                const std::size_t ea = extent(p, length, alt, limit, alt_end);
                if (alt_end || ea == e) continue;
                if (t != npos) {
                    if (ea > t || skip_blanks(ea) != t) continue;
                } else if (ea < e || first_tag_start(e, ea) != npos || !lands(ea, false)) {
                    continue;
                }
                found = &alt;
                found_end = ea;
                break;
            }
            const bool chars_land = lands(e, true);
            if (found && !chars_land) {
                ++other_wins_;
            } else if (found && t != npos) {
                // Both end in front of a tag: the value may hold tag text on purpose.
                ++ties_;
                if (ties_policy_ != Ties::take_other) found = nullptr;
            } else {
                if (chars_land) ++chars_wins_;
                found = nullptr;
            }
            if (found) {
                e = found_end;
                used = found;
            }
        } else if (ties_policy_ == Ties::weigh && t == npos && !reached_end && lands(e, true)) {
            ++chars_wins_;
        }
        if (first_lt < e) {
            const std::size_t window = std::min(e + 4, n_) - p;
            f_.merged_records += count_eor_fast(in_.substr(p, window));
        }
    } else if (ties_policy_ == Ties::weigh && !reached_end && e - p > length && lands(e, true) &&
               !lands(p + length, false)) {
        // A value beyond ASCII whose count only the code points explain.
        ++chars_wins_;
    }
    if (reached_end) f_.last_record_cut = true;

    const std::string_view raw = in_.substr(p, e - p);
    bool text_changed = false;
    const std::string_view text =
        mode_ == Mode::utf8 && !restore_
            ? raw
            : decoded_value(raw, used && used->bytes, value_buf_, text_changed);
    if (used) {
        // The kind, by what tells the conventions apart in this value.
        const std::string bytes = mode_ == Mode::whole ? "codepage_bytes" : "utf8_bytes";
        std::string kind;
        if (used->bytes && count_chars(p, e) != e - p) kind = bytes;
        if (used->line == Alternative::crlf_as_one && raw.find("\r\n") != npos)
            kind += kind.empty() ? "crlf_as_one" : "+crlf_as_one";
        if (used->line == Alternative::lf_as_two && raw.find('\n') != npos)
            kind += kind.empty() ? "lf_as_two" : "+lf_as_two";
        if (kind.empty()) kind = bytes;
        auto it = std::find_if(f_.summary.lengths.begin(), f_.summary.lengths.end(),
                               [&](const auto& entry) { return entry.first == kind; });
        if (it == f_.summary.lengths.end())
            f_.summary.lengths.emplace_back(std::move(kind), 1);
        else
            ++it->second;
    }
    if (used || text_changed) rec_.changed = true;

    // The tag: its length rewritten when the value the reading takes has another count of
    // code points (not when the value runs to the end of the text, which reads the same).
    const std::uint64_t written = (used || text_changed) ? code_point_count(text) : length;
    if ((!reached_end && written != length) || decoded_tag) {
        if (std::string* out = out_.begin(open)) {
            *out += '<';
            *out += tag.substr(0, colon1 + 1);
            if (!reached_end && written != length)
                detail::append_decimal(*out, written);
            else
                *out += tag.substr(colon1 + 1, piece_end - colon1 - 1);
            *out += tag.substr(piece_end);
            *out += '>';
        }
        out_.end(close + 1);
    }
    if (text_changed) out_.replace(p, e, text);
    pos_ = e;
}

// The value's text as its producer meant it; `changed` when that is not its bytes as they
// stand. `by_bytes`: the length counted bytes, so its producer wrote UTF-8.
std::string_view Scanner::decoded_value(std::string_view raw, bool by_bytes, std::string& buf,
                                        bool& changed) {
    changed = false;
    if (raw.empty()) return raw;
    if (mode_ == Mode::whole) {
        if (!has_high(raw)) return raw;
        // Whole characters only: a length in bytes may end inside one.
        std::size_t whole = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
        while (whole < raw.size()) {
            const std::size_t len = decoder_->char_length(p + whole, raw.size() - whole);
            if (whole + len > raw.size()) break;
            if (whole + 1 == raw.size() && decoder_->starts_longer(p[whole])) break;
            whole += len;
        }
        buf.clear();
        if (out_.enabled()) decoder_->append(buf, raw.substr(0, whole));  // else only counted
        ++f_.summary.values_decoded;
        if (whole < raw.size()) ++f_.summary.values_cut;
        changed = true;
        return buf;
    }
    const std::size_t bad = mode_ == Mode::utf8 ? raw.size() : detail::first_ill_formed_utf8(raw);
    if (bad == raw.size()) {
        if (!restore_ || !has_high(raw)) return raw;
        const std::optional<std::string> reversed = detail::reverse_latin1(raw);
        if (!reversed || !detail::restores_cleanly(restore_, restore_decoder_, *reversed, buf))
            return raw;
        ++f_.summary.values_restored;
        changed = true;
        return buf;
    }
    // A UTF-8 value its producer cut inside a character: only the broken tail goes.
    std::size_t end = raw.size();
    while (end > 0 && is_blank(raw[end - 1])) --end;
    if (bad < end && is_broken_tail(raw.substr(0, end), bad) &&
        (by_bytes || has_high(raw.substr(0, bad)))) {
        buf.assign(raw.substr(0, bad));
        buf += raw.substr(end);
        ++f_.summary.values_cut;
        changed = true;
        return buf;
    }
    buf.clear();
    if (out_.enabled()) decoder_->append_mixed(buf, raw);  // else only counted
    ++f_.summary.values_decoded;
    changed = true;
    return buf;
}

// ---- The analysis both entries share ------------------------------------------------------

struct Analysis {
    Findings findings;
    std::string text;
};

const CodePage* given_code_page(const RepairOptions& options) {
    if (options.encoding.empty()) return nullptr;
    const CodePage* cp = detail::find_code_page(options.encoding);
    if (!cp) throw ConversionError("Codifica non valida: " + options.encoding);
    return cp;
}

// Just after the first record end ("<EOR>", either case) at or past the middle of the body,
// or npos when there is none or nothing follows it.
std::size_t split_point(std::string_view in) {
    const std::string_view text = strip_bom(in);
    const std::size_t body = in.size() - text.size() + detail::header_length(text);
    for (std::size_t i = body + (in.size() - body) / 2; i + 5 <= in.size(); ++i) {
        i = detail::find_char(in.data(), i, in.size(), '<');
        if (i == npos || in.size() - i < 5) return npos;
        if (detail::ascii_iequal(in.substr(i + 1, 3), "EOR") && in[i + 4] == '>')
            return i + 5 < in.size() ? i + 5 : npos;
    }
    return npos;
}

void merge(Findings& into, const Findings& later) {
    RepairSummary& s = into.summary;
    const RepairSummary& t = later.summary;
    s.values_decoded += t.values_decoded;
    s.values_cut += t.values_cut;
    for (const auto& later_kind : t.lengths) {
        auto it = std::find_if(s.lengths.begin(), s.lengths.end(),
                               [&](const auto& entry) { return entry.first == later_kind.first; });
        if (it == s.lengths.end())
            s.lengths.push_back(later_kind);
        else
            it->second += later_kind.second;
    }
    s.values_restored += t.values_restored;
    s.trailers_skipped += t.trailers_skipped;
    for (std::uint64_t number : t.changed_records)
        if (s.changed_records.size() < LISTED_RECORDS)
            s.changed_records.push_back(into.records + number);
    s.records_changed += t.records_changed;
    into.records += later.records;
    into.merged_records += later.merged_records;
    into.binary_names += later.binary_names;
    into.ties += later.ties;
    into.any_qso_field = into.any_qso_field || later.any_qso_field;
    into.last_record_cut = into.last_record_cut || later.last_record_cut;
}

struct Setting {
    Mode mode = Mode::utf8;
    const CodePage* cp = nullptr;
    Restoration restore;
};

struct Scan {
    Findings findings;
    bool unchanged = true;         // the text needs no change
    std::string text;              // the repaired text, when it does and was asked for
    std::uint64_t other_wins = 0;  // lengths that only another convention reads well
    std::uint64_t chars_wins = 0;  // lengths that only the code points read well (Ties::weigh)
};

// One scan of the whole text, in two halves on two threads when the text is large and the
// first half ends exactly where the second began; else in one pass. Both give the same.
Scan scan(std::string_view in, const Setting& set, bool emit, Ties ties,
          const detail::RepairTuning& tuning) {
    auto decoder = [&] { return set.cp ? std::make_unique<LegacyDecoder>(*set.cp) : nullptr; };
    auto restore_decoder = [&] {
        return set.restore.cp ? std::make_unique<LegacyDecoder>(*set.restore.cp) : nullptr;
    };
    Scan result;
    const std::size_t split = in.size() >= tuning.two_halves_from_bytes ? split_point(in) : npos;
    if (split != npos) {
        auto first_dec = decoder(), second_dec = decoder();
        auto first_res = restore_decoder(), second_res = restore_decoder();
        Scanner first(in, set.mode, first_dec.get(), set.restore, first_res.get(), emit, ties,
                      npos);
        Scanner second(in, set.mode, second_dec.get(), set.restore, second_res.get(), emit, ties,
                       split);
        std::exception_ptr failure;
        std::thread other;
        try {
            other = std::thread([&] {
                try {
                    second.run();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: one pass does.
        }
        bool joined = false;
        if (other.joinable()) {
            try {
                joined = first.run(split);
            } catch (...) {
                other.join();
                throw;
            }
            other.join();
            if (failure) std::rethrow_exception(failure);
        }
        if (joined) {
            result.findings = std::move(first.findings());
            result.findings.ties = first.ties();
            second.findings().ties = second.ties();
            merge(result.findings, second.findings());
            result.other_wins = first.other_wins() + second.other_wins();
            result.chars_wins = first.chars_wins() + second.chars_wins();
            result.unchanged = !first.output().changed() && !second.output().changed();
            if (emit && !result.unchanged) {
                result.text = first.output().take(split);
                second.output().append_to(result.text, in.size());
            }
            return result;
        }
    }
    auto dec = decoder();
    auto res = restore_decoder();
    Scanner whole(in, set.mode, dec.get(), set.restore, res.get(), emit, ties, npos);
    whole.run();
    result.findings = std::move(whole.findings());
    result.findings.ties = whole.ties();
    result.other_wins = whole.other_wins();
    result.chars_wins = whole.chars_wins();
    result.unchanged = !whole.output().changed();
    if (emit && !result.unchanged) result.text = whole.output().take(in.size());
    return result;
}

Analysis analyse(std::string_view in, const RepairOptions& options, bool emit,
                 std::string* original, const detail::RepairTuning& tuning) {
    const CodePage* given = given_code_page(options);
    const bool valid = detail::first_ill_formed_utf8(in) == in.size();

    // A look at the pieces of text beyond ASCII: those that are not UTF-8, for the choice of
    // a code page, and those that may have been decoded wrongly once, reversed.
    std::vector<std::string_view> foreign;
    std::vector<std::string> reversed;
    std::size_t foreign_bytes = 0;
    std::size_t reversed_bytes = 0;
    bool reversed_all = true;
    // Evidence of text decoded wrongly once: the pieces that may have been, and those of them
    // that read badly as they stand (Íèêîëàé, JÃ¶rg); a lone "é" proves nothing.
    std::size_t candidates = 0;
    std::size_t misread = 0;
    for_each_high_piece(in, [&](std::string_view piece) {
        if (!valid && detail::first_ill_formed_utf8(piece) != piece.size()) {
            if (foreign_bytes < FOREIGN_SAMPLE_BYTES) {
                foreign.push_back(piece);
                foreign_bytes += piece.size();
            }
        } else if (reversed_bytes < REVERSED_SAMPLE_BYTES) {
            if (std::optional<std::string> r = detail::reverse_latin1(piece)) {
                reversed_bytes += r->size();
                reversed.push_back(std::move(*r));
                ++candidates;
                misread += !detail::text_shape(piece).plausible;
            }
        } else {
            reversed_all = false;
        }
        return !(reversed_bytes >= REVERSED_SAMPLE_BYTES &&
                 (valid || foreign_bytes >= FOREIGN_SAMPLE_BYTES));
    });
    if (reversed_bytes >= REVERSED_SAMPLE_BYTES) reversed_all = false;
    auto evident = [&] { return misread > 0 && 2 * misread >= candidates; };

    Setting set;
    if (evident()) set.restore = detail::choose_restoration(reversed, given);
    if (set.restore && !reversed_all) {
        // The sample agreed; every other value of the file must too.
        std::unique_ptr<LegacyDecoder> check;
        if (set.restore.cp) check = std::make_unique<LegacyDecoder>(*set.restore.cp);
        std::string scratch;
        candidates = misread = 0;
        for_each_high_piece(in, [&](std::string_view piece) {
            if (!valid && detail::first_ill_formed_utf8(piece) != piece.size()) return true;
            const std::optional<std::string> r = detail::reverse_latin1(piece);
            if (!r) return true;
            if (!detail::restores_cleanly(set.restore, check.get(), *r, scratch)) {
                set.restore = Restoration{};
                return false;
            }
            ++candidates;
            misread += !detail::text_shape(piece).plausible;
            return true;
        });
        if (!evident()) set.restore = Restoration{};
    }
    if (!valid) {
        set.cp = given ? given : &detail::choose_code_page(foreign);
        set.mode = set.cp->multibyte ? Mode::whole : Mode::mixed;
    }

    Scan result = scan(in, set, emit, Ties::keep, tuning);
    if (result.findings.ties > 0) {
        // Ties are rare: only then are the file's other lengths weighed, and where another
        // convention reads more of them, the ties are read that way too.
        const Scan weighed = scan(in, set, false, Ties::weigh, tuning);
        if (weighed.other_wins > weighed.chars_wins)
            result = scan(in, set, emit, Ties::take_other, tuning);
    }
    Analysis a;
    a.findings = std::move(result.findings);
    if (emit) a.text = result.unchanged ? std::move(*original) : std::move(result.text);
    RepairSummary& s = a.findings.summary;
    if (set.cp) {
        s.encoding = std::string(set.cp->name);
        s.encoding_given = given != nullptr;
    }
    if (s.values_restored > 0)
        s.restored_from =
            set.restore.utf8 ? std::string("utf-8") : std::string(set.restore.cp->name);
    return a;
}

std::string count_phrase(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string out;
    detail::append_decimal(out, n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

}  // namespace

bool RepairSummary::changed() const noexcept {
    return values_decoded > 0 || values_cut > 0 || !lengths.empty() || values_restored > 0 ||
           trailers_skipped > 0;
}

bool Diagnosis::found() const noexcept {
    return repair.changed() || merged_records > 0 || binary_names > 0 || no_qso || last_record_cut;
}

Diagnosis Diagnosis::mendable() const {
    Diagnosis d;
    d.repair = repair;
    return d;
}

Diagnosis Diagnosis::unmendable() const {
    Diagnosis d = *this;
    d.repair = {};
    return d;
}

std::string_view length_kind_label(std::string_view kind) noexcept {
    if (kind == "utf8_bytes") return "in byte";
    if (kind == "codepage_bytes") return "in byte della codifica";
    if (kind == "crlf_as_one") return "con CRLF contato come 1";
    if (kind == "lf_as_two") return "con LF contato come 2";
    if (kind == "utf8_bytes+crlf_as_one") return "in byte, con CRLF contato come 1";
    if (kind == "utf8_bytes+lf_as_two") return "in byte, con LF contato come 2";
    if (kind == "codepage_bytes+crlf_as_one")
        return "in byte della codifica, con CRLF contato come 1";
    if (kind == "codepage_bytes+lf_as_two") return "in byte della codifica, con LF contato come 2";
    return "in un'altra convenzione";
}

namespace {

Diagnosis diagnosis_of(Findings& f) {
    Diagnosis d;
    d.repair = std::move(f.summary);
    d.records = f.records;
    d.merged_records = f.merged_records;
    d.binary_names = f.binary_names;
    d.no_qso = !f.any_qso_field;
    d.last_record_cut = f.last_record_cut;
    d.ambiguous_lengths = f.ties;
    return d;
}

}  // namespace

RepairResult detail::repair_text(std::string bytes, const RepairOptions& options,
                                 const RepairTuning& tuning) {
    Analysis a = analyse(bytes, options, true, &bytes, tuning);
    RepairResult r;
    r.text = std::move(a.text);
    r.diagnosis = diagnosis_of(a.findings);
    r.summary = r.diagnosis.repair;
    return r;
}

Diagnosis detail::diagnose_text(std::string_view bytes, const RepairOptions& options,
                                const RepairTuning& tuning) {
    Analysis a = analyse(bytes, options, false, nullptr, tuning);
    return diagnosis_of(a.findings);
}

RepairResult repair_text(std::string bytes, const RepairOptions& options) {
    return detail::repair_text(std::move(bytes), options, detail::RepairTuning{});
}

Diagnosis diagnose_text(std::string_view bytes, const RepairOptions& options) {
    return detail::diagnose_text(bytes, options, detail::RepairTuning{});
}

std::vector<std::string> diagnosis_findings(const Diagnosis& d) {
    std::vector<std::string> out;
    const RepairSummary& s = d.repair;
    if (s.values_decoded > 0)
        out.push_back("Testo non UTF-8 (" + s.encoding + ") in " +
                      count_phrase(s.values_decoded, "valore", "valori"));
    if (s.values_cut > 0)
        out.push_back(count_phrase(s.values_cut, "valore troncato", "valori troncati") +
                      " dentro un carattere UTF-8");
    for (const auto& [kind, count] : s.lengths)
        out.push_back(count_phrase(count, "lunghezza", "lunghezze") + ' ' +
                      std::string(length_kind_label(kind)));
    if (s.values_restored > 0)
        out.push_back(count_phrase(s.values_restored, "valore già decodificato male",
                                   "valori già decodificati male") +
                      " (" + s.restored_from + " letto come Latin-1)");
    if (s.trailers_skipped > 0)
        out.push_back(count_phrase(s.trailers_skipped, "record di chiusura senza dati",
                                   "record di chiusura senza dati"));
    if (d.merged_records > 0)
        out.push_back(count_phrase(d.merged_records, "QSO unito", "QSO uniti") +
                      " ad altri da una lunghezza che ingloba <EOR>");
    if (d.binary_names > 0)
        out.push_back(count_phrase(d.binary_names, "nome di campo", "nomi di campo") +
                      " con caratteri di controllo (dati binari)");
    if (d.no_qso) out.emplace_back("Nessun QSO nel file");
    if (d.last_record_cut) out.emplace_back("Ultimo record troncato dalla fine del file");
    return out;
}

std::string diagnosis_notice(const Diagnosis& d) {
    std::string out;
    for (const std::string& f : diagnosis_findings(d)) {
        if (!out.empty()) out += "; ";
        out += f;
    }
    return out;
}

std::string repair_effect(const RepairSummary& s) {
    std::vector<std::string> parts;
    if (s.values_decoded > 0)
        parts.push_back("decodifica " + count_phrase(s.values_decoded, "valore", "valori") +
                        " da " + s.encoding);
    if (s.values_cut > 0)
        parts.push_back("toglie la coda spezzata di " +
                        count_phrase(s.values_cut, "valore", "valori"));
    std::uint64_t lengths = 0;
    for (const auto& entry : s.lengths) lengths += entry.second;
    if (lengths > 0) parts.push_back("rilegge " + count_phrase(lengths, "lunghezza", "lunghezze"));
    if (s.values_restored > 0)
        parts.push_back("ripristina " + count_phrase(s.values_restored, "valore", "valori") +
                        " scritti in " + s.restored_from);
    if (s.trailers_skipped > 0)
        parts.push_back("esclude " + count_phrase(s.trailers_skipped, "record di chiusura",
                                                  "record di chiusura"));
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

}  // namespace adif
