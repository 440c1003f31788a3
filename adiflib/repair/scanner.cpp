// The repair's scan: one pass over a file's bytes, tag by tag, that reads each value as its
// producer meant it.
#include "adiflib/repair/scanner.h"

#include <algorithm>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/simd.h"
#include "adiflib/repair/diagnosis.h"

namespace adif::detail {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Null without a code page, which is what restores_cleanly receives when the restoration is UTF-8.
std::unique_ptr<LegacyDecoder> decoder_for(const CodePage* cp) {
    return cp ? std::make_unique<LegacyDecoder>(*cp) : nullptr;
}

// Names are read here only when the tag cursor could not rule a control byte out, which for a
// tag longer than a block is every time: a block at a time keeps that cheap.
bool has_control(std::string_view name) noexcept {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (Block(p + i).control() != 0) return true;
    for (; i < n; ++i) {
        const auto u = static_cast<unsigned char>(p[i]);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

}  // namespace

// Names come back in upper case, in the order parse_userdefs gives them, and the list is empty for
// a file without a header.
std::vector<std::string> declared_user_fields(std::string_view in) {
    const std::string_view text = strip_bom(in);
    const std::string_view header = text.substr(0, header_length(text));
    std::vector<std::string> names;
    if (header.empty()) return names;
    for (const UserDefinedField& f : parse_userdefs(header)) {
        std::string upper;
        append_upper(upper, f.name);
        names.push_back(std::move(upper));
    }
    return names;
}

// `from` is npos to start at the top of the file, header included, or else the position where
// reading starts. Members are initialised in the order of their declaration, so decoder_ has to be
// declared before reading_, which takes its raw pointer.
RepairScanner::RepairScanner(std::string_view in, const ReadingPlan& plan, bool emit,
                             TiePolicy ties, std::size_t from, StopCheck stop)
    : in_(in),
      decoder_(decoder_for(plan.cp)),
      restore_decoder_(decoder_for(plan.restore.cp)),
      reading_(plan.mode, decoder_.get()),
      lengths_(in, reading_, plan.user_fields, plan.short_cuts),
      restore_(plan.restore),
      ties_(ties),
      from_(from),
      out_(in, from == npos ? 0 : from, emit, plan.mode != TextMode::utf8),
      stop_(stop),
      cursor_(in, 0) {
    // Holds until on_tag meets the first CALL or QSO_DATE.
    d_.no_qso = true;
}

// Output takes its replacements in input order, so each path settles text held as a possible
// trailer before it writes the tag itself.
void RepairScanner::on_tag(const Tag& tag) {
    std::string_view inside = cursor_.inside(tag);
    std::size_t colon1 = tag.colon1;
    std::size_t colon2 = tag.colon2;
    bool decoded_tag = false;
    if (reading_.mode() != TextMode::utf8 && !is_ascii(inside)) {
        // Read the tag as the decoded text will show it.
        tag_buf_.clear();
        // Decoding can change the number of bytes, so the cursor's colon positions no longer fit
        // and are searched again. In NAME:5:S the first colon is at 4 and the second is found at 1
        // after it, giving 4 + 1 + 1 = 6. `inside` then points into tag_buf_, which must stay
        // untouched until the tag is done.
        reading_.append(tag_buf_, inside);
        inside = tag_buf_;
        decoded_tag = true;
        colon1 = find_in_tag(inside, ':');
        colon2 = npos;
        if (colon1 != npos)
            if (const std::size_t c2 = find_in_tag(inside.substr(colon1 + 1), ':'); c2 != npos)
                colon2 = colon1 + 1 + c2;
    }
    // A decoded tag is written decoded, unless it is held back with a possible trailer.
    auto keep_tag = [&] {
        // While a trailer is held, the text before this tag is not settled yet; writing the tag
        // now would copy that text to the output and make it impossible to drop.
        if (decoded_tag && !rec_.trailer.holding()) {
            if (std::string* out = out_.begin(tag.open)) {
                *out += '<';
                *out += tag_buf_;
                *out += '>';
            }
            out_.end(tag.close + 1);
        }
    };
    const TagMeaning m = read_tag(inside, colon1, colon2);
    switch (m.kind) {
        case TagKind::record_end:
            // The held text lies before this tag, so it is dropped before keep_tag writes.
            if (const std::size_t held = rec_.trailer.release(); held != npos)
                drop_trailer(held, tag.open);
            keep_tag();
            end_record(tag.close + 1);
            return;
        case TagKind::header_end:
        case TagKind::ignored:
            keep_tag();
            return;
        case TagKind::field:
            break;
    }

    if ((tag.noted || decoded_tag) && has_control(m.name)) ++d_.binary_names;
    if (ascii_iequal(m.name, "CALL") || ascii_iequal(m.name, "QSO_DATE")) {
        d_.no_qso = false;
        // no_qso speaks for the whole file, rec_.qso for this record only; run() uses the latter
        // to tell a last QSO that lacks its end.
        rec_.qso = true;
    }
    rec_.has_fields = true;
    // The trailer is told first, because keep_tag writes nothing while it is holding.
    if (!m.has_length) {
        // No length: the field is empty. A record of such fields alone is a trailer.
        rec_.trailer.lengthless_field(tag.open);
        keep_tag();
        return;
    }
    // A field with a length shows that the held text belongs to a real record, so it goes out as
    // plain text up to this tag, ahead of anything on_value writes.
    if (const std::size_t held = rec_.trailer.lengthed_field(); held != npos) plain(held, tag.open);
    // The length ends at the second colon, or at the end of the tag when there is no type after
    // it.
    const std::size_t piece_end = colon2 == npos ? inside.size() : colon2;
    on_value(tag, inside, colon1, piece_end, m.length, decoded_tag);
}

// Settles where the value ends, then what its text is, and only then the tag, since the length
// written depends on the text.
void RepairScanner::on_value(const Tag& tag, std::string_view inside, std::size_t colon1,
                             std::size_t piece_end, std::uint64_t length, bool decoded_tag) {
    const std::size_t p = tag.close + 1;
    const ValueLength v = lengths_.read(p, length, ties_, votes_);
    const std::size_t e = v.end;
    d_.merged_records += lengths_.swallowed_record_ends(p, v);
    if (v.reached_end) d_.last_record_cut = true;

    const std::string_view raw = in_.substr(p, e - p);
    bool text_changed = false;
    // v.ascii is relied on only when the value ends at chars_end; otherwise the bytes are looked
    // at again. In the other modes value_text decides for itself.
    const bool ascii =
        reading_.mode() == TextMode::utf8 && ((v.ascii && e == v.chars_end) || is_ascii(raw));
    const std::string_view text =
        ascii ? raw : value_text(raw, v.used && v.used->bytes, text_changed);
    if (v.used) {
        count_lengths(d_.repair.lengths, lengths_.kind_of(*v.used, p, e));
        // Counted in characters the value would run past its chosen end, over the tags that
        // follow. Those are noted as lost: an EOR or EOH as a QSO, another name as a field.
        if (v.chars_end > e) {
            lengths_.for_each_swallowed_tag(v, [this](std::string_view name) {
                if (ascii_iequal(name, "EOR") || ascii_iequal(name, "EOH"))
                    ++d_.repair.lost_qsos;
                else
                    count_lost_field(d_.repair, name);
            });
        }
    }
    if (v.used || text_changed) rec_.changed = true;

    // The tag: its length rewritten when the value the reading takes has another count of
    // code points (not when the value runs to the end of the text, which reads the same).
    const std::uint64_t written = (v.used || text_changed) ? code_point_count(text) : length;
    const bool new_length = !v.reached_end && written != length;
    if (new_length || decoded_tag) {
        if (std::string* out = out_.begin(tag.open)) {
            *out += '<';
            *out += inside.substr(0, colon1 + 1);
            if (new_length)
                append_decimal(*out, written);
            else
                *out += inside.substr(colon1 + 1, piece_end - colon1 - 1);
            *out += inside.substr(piece_end);
            *out += '>';
        }
        out_.end(tag.close + 1);
    }
    // Comes after the tag's replacement to keep input order. `text` may point into value_buf_, so
    // it is copied out before the next value reuses the buffer.
    if (text_changed) out_.replace(p, e, text);
    // Reading resumes behind the value, so a "<" inside it is not taken for a tag.
    cursor_.move_to(e);
}

// Reads up to `until`, or to the end of the text when `until` is n or more, which also closes the
// last record. When stopped earlier, the result is true only if the scan landed exactly on `until`
// with no record or trailer open.
bool RepairScanner::run(std::size_t until) {
    const std::size_t n = in_.size();
    if (from_ == npos) {
        const std::string_view text = strip_bom(in_);
        // The difference in size is the length of the byte order mark, which stays outside the
        // header passed to plain().
        const std::size_t start = n - text.size();
        const std::size_t body = start + header_length(text);
        if (start < body) plain(start, body);
        cursor_.move_to(body);
    } else {
        cursor_.move_to(from_);
    }
    record_start_ = cursor_.pos();
    const std::size_t stop = std::min(until, n);
    Tag tag;
    // Only the start of a tag is bounded: its value may carry the cursor beyond `until`, which the
    // comparison after the loop notices.
    while (cursor_.pos() < stop) {
        const std::size_t from = cursor_.pos();
        stop_.at(from);
        if (!cursor_.next<TagNote::maybe_control>(tag)) {
            // The reading ends at an unclosed tag.
            if (tag.open != npos && rec_.has_fields) d_.last_record_cut = true;
            break;
        }
        text_between(from, tag.open);
        on_tag(tag);
    }
    // Set before both returns, so a partial scan reports its ties too.
    d_.ambiguous_lengths = votes_.ties;
    if (until < n) return cursor_.pos() == until && !rec_.has_fields && !rec_.trailer.holding();
    text_between(cursor_.pos(), n);
    if (const std::size_t held = rec_.trailer.release(); held != npos) drop_trailer(held, n);
    // A last QSO without its <EOR>: the file was cut between two fields.
    if (rec_.qso && rec_.trailer.lengthed()) d_.last_record_cut = true;
    // Adds nothing to the counts when no field followed the last record end.
    end_record(n);
    return true;
}

// Returns `raw` itself when nothing changes, else a view of value_buf_ that lasts until the next
// call.
std::string_view RepairScanner::value_text(std::string_view raw, bool by_bytes, bool& changed) {
    changed = false;
    if (raw.empty()) return raw;
    std::string& buf = value_buf_;
    RepairSummary& s = d_.repair;
    if (reading_.mode() == TextMode::whole) {
        if (is_ascii(raw)) return raw;
        // Whole characters only: a length in bytes may end inside one.
        const std::size_t whole = whole_characters(reading_.decoder(), raw);
        buf.clear();
        // Without output the buffer stays empty, and on_value computes a length of 0 from it; that
        // number goes nowhere because begin() returns null.
        if (out_.enabled()) reading_.append(buf, raw.substr(0, whole));  // else only counted
        ++s.values_decoded;
        if (whole < raw.size()) ++s.values_cut;
        changed = true;
        return buf;
    }
    // In utf8 mode the value is taken as well formed without a scan, so the cutting and decoding
    // further down serve only the remaining mode.
    const std::size_t bad =
        reading_.mode() == TextMode::utf8 ? raw.size() : first_ill_formed_utf8(raw);
    if (bad == raw.size()) {
        if (is_ascii(raw)) return raw;
        // Tried before the file's restoration and independent of it, so a value can be restored
        // here even when restore_ is empty.
        if (restore_misread_utf8(raw, buf)) {
            note_restored(s, raw, buf);
            ++s.values_restored;
            changed = true;
            return buf;
        }
        if (!restore_ || !restore_value(restore_decoder_.get(), raw, buf)) return raw;
        note_restored(s, raw, buf);
        ++s.values_restored;
        changed = true;
        return buf;
    }
    // A UTF-8 value its producer cut inside a character: only the broken tail goes.
    if (cut_broken_utf8_tail(raw, bad, by_bytes, buf)) {
        ++s.values_cut;
        changed = true;
        return buf;
    }
    buf.clear();
    if (out_.enabled()) reading_.append(buf, raw);  // else only counted
    ++s.values_decoded;
    changed = true;
    return buf;
}

// A record without fields counts as nothing, one whose fields all lack a length as a skipped
// trailer, any other as a record. Raising d_.records first makes the number passed to
// count_changed_record start at 1.
void RepairScanner::end_record(std::size_t end) {
    if (rec_.has_fields) {
        if (!rec_.trailer.lengthed()) {
            ++d_.repair.trailers_skipped;
        } else {
            ++d_.records;
            if (rec_.changed) {
                if (listing_changed_records(d_.repair)) listed_.push_back({record_start_, end});
                count_changed_record(d_.repair, d_.records);
            }
        }
    }
    // Clears the flags and trailer state, so nothing carries over into the next record.
    rec_ = RecordState{};
    record_start_ = end;
}

void RepairScanner::decode_plain(std::size_t from, std::size_t to) {
    const std::string_view bytes = in_.substr(from, to - from);
    if (!reading_.changes(bytes)) return;
    if (std::string* out = out_.begin(from)) reading_.append(*out, bytes);
    // Called even when begin() gave null; end() then leaves the position alone.
    out_.end(to);
}

// The first callback passes on the parts to keep, the second replaces the rest with nothing.
void RepairScanner::drop_trailer(std::size_t from, std::size_t to) {
    split_trailer_text(
        in_, from, to, reading_, [this](std::size_t a, std::size_t b) { plain(a, b); },
        [this](std::size_t a, std::size_t b) { out_.replace(a, b, {}); });
}

}  // namespace adif::detail
