// The fixes whose result is certain: enumeration values in the tables' spelling, Booleans
// written 1/0/true/false, an import-only MODE as MODE + SUBMODE, FREQ in Hz or kHz where the
// band says so, power with a unit, dates and times in other common forms. Anything that would
// have to be guessed is left as it is.
#include <array>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/value_check_internal.h"
#include "adiflib/detail/value_rules.h"

namespace adif {

namespace {

using namespace detail;

struct FixRow {
    FixKind kind;
    std::string_view name;
    std::string_view label;
};

constexpr std::array<FixRow, FIX_KIND_COUNT> FIXES{{
    {FixKind::enumeration_case, "enumeration_case", "Valore di enumerazione scritto come in ADIF"},
    {FixKind::boolean, "boolean", "Booleano 1/0/true/false scritto Y/N"},
    {FixKind::import_only_mode, "import_only_mode",
     "MODE solo in importazione sostituito dal suo MODE"},
    {FixKind::submode, "submode", "SUBMODE preso dal MODE solo in importazione"},
    {FixKind::freq_unit, "freq_unit", "Frequenza in Hz o kHz portata in MHz"},
    {FixKind::power_unit, "power_unit", "Potenza con unità portata in watt"},
    {FixKind::date_form, "date_form", "Data AAAA-MM-GG o AAAA/MM/GG scritta AAAAMMGG"},
    {FixKind::date_order, "date_order", "Data GG/MM/AAAA o MM/GG/AAAA scritta AAAAMMGG"},
    {FixKind::time_form, "time_form", "Ora HH:MM[:SS] scritta HHMM[SS]"},
}};

constexpr bool fixes_in_order() {
    for (std::size_t i = 0; i < FIXES.size(); ++i)
        if (static_cast<std::size_t>(FIXES[i].kind) != i) return false;
    return true;
}
static_assert(fixes_in_order(), "FIXES lists every kind in the order of the enum");

// A number of one or two digits.
bool read_small(std::string_view s, int& v) noexcept {
    if (s.empty() || s.size() > 2 || !all_digits(s)) return false;
    v = s.size() == 1 ? s[0] - '0' : two_digits(s.data());
    return true;
}

// The three parts of a date written with one separator twice ("2024-01-02", "02/01/2024").
bool split_date(std::string_view s, std::string_view separators, std::string_view parts[3]) {
    const std::size_t first = s.find_first_of(separators);
    if (first == std::string_view::npos) return false;
    const char sep = s[first];
    const std::size_t second = s.find(sep, first + 1);
    if (second == std::string_view::npos || s.find(sep, second + 1) != std::string_view::npos)
        return false;
    parts[0] = s.substr(0, first);
    parts[1] = s.substr(first + 1, second - first - 1);
    parts[2] = s.substr(second + 1);
    for (std::size_t i = 0; i < 3; ++i)
        if (parts[i].find_first_of(separators) != std::string_view::npos) return false;
    return true;
}

// YYYYMMDD from its parts, when that is an ADIF Date.
std::optional<std::string> make_date(std::string_view year, int month, int day) {
    if (year.size() != 4 || !all_digits(year)) return std::nullopt;
    std::string out(year);
    out += static_cast<char>('0' + month / 10);
    out += static_cast<char>('0' + month % 10);
    out += static_cast<char>('0' + day / 10);
    out += static_cast<char>('0' + day % 10);
    if (date_shape(out) != DateShape::valid) return std::nullopt;
    return out;
}

// The two parts before the year of a D/M/YYYY date, or false.
bool day_month_parts(std::string_view s, int& first, int& second) noexcept {
    std::string_view parts[3];
    return split_date(s, "/.-", parts) && parts[2].size() == 4 && all_digits(parts[2]) &&
           read_small(parts[0], first) && read_small(parts[1], second);
}

}  // namespace

std::string_view fix_kind_name(FixKind kind) noexcept {
    return FIXES[static_cast<std::size_t>(kind)].name;
}

std::string_view fix_kind_label(FixKind kind) noexcept {
    return FIXES[static_cast<std::size_t>(kind)].label;
}

void DateOrderVote::add(std::string_view date_value) noexcept {
    int first = 0, second = 0;
    if (!day_month_parts(date_value, first, second)) return;
    first_above_12_ = first_above_12_ || first > 12;
    second_above_12_ = second_above_12_ || second > 12;
}

DateOrder DateOrderVote::order() const noexcept {
    if (first_above_12_ && !second_above_12_) return DateOrder::day_first;
    if (second_above_12_ && !first_above_12_) return DateOrder::month_first;
    return DateOrder::unknown;
}

std::optional<std::string> adif_date(std::string_view text, DateOrder order) {
    if (date_shape(text) == DateShape::valid) return std::string(text);
    std::string_view parts[3];
    int month = 0, day = 0;
    if (split_date(text, "-/.", parts) && parts[0].size() == 4) {
        if (!read_small(parts[1], month) || !read_small(parts[2], day)) return std::nullopt;
        return make_date(parts[0], month, day);
    }
    int first = 0, second = 0;
    if (order == DateOrder::unknown || !day_month_parts(text, first, second)) return std::nullopt;
    day = order == DateOrder::day_first ? first : second;
    month = order == DateOrder::day_first ? second : first;
    return make_date(text.substr(text.size() - 4), month, day);
}

std::optional<std::string> adif_time(std::string_view text) {
    if (is_time(text)) return std::string(text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    int hour = 0;
    if (!read_small(text.substr(0, colon), hour)) return std::nullopt;
    std::string out;
    out += static_cast<char>('0' + hour / 10);
    out += static_cast<char>('0' + hour % 10);
    std::string_view rest = text.substr(colon + 1);
    const std::size_t colon2 = rest.find(':');
    const std::string_view minutes = rest.substr(0, colon2);
    if (minutes.size() != 2) return std::nullopt;
    out += minutes;
    if (colon2 != std::string_view::npos) {
        const std::string_view seconds = rest.substr(colon2 + 1);
        if (seconds.size() != 2) return std::nullopt;
        out += seconds;
    }
    if (!is_time(out)) return std::nullopt;
    return out;
}

void ValueChecker::vote_dates(std::span<const FieldRef> fields, DateOrderVote& vote) const {
    for (const FieldRef& f : fields) {
        if (f.value.empty()) continue;
        if (const FieldRow* row = find_field(f.name)) {
            if (row->type == ValueType::date) vote.add(f.value);
        } else if (!is_app_field(f.name)) {
            const UserDefinedField* user = find_user_field(f.name);
            if (user && type_of_indicator(user->type) == ValueType::date) vote.add(f.value);
        }
    }
}

namespace {

// A power written with a unit: a non-negative Number, blanks, then W or kW in any case
// ("50W", "100 w", "1KW", "1.5 kW"); the watts, or no value.
std::optional<std::string> watts(std::string_view value) {
    std::size_t unit = value.size();
    while (unit > 0 && is_alpha(value[unit - 1])) --unit;
    const std::string_view letters = value.substr(unit);
    const bool kilo = ascii_iequal_any(letters, "KW");
    if (!kilo && !ascii_iequal_any(letters, "W")) return std::nullopt;
    std::string_view number = value.substr(0, unit);
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    Decimal d;
    if (!parse_number(number, d) || d.negative || number.front() == '-') return std::nullopt;
    return kilo ? scaled_up(d, 3) : std::string(number);
}

// One call of fix(): the record, the rewrites found so far, and what they need to know of
// other fields.
struct RecordFixing {
    std::span<const FieldRef> fields;
    RecordFix out;

    void add(std::size_t i, std::string to, FixKind kind) {
        out.fixes.push_back(
            {i, std::string(fields[i].name), std::string(fields[i].value), std::move(to), kind});
    }
    void left(std::size_t i, LeftReason reason) {
        out.left.push_back({i, std::string(fields[i].name), std::string(fields[i].value), reason});
    }
};

// The rewrite of a value of an enumeration into the tables' spelling, if it differs.
void fix_case(RecordFixing& r, std::size_t i, const ValueRow* row) {
    if (row && !same_text(row->text, r.fields[i].value))
        r.add(i, std::string(row->text), FixKind::enumeration_case);
}

// Y or N for a Boolean written y, n, 1, 0, true or false (any case).
void fix_boolean(RecordFixing& r, std::size_t i) {
    const std::string_view v = r.fields[i].value;
    if (v == "y" || v == "n") {
        r.add(i, v == "y" ? "Y" : "N", FixKind::enumeration_case);
    } else if (v == "1" || ascii_iequal_any(v, "TRUE")) {
        r.add(i, "Y", FixKind::boolean);
    } else if (v == "0" || ascii_iequal_any(v, "FALSE")) {
        r.add(i, "N", FixKind::boolean);
    }
}

void fix_date(RecordFixing& r, std::size_t i, DateOrder order) {
    const std::string_view v = r.fields[i].value;
    if (date_shape(v) == DateShape::valid) return;
    int first = 0, second = 0;
    const bool day_month = day_month_parts(v, first, second);
    if (std::optional<std::string> date = adif_date(v, order)) {
        r.add(i, std::move(*date), day_month ? FixKind::date_order : FixKind::date_form);
    } else if (day_month && order == DateOrder::unknown) {
        r.left(i, LeftReason::date_order);
    }
}

void fix_time(RecordFixing& r, std::size_t i) {
    const std::string_view v = r.fields[i].value;
    if (is_time(v)) return;
    if (std::optional<std::string> time = adif_time(v))
        r.add(i, std::move(*time), FixKind::time_form);
}

// FREQ (or FREQ_RX) in MHz from Hz or kHz: when read so it lies in the record's band, or,
// with no band given, in exactly one band while as written it lies in none.
void fix_freq(RecordFixing& r, std::size_t i, const ValueRow* band, bool band_given) {
    Decimal f;
    if (!parse_number(r.fields[i].value, f) || f.negative) return;
    if (band) {
        if (band_contains(band->band, f)) return;
        for (const std::size_t shift : {3, 6}) {
            std::string mhz = scaled_down(f, shift);
            Decimal g;
            parse_number(mhz, g);
            if (band_contains(band->band, g)) {
                r.add(i, std::move(mhz), FixKind::freq_unit);
                return;
            }
        }
        return;
    }
    if (band_given) return;  // a BAND that is no band says nothing
    for (std::uint8_t b = 0; b < BANDS.size(); ++b)
        if (band_contains(b, f)) return;
    std::string found;
    int matches = 0;
    for (const std::size_t shift : {3, 6}) {
        std::string mhz = scaled_down(f, shift);
        Decimal g;
        parse_number(mhz, g);
        for (std::uint8_t b = 0; b < BANDS.size(); ++b) {
            if (band_contains(b, g)) {
                ++matches;
                found = mhz;
            }
        }
    }
    if (matches == 1) {
        r.add(i, std::move(found), FixKind::freq_unit);
    } else if (matches > 1) {
        r.left(i, LeftReason::several_bands);
    }
}

}  // namespace

namespace {

// What a field of a record is, as the fixes need it: its ADIF row, and the value of its
// enumeration that it holds (any case) when it has one without scope.
struct Resolved {
    const FieldRow* row = nullptr;
    const ValueRow* value = nullptr;
};

// Whether a value of this field's type is one that a fix may rewrite.
bool may_need_fix(const FieldRow& row) noexcept {
    switch (row.type) {
        case ValueType::boolean:
        case ValueType::date:
        case ValueType::time:
        case ValueType::number:
            return true;
        case ValueType::enumeration:
        case ValueType::string:
        case ValueType::multiline_string:
            return row.enumeration != NO_ENUMERATION;
        default:
            return false;
    }
}

Resolved resolve(const FieldRef& f) noexcept {
    Resolved r;
    if (f.value.empty() || is_app_field(f.name)) return r;
    r.row = find_field(f.name);
    if (r.row && r.row->enumeration != NO_ENUMERATION &&
        (r.row->scoped_by == NO_SCOPE || r.row->type != ValueType::enumeration))
        r.value = find_plain_value(r.row->enumeration, f.value);
    return r;
}

}  // namespace

RecordFix ValueChecker::fix(std::span<const FieldRef> fields, DateOrder order) const {
    RecordFixing r{fields, {}};
    // What the rules across fields need: the bands, MODE and SUBMODE, the scoping values.
    const ValueRow* band = nullptr;
    const ValueRow* band_rx = nullptr;
    bool band_given = false, band_rx_given = false;
    std::size_t submode_at = fields.size(), mode_at = fields.size();
    const ValueRow* mode_value = nullptr;
    std::array<std::string_view, SCOPE_SLOT_COUNT> scopes{};
    // The fields of the usual record are resolved once; a record past this many fields
    // resolves the rest again in the second pass.
    // Only fields whose type a fix can concern are looked at again: their positions, and
    // what they resolved to (a record past this many such fields resolves the rest again).
    constexpr std::size_t remembered = 48;
    std::array<std::pair<std::size_t, Resolved>, remembered> candidates;
    std::size_t candidate_count = 0;
    bool more_candidates = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Resolved f = resolve(fields[i]);
        if (!f.row) {
            // An empty SUBMODE too: it is filled, not added.
            if (fields[i].value.empty() && ascii_iequal_any(fields[i].name, "SUBMODE"))
                submode_at = i;
            // A user-defined field: only its declaration tells.
            if (!fields[i].value.empty() && !user_fields_.empty() &&
                !is_app_field(fields[i].name)) {
                if (candidate_count < remembered) {
                    candidates[candidate_count++] = {i, f};
                } else {
                    more_candidates = true;
                }
            }
            continue;
        }
        if (may_need_fix(*f.row)) {
            if (candidate_count < remembered) {
                candidates[candidate_count++] = {i, f};
            } else {
                more_candidates = true;
            }
        }
        const std::size_t at = field_index(*f.row);
        if (at == FIELD_BAND) {
            band = f.value;
            band_given = true;
        } else if (at == FIELD_BAND_RX) {
            band_rx = f.value;
            band_rx_given = true;
        } else if (at == FIELD_MODE) {
            mode_at = i;
            mode_value = f.value;
        } else if (at == FIELD_SUBMODE) {
            submode_at = i;
        }
        if (f.row->scope_slot != NO_SCOPE && f.value) scopes[f.row->scope_slot] = f.value->text;
    }

    // An import-only MODE (PSK31) is written as its mode (PSK) with itself as the SUBMODE,
    // when the record has no SUBMODE or already says the same.
    const ValueRow* mode_parent = nullptr;
    const ValueRow* mode_sub = nullptr;
    const std::string_view old_submode =
        submode_at < fields.size() ? fields[submode_at].value : std::string_view{};
    if (mode_at < fields.size()) {
        const ValueRow* mode = mode_value;
        if (mode && (mode->flags & VALUE_IMPORT_ONLY)) {
            mode_sub = find_plain_value(ENUM_SUBMODE, fields[mode_at].value);
            const ValueRow* parent =
                mode_sub ? find_plain_value(ENUM_MODE, mode_sub->scope) : nullptr;
            if (parent && !(parent->flags & VALUE_IMPORT_ONLY) &&
                (old_submode.empty() || ascii_iequal_any(old_submode, mode_sub->text)))
                mode_parent = parent;
        }
    }

    const auto fix_field = [&](std::size_t i, const Resolved& f) {
        const std::string_view value = fields[i].value;
        ValueType type;
        const UserDefinedField* user = nullptr;
        if (f.row) {
            type = f.row->type;
        } else {
            user = find_user_field(fields[i].name);
            if (!user) return;
            type = type_of_indicator(user->type);
        }
        const std::size_t at = f.row ? field_index(*f.row) : FIELDS.size();
        switch (type) {
            case ValueType::boolean:
                fix_boolean(r, i);
                break;
            case ValueType::date:
                fix_date(r, i, order);
                break;
            case ValueType::time:
                fix_time(r, i);
                break;
            case ValueType::number:
                if (at == FIELD_FREQ) {
                    fix_freq(r, i, band, band_given);
                } else if (at == FIELD_FREQ_RX) {
                    fix_freq(r, i, band_rx, band_rx_given);
                } else if (at == FIELD_TX_PWR || at == FIELD_RX_PWR) {
                    Decimal d;
                    if (parse_number(value, d)) break;
                    if (std::optional<std::string> w = watts(value))
                        r.add(i, std::move(*w), FixKind::power_unit);
                }
                break;
            case ValueType::enumeration:
            case ValueType::string:
            case ValueType::multiline_string:
                if (user) {
                    // A declared list of values binds only a field declared an enumeration.
                    if (type != ValueType::enumeration) break;
                    for (const std::string& allowed : user->values) {
                        if (ascii_iequal_any(value, allowed)) {
                            if (value != allowed) r.add(i, allowed, FixKind::enumeration_case);
                            break;
                        }
                    }
                    break;
                }
                if (f.row->enumeration == NO_ENUMERATION) break;
                if (at == FIELD_MODE && mode_parent) {
                    r.add(i, std::string(mode_parent->text), FixKind::import_only_mode);
                    if (old_submode.empty()) {
                        const bool has = submode_at < fields.size();
                        r.out.fixes.push_back(
                            {has ? submode_at : ValueFix::NEW_FIELD,
                             has ? std::string(fields[submode_at].name) : "SUBMODE", "",
                             std::string(mode_sub->text), FixKind::submode});
                    } else if (old_submode != mode_sub->text) {
                        r.add(submode_at, std::string(mode_sub->text), FixKind::submode);
                    }
                    break;
                }
                if (at == FIELD_SUBMODE && mode_parent) break;  // set with its MODE
                if (f.row->scoped_by == NO_SCOPE || f.row->type != ValueType::enumeration) {
                    // A value of an enumeration without scope; a SUBMODE, whose values are
                    // each one mode's, so their spelling does not depend on the MODE.
                    fix_case(r, i, f.value);
                    break;
                }
                // A subdivision, spelled as the record's DXCC entity lists it.
                if (const std::string_view scope = scopes[f.row->scoped_by]; !scope.empty()) {
                    const ValueRows found = find_value(f.row->enumeration, value);
                    for (const ValueRow* v = found.first; v != found.last; ++v) {
                        if (ascii_iequal_any(v->scope, scope)) {
                            fix_case(r, i, v);
                            break;
                        }
                    }
                }
                break;
            default:
                break;
        }
    };
    for (std::size_t k = 0; k < candidate_count; ++k)
        fix_field(candidates[k].first, candidates[k].second);
    if (more_candidates) {
        // A record of very many fields: the rest, resolved again.
        const std::size_t after = candidates[remembered - 1].first;
        for (std::size_t i = after + 1; i < fields.size(); ++i) {
            const Resolved f = resolve(fields[i]);
            if (f.row ? may_need_fix(*f.row)
                      : !fields[i].value.empty() && !user_fields_.empty() &&
                            !is_app_field(fields[i].name))
                fix_field(i, f);
        }
    }
    return r.out;
}

}  // namespace adif
