// The user-defined fields a header declares: <USERDEFn:length:type>NAME[,{values}|,{min:max}].
#include "adiflib/detail/internal.h"
#include "adiflib/detail/value_rules.h"

namespace adif {

namespace {

using detail::ascii_upper;

// "<USERDEF" at `lt`, letters in either case.
bool userdef_at(std::string_view h, std::size_t lt) noexcept {
    constexpr std::string_view word = "<USERDEF";
    // `lt` comes from find, so it lies inside `h` and the subtraction cannot wrap. A tag cut off
    // by the end of the header fails here, before any letter is read.
    if (h.size() - lt < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (ascii_upper(h[lt + k]) != word[k]) return false;
    return true;
}

// Reads the digits at `j`, saturating; false when there is none.
bool read_digits(std::string_view h, std::size_t& j, std::uint64_t& value) noexcept {
    const std::size_t begin = j;
    value = 0;
    for (; j < h.size() && detail::is_digit(h[j]); ++j) {
        const auto d = static_cast<std::uint64_t>(h[j] - '0');
        // The test runs before the multiplication, so nothing overflows, and once at UINT64_MAX
        // the value stays there for the remaining digits. A saturated length then takes all the
        // text after the tag.
        value = value > (UINT64_MAX - d) / 10 ? UINT64_MAX : value * 10 + d;
    }
    // `j` is left on the first byte that is no digit, which can be the end of `h`; the caller
    // tests for that before it reads on.
    return j > begin;
}

// The braces after the name: a range "{-50:150}" (for a Number also "{-50,150}") or the
// values of an enumeration "{S,M,L}".
void read_braces(std::string_view text, UserDefinedField& f) {
    text = trim(text);
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return;
    text = trim(text.substr(1, text.size() - 2));
    detail::Decimal low, high;
    std::size_t colon = text.find(':');
    // find and rfind agree only for a single comma, or for none, when `colon` stays npos. So
    // "{1,5}" of a Number can be a range, while "{1,2,3}" is a list of values.
    if (colon == std::string_view::npos && f.type == 'N' && text.find(',') == text.rfind(','))
        colon = text.find(',');
    if (colon != std::string_view::npos) {
        const std::string_view lo = trim(text.substr(0, colon));
        const std::string_view hi = trim(text.substr(colon + 1));
        if (detail::parse_number(lo, low) && detail::parse_number(hi, high)) {
            f.minimum = lo;
            f.maximum = hi;
            return;
        }
        if (text.find(':') != std::string_view::npos) return;  // a range, but no numbers
    }
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find(',', begin);
        // For the last item `end` is npos and substr stops at the end of the text. Empty items are
        // dropped: "S,,L" gives S and L.
        const std::string_view v = trim(text.substr(begin, end - begin));
        if (!v.empty()) f.values.emplace_back(v);
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
}

}  // namespace

std::vector<UserDefinedField> parse_userdefs(std::string_view h) {
    std::vector<UserDefinedField> fields;
    for (std::size_t lt = h.find('<'); lt != std::string_view::npos; lt = h.find('<', lt + 1)) {
        if (!userdef_at(h, lt)) continue;
        // Skips the eight characters of "<USERDEF", to land on the digits of the field number.
        std::size_t j = lt + 8;
        UserDefinedField f;
        std::uint64_t length = 0;
        if (!read_digits(h, j, f.number) || j >= h.size() || h[j] != ':') continue;
        ++j;
        if (!read_digits(h, j, length) || j >= h.size()) continue;
        std::size_t close = j;
        if (h[j] == ':') {
            close = h.find('>', j + 1);
            // Without a '>' from here on, no later tag can be closed either, so the whole scan
            // ends instead of going on to the next '<'.
            if (close == std::string_view::npos) break;
            const std::string_view type = trim(h.substr(j + 1, close - j - 1));
            if (type.size() == 1) f.type = ascii_upper(type[0]);
        } else if (h[j] != '>') {
            continue;
        }
        const std::string_view rest = h.substr(close + 1);
        // The length counts code points, not bytes. "<USERDEF2:12:E>Rig,{A,B, C}" has a value of
        // 12 characters, which gives the name Rig and the values A, B and C.
        const std::string_view value = rest.substr(0, detail::advance_code_points(rest, length));
        const std::size_t comma = value.find(',');
        f.name = trim(value.substr(0, comma));
        if (f.name.empty()) continue;
        if (comma != std::string_view::npos) read_braces(value.substr(comma + 1), f);
        const std::size_t end = close + 1 + value.size();
        f.value = value;
        f.specifier = h.substr(lt, end - lt);
        fields.push_back(std::move(f));
        // The loop searches from lt + 1, which is `end`, so a '<' inside the value is not taken
        // for a tag.
        lt = end - 1;  // the next tag starts after the value
    }
    return fields;
}

}  // namespace adif
