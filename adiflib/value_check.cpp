// The check of a record's values against the ADIF tables: each value by its field's data type
// and enumeration, then the rules across fields (a SUBMODE within its MODE, a subdivision
// within the record's DXCC entity, FREQ within BAND).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/value_check_internal.h"
#include "adiflib/detail/value_rules.h"

namespace adif {

namespace {

using namespace detail;

// Whether check() keeps its memo of the previous record's look-ups (set_check_memo).
std::atomic<bool> check_memo_on{true};

// `rule` is there so that the order of the table can be proved at compile time. `severity` decides
// whether report() adds a finding to the errors or to the warnings.
struct RuleRow {
    CheckRule rule;
    std::string_view name;
    std::string_view label;
    Severity severity;
};

// A rule's number is its index here, so a new enumerator needs its row at the same place. A row
// left out at the end would be zero-filled, and its rule would then not match its index.
constexpr std::array<RuleRow, CHECK_RULE_COUNT> RULES{{
    {CheckRule::unknown_field, "unknown_field", "Campo sconosciuto", Severity::warning},
    {CheckRule::import_only_field, "import_only_field", "Campo ammesso solo in importazione",
     Severity::warning},
    {CheckRule::boolean, "boolean", "Booleano non valido", Severity::error},
    {CheckRule::number, "number", "Numero non valido", Severity::error},
    {CheckRule::integer, "integer", "Intero non valido", Severity::error},
    {CheckRule::positive_integer, "positive_integer", "Intero positivo non valido",
     Severity::error},
    {CheckRule::minimum, "minimum", "Valore sotto il minimo", Severity::error},
    {CheckRule::maximum, "maximum", "Valore sopra il massimo", Severity::error},
    {CheckRule::date, "date", "Data non valida", Severity::error},
    {CheckRule::date_before_1930, "date_before_1930", "Data anteriore al 1930", Severity::error},
    {CheckRule::time, "time", "Ora non valida", Severity::error},
    {CheckRule::grid_square, "grid_square", "Locatore non valido", Severity::error},
    {CheckRule::grid_square_ext, "grid_square_ext", "Estensione del locatore non valida",
     Severity::error},
    {CheckRule::location, "location", "Coordinata non valida", Severity::error},
    {CheckRule::iota, "iota", "Riferimento IOTA non valido", Severity::error},
    {CheckRule::sota, "sota", "Riferimento SOTA non valido", Severity::error},
    {CheckRule::pota, "pota", "Riferimento POTA non valido", Severity::error},
    {CheckRule::wwff, "wwff", "Riferimento WWFF non valido", Severity::error},
    {CheckRule::list, "list", "Lista non valida", Severity::error},
    {CheckRule::enumeration, "enumeration", "Valore fuori dall'enumerazione", Severity::error},
    {CheckRule::import_only_value, "import_only_value", "Valore ammesso solo in importazione",
     Severity::warning},
    {CheckRule::deleted_dxcc, "deleted_dxcc", "Entità DXCC cancellata", Severity::warning},
    {CheckRule::subdivision, "subdivision", "Suddivisione fuori dall'entità DXCC", Severity::error},
    {CheckRule::submode, "submode", "SUBMODE di un altro MODE", Severity::error},
    {CheckRule::freq_band, "freq_band", "Frequenza fuori banda", Severity::error},
}};

constexpr bool rules_in_order() {
    for (std::size_t i = 0; i < RULES.size(); ++i)
        if (static_cast<std::size_t>(RULES[i].rule) != i) return false;
    return true;
}
static_assert(rules_in_order(), "RULES lists every rule in the order of the enum");

// Indexes without a range check: it relies on the order asserted above and on `rule` being one of
// the enumerators.
const RuleRow& rule_row(CheckRule rule) noexcept {
    return RULES[static_cast<std::size_t>(rule)];
}

// `value` cut after 40 code points, for a message.
std::string shown(std::string_view value) {
    // Counted in code points, so that the cut does not split a multi-byte character; the ellipsis
    // is added only when something was cut off.
    constexpr std::size_t limit = 40;
    const std::size_t cut = advance_code_points(value, limit);
    if (cut >= value.size()) return std::string(value);
    std::string out(value.substr(0, cut));
    out += "…";
    return out;
}

// What the rule broken says, after "FIELD «value»: ".
std::string rule_text(const Verdict& v) {
    std::string s;
    // For a list the message names the one item at fault, since the whole value is already quoted
    // before it. `in_list` lets an empty item show too, as «».
    if (!v.item.empty() || v.in_list) {
        s = "l'elemento «";
        s += shown(v.item);
        s += "» ";
    }
    switch (v.rule) {
        case CheckRule::unknown_field:
            s += "campo sconosciuto (né ADIF ";
            s += ADIF_TABLES_VERSION;
            s += ", né APP_, né dichiarato con USERDEF nell'intestazione)";
            break;
        case CheckRule::import_only_field:
            s += "campo ammesso solo in importazione";
            break;
        case CheckRule::boolean:
            s += "non è un booleano (Y o N)";
            break;
        case CheckRule::number:
            s += "non è un numero";
            break;
        case CheckRule::integer:
            s += "non è un numero intero";
            break;
        case CheckRule::positive_integer:
            s += "non è un intero positivo";
            break;
        case CheckRule::minimum:
            s += "è sotto il minimo ";
            s += v.detail;
            break;
        case CheckRule::maximum:
            s += "è sopra il massimo ";
            s += v.detail;
            break;
        case CheckRule::date:
            s += "non è una data valida (AAAAMMGG)";
            break;
        case CheckRule::date_before_1930:
            s += "è una data anteriore al 1930";
            break;
        case CheckRule::time:
            s += "non è un'ora valida (HHMM o HHMMSS)";
            break;
        case CheckRule::grid_square:
            s += "non è un locatore di 2, 4, 6 o 8 caratteri";
            break;
        case CheckRule::grid_square_ext:
            s += "non è un'estensione di locatore di 2 o 4 caratteri";
            break;
        case CheckRule::location:
            s += "non è una coordinata nel formato XDDD MM.MMM";
            break;
        case CheckRule::iota:
            s += "non è un riferimento IOTA (CC-NNN)";
            break;
        case CheckRule::sota:
            s += "non è un riferimento SOTA (es. G/LD-003)";
            break;
        case CheckRule::pota:
            s += "non è un riferimento POTA (es. K-0059)";
            break;
        case CheckRule::wwff:
            s += "non è un riferimento WWFF (es. KFF-4655)";
            break;
        case CheckRule::list:
            s += "non è una lista di almeno due contee STATO,Contea separate da «:»";
            break;
        case CheckRule::enumeration:
            // An empty `detail` comes from a field declared in the header, whose list of values
            // has no name in the tables; the look-ups in the tables pass the name of their
            // enumeration.
            if (v.detail.empty()) {
                s += "non è tra i valori dichiarati nell'intestazione (USERDEF)";
            } else if (v.detail == ENUMERATIONS[ENUM_AWARD_SPONSOR]) {
                s += "non inizia con uno sponsor di Award_Sponsor (ADIF_, ARRL_, ...)";
            } else {
                s += "non è un valore di ";
                s += v.detail;
            }
            break;
        case CheckRule::import_only_value:
            s += "è un valore di ";
            s += v.detail;
            s += " ammesso solo in importazione";
            // check_enumeration fills these two for an import-only mode that is found among the
            // submodes: `detail2` is the MODE to write and `detail3` the SUBMODE. Other
            // import-only values leave them empty and the sentence ends earlier.
            if (!v.detail2.empty()) {
                s += " (si scrive MODE ";
                s += v.detail2;
                s += " con SUBMODE ";
                s += v.detail3;
                s += ')';
            }
            break;
        case CheckRule::deleted_dxcc:
            s += "è un'entità DXCC cancellata";
            break;
        case CheckRule::subdivision:
            s += "non è una suddivisione dell'entità DXCC ";
            s += v.detail;
            break;
        case CheckRule::submode:
            s += "è un SUBMODE di ";
            s += v.detail;
            s += ", non del MODE ";
            s += v.detail2;
            break;
        case CheckRule::freq_band:
            // check_band passes the band's name in `detail` and its lower and upper limits in
            // `detail2` and `detail3`.
            s += "è fuori dalla banda ";
            s += v.detail;
            s += " (";
            s += v.detail2;
            s += "–";
            s += v.detail3;
            s += " MHz)";
            break;
    }
    return s;
}

// A Number, Integer or PositiveInteger against its range.
Verdict check_range(const Decimal& d, std::string_view minimum, std::string_view maximum) {
    // An empty limit means none on that side, and both limits are themselves allowed. With -50 and
    // 150, the value -50 passes and 150.5 breaks the maximum. The limit goes into the verdict as
    // text, to be shown in the message.
    Verdict v;
    if (!minimum.empty() && compare_decimal(d, table_decimal(minimum)) < 0)
        return v.fail(CheckRule::minimum, minimum);
    if (!maximum.empty() && compare_decimal(d, table_decimal(maximum)) > 0)
        return v.fail(CheckRule::maximum, maximum);
    return v;
}

// The range of each row of FIELDS, read once.
constexpr auto FIELD_LIMITS = [] {
    // Evaluated at compile time, so checking a record does not parse the limits again. Rows
    // without a limit get an entry too, but it means nothing: in_field_range looks at the text of
    // the limit first.
    std::array<std::pair<Decimal, Decimal>, FIELDS.size()> limits{};
    for (std::size_t i = 0; i < FIELDS.size(); ++i)
        limits[i] = {table_decimal(FIELDS[i].minimum), table_decimal(FIELDS[i].maximum)};
    return limits;
}();

// check_range(d, row.minimum, row.maximum).ok, for a row of FIELDS.
bool in_field_range(const Decimal& d, const FieldRow& row) noexcept {
    // Answers only yes or no, for the short way in check(). After a no, the value goes through
    // check_typed_value, which works out the limit broken and builds the verdict.
    const auto& [lower, upper] = FIELD_LIMITS[field_index(row)];
    return (row.minimum.empty() || compare_decimal(d, lower) >= 0) &&
           (row.maximum.empty() || compare_decimal(d, upper) <= 0);
}

// The narrower forms are tested before the general one, so that a number of the wrong kind is
// reported as no integer, not as no number. An integer is parsed as well, because the comparison
// with the limits needs the Decimal.
Verdict check_numeric(ValueType type, std::string_view value, std::string_view minimum,
                      std::string_view maximum) {
    Verdict v;
    Decimal d;
    if (type == ValueType::integer && !is_integer(value)) return v.fail(CheckRule::integer);
    if (type == ValueType::positive_integer && !is_positive_integer(value))
        return v.fail(CheckRule::positive_integer);
    if (!parse_number(value, d)) return v.fail(CheckRule::number);
    if (minimum.empty() && maximum.empty()) return v;
    return check_range(d, minimum, maximum);
}

// A value of an enumeration; its row in `v.row` when it is one.
Verdict check_enumeration(std::uint8_t enumeration, std::string_view value, bool strict) {
    Verdict v;
    v.row = find_plain_value(enumeration, value);
    // When not strict, a value outside the enumeration passes with a null row; this serves the
    // String fields that have an enumeration but take any text.
    if (!v.row) return strict ? v.fail(CheckRule::enumeration, ENUMERATIONS[enumeration]) : v;
    // The row stays in the verdict even when the rule fails, and check() uses it to recognise an
    // import-only MODE. A value flagged both import-only and deleted gets the first finding only.
    if (v.row->flags & VALUE_IMPORT_ONLY) {
        v.fail(CheckRule::import_only_value, ENUMERATIONS[enumeration]);
        if (enumeration == ENUM_MODE) {
            // An import-only mode is a submode now: say how it is written.
            if (const ValueRow* sub = find_plain_value(ENUM_SUBMODE, value)) {
                v.detail2 = sub->scope;
                v.detail3 = sub->text;
            }
        }
    } else if ((v.row->flags & VALUE_DELETED) && enumeration == ENUM_DXCC) {
        v.fail(CheckRule::deleted_dxcc);
    }
    return v;
}

// CreditList or AwardList: items of Credit, each with an optional ":" and media of QSL_Medium
// joined by "&" (DXCC:CARD&LOTW), or import-only items of Award.
Verdict check_credit_list(std::string_view value, std::uint8_t credit, std::uint8_t award) {
    Verdict v;
    // Holds the first item found in Award. It is reported only when the whole list holds no bad
    // item, so an error is not hidden behind this warning.
    std::string_view award_item;
    bool bad = false;
    const std::string_view item = first_bad_item(
        value, ',',
        [&](std::string_view it) {
            const std::size_t colon = it.find(':');
            // The part before ':' must be a Credit. Once it is, the media alone decide: in
            // "DXCC:CARD&XYZ" the name passes, CARD and XYZ are looked up, and if XYZ is no medium
            // the whole item is bad, without being tried as an award.
            if (find_plain_value(credit, it.substr(0, colon))) {
                if (colon == std::string_view::npos) return true;
                bool bad_medium = false;
                // Only `bad_medium` matters here; the medium itself is not kept, since the finding
                // names the whole item.
                first_bad_item(
                    it.substr(colon + 1), '&',
                    [](std::string_view m) {
                        return find_plain_value(ENUM_QSL_MEDIUM, m) != nullptr;
                    },
                    bad_medium);
                return !bad_medium;
            }
            if (award != NO_ENUMERATION && find_plain_value(award, it)) {
                if (award_item.empty()) award_item = it;
                return true;
            }
            return false;
        },
        bad);
    if (bad) return v.fail_item(CheckRule::enumeration, item, ENUMERATIONS[credit]);
    if (!award_item.empty())
        return v.fail_item(CheckRule::import_only_value, award_item, ENUMERATIONS[award]);
    return v;
}

bool starts_with_sponsor(std::string_view item) noexcept {
    for (const ValueRow& row : VALUES) {
        if (row.enumeration != ENUM_AWARD_SPONSOR) continue;
        // The item must be longer than the prefix, so that something follows the sponsor: with a
        // row "ARRL_", the item "ARRL_X" passes and "ARRL_" alone does not. Letter case is
        // ignored.
        if (item.size() > row.text.size() &&
            ascii_iequal_any(item.substr(0, row.text.size()), row.text))
            return true;
    }
    return false;
}

// Whether `item` is "STATE,County", both parts present and the county on one line.
bool is_county(std::string_view item) noexcept {
    // Splits at the first comma. "MA,Franklin" passes, while ",Franklin" and "MA," lack a part.
    // Line breaks are searched for from the comma on.
    const std::size_t comma = item.find(',');
    return comma != std::string_view::npos && comma > 0 && comma + 1 < item.size() &&
           item.find_first_of("\r\n", comma) == std::string_view::npos;
}

}  // namespace

namespace detail {

// Picks the test for the type and returns at most one broken rule, the first one met. `user` is
// given only for a field declared in the header, and NO_ENUMERATION stands for a field without a
// table. Apart from raising `non_ascii` for plain strings, it changes nothing outside the verdict,
// so the caller does the reporting.
Verdict check_typed_value(ValueType type, std::string_view value, std::uint8_t enumeration,
                          std::uint8_t enumeration2, std::string_view minimum,
                          std::string_view maximum, const UserDefinedField* user,
                          std::uint32_t& non_ascii) {
    Verdict v;
    bool bad = false;
    std::string_view item;
    switch (type) {
        case ValueType::string:
        case ValueType::multiline_string:
            if (has_non_ascii(value)) ++non_ascii;
            // Not strict: the look-up can still find an import-only or deleted value, but text
            // outside the enumeration is accepted.
            if (enumeration != NO_ENUMERATION) return check_enumeration(enumeration, value, false);
            return v;
        case ValueType::intl_string:
        // The international types may hold any character, so their text is neither tested nor
        // counted in `non_ascii`.
        case ValueType::intl_multiline_string:
            return v;
        case ValueType::boolean:
            // The size is tested first, so value[0] is read only when there is exactly one byte.
            // Lower-case y and n pass as well and are marked as respelled.
            if (value.size() != 1 || (ascii_upper(value[0]) != 'Y' && ascii_upper(value[0]) != 'N'))
                return v.fail(CheckRule::boolean);
            v.respelled = value[0] == 'y' || value[0] == 'n';
            return v;
        case ValueType::number:
        case ValueType::integer:
        case ValueType::positive_integer:
            return check_numeric(type, value, minimum, maximum);
        case ValueType::date:
            switch (date_shape(value)) {
                case DateShape::valid:
                    return v;
                case DateShape::invalid:
                    return v.fail(CheckRule::date);
                case DateShape::before_1930:
                    return v.fail(CheckRule::date_before_1930);
            }
            return v;
        case ValueType::time:
            return is_time(value) ? v : v.fail(CheckRule::time);
        case ValueType::enumeration:
            if (enumeration != NO_ENUMERATION) return check_enumeration(enumeration, value, true);
            // A declared enumeration without a list of values has nothing to compare with, so any
            // value passes. With a list, letter case is ignored, and a spelling other than the
            // declared one is only marked.
            if (user && !user->values.empty()) {
                for (const std::string& allowed : user->values) {
                    if (ascii_iequal_any(value, allowed)) {
                        v.respelled = value != allowed;
                        return v;
                    }
                }
                return v.fail(CheckRule::enumeration);
            }
            return v;
        case ValueType::grid_square:
            return is_grid_square(value) ? v : v.fail(CheckRule::grid_square);
        case ValueType::grid_square_ext:
            return is_grid_square_ext(value) ? v : v.fail(CheckRule::grid_square_ext);
        case ValueType::grid_square_list:
            // `bad` tells whether an item failed; `item` is then the one to name in the message.
            // The other list types below follow the same pattern.
            item = first_bad_item(value, ',', is_grid_square, bad);
            return bad ? v.fail_item(CheckRule::grid_square, item) : v;
        case ValueType::location:
            return is_location(value) ? v : v.fail(CheckRule::location);
        case ValueType::iota_ref:
            return is_iota(value) ? v : v.fail(CheckRule::iota);
        case ValueType::sota_ref:
            return is_sota(value) ? v : v.fail(CheckRule::sota);
        case ValueType::pota_ref:
            return is_pota(value) ? v : v.fail(CheckRule::pota);
        case ValueType::pota_ref_list:
            item = first_bad_item(value, ',', is_pota, bad);
            return bad ? v.fail_item(CheckRule::pota, item) : v;
        case ValueType::wwff_ref:
            return is_wwff(value) ? v : v.fail(CheckRule::wwff);
        case ValueType::credit_list:
            // Without a Credit table there is nothing to look the items up in, and the table names
            // used for the message could not be indexed either.
            if (enumeration == NO_ENUMERATION) return v;
            return check_credit_list(value, enumeration, enumeration2);
        case ValueType::sponsored_award_list:
            item = first_bad_item(value, ',', starts_with_sponsor, bad);
            return bad ? v.fail_item(CheckRule::enumeration, item, ENUMERATIONS[ENUM_AWARD_SPONSOR])
                       : v;
        case ValueType::secondary_subdivision_list:
            // The list needs at least two counties, so a value without ':' fails even if it is a
            // well-formed county. This rule reports the list as a whole and names no item.
            if (value.find(':') == std::string_view::npos) return v.fail(CheckRule::list);
            first_bad_item(value, ':', is_county, bad);
            return bad ? v.fail(CheckRule::list) : v;
        case ValueType::secondary_subdivision_alt_list:
            item = first_bad_item(
                value, ';',
                [](std::string_view it) {
                    return find_plain_value(ENUM_SUBDIVISION_ALT, it) != nullptr;
                },
                bad);
            return bad ? v.fail_item(CheckRule::enumeration, item,
                                     ENUMERATIONS[ENUM_SUBDIVISION_ALT])
                       : v;
    }
    return v;
}

Verdict check_user_value(const UserDefinedField& user, std::string_view value,
                         std::uint32_t& non_ascii) {
    // The one-letter type of the declaration chooses the same tests as for the fields of the
    // tables. The limits and values come from the header instead, hence no enumeration number
    // here.
    const ValueType type = type_of_indicator(user.type);
    return check_typed_value(type, value, NO_ENUMERATION, NO_ENUMERATION, user.minimum,
                             user.maximum, &user, non_ascii);
}

void set_check_memo(bool on) noexcept {
    // Relaxed order is enough, as the flag guards no other data. Each check() reads it once at its
    // start, so a change counts from the next record on. Turning the memo off does not clear it,
    // and its entries still hold when it is turned on again.
    check_memo_on.store(on, std::memory_order_relaxed);
}

}  // namespace detail

std::string_view adif_tables_version() noexcept {
    return detail::ADIF_TABLES_VERSION;
}

std::string_view check_rule_name(CheckRule rule) noexcept {
    return rule_row(rule).name;
}

std::string_view check_rule_label(CheckRule rule) noexcept {
    return rule_row(rule).label;
}

Severity check_rule_severity(CheckRule rule) noexcept {
    return rule_row(rule).severity;
}

ValueChecker::ValueChecker() = default;

ValueChecker::ValueChecker(std::vector<UserDefinedField> user_fields)
    : user_fields_(std::move(user_fields)) {}

const UserDefinedField* ValueChecker::find_user_field(std::string_view name) const noexcept {
    // Letter case is ignored, and of two declarations with the same name the first one counts.
    // check() comes here only after the tables have failed to give a row, so a declaration cannot
    // replace a field of the tables.
    for (const UserDefinedField& f : user_fields_)
        if (ascii_iequal_any(name, f.name)) return &f;
    return nullptr;
}

namespace {

// The look-ups of the records checked last on this thread, by position in the record: a
// program writes its fields in the same order, many of them with the same values (BAND, MODE,
// the station's own fields), so the next record can often skip them. An entry serves only a
// name (a value) byte for byte equal to the one it was made from, for which the look-up it
// saves gives what it gave then: the tables do not change.
class PositionMemo {
public:
    // Fields further on in a record are simply looked up each time, which keeps the memo of a
    // thread at a fixed size.
    static constexpr std::size_t POSITIONS = 64;
    // The bytes of a value are copied into the entry, because the record they came from may be
    // gone when the next one is checked. Longer values are not remembered.
    static constexpr std::size_t VALUE_BYTES = 16;

    // find_field(name) for the field at position `i`.
    const FieldRow* field(std::size_t i, std::string_view name) noexcept {
        if (i >= POSITIONS) return find_field(name);
        Entry& e = entries_[i];
        // The name is compared with the spelling of the table, so one written differently, say in
        // lower case, is looked up every time.
        if (e.row && same_text(name, e.row->name)) return e.row;
        // The remembered value belongs to the enumeration of the old field. Clearing the whole
        // entry keeps plain_value() from returning a row of another enumeration after the field at
        // this position changes.
        e = Entry{};
        e.row = find_field(name);
        return e.row;
    }

    // find_plain_value(row.enumeration, value) for the field at position `i`, after field().
    const ValueRow* plain_value(std::size_t i, const FieldRow& row,
                                std::string_view value) noexcept {
        // The entry can be used only if field() has just set it to this same row; the rows are
        // table entries, so comparing addresses is enough. The size limit also protects the memcpy
        // below.
        if (i >= POSITIONS || value.size() > VALUE_BYTES || entries_[i].row != &row)
            return find_plain_value(row.enumeration, value);
        Entry& e = entries_[i];
        // Only a value that was found is served from the memo. A failed look-up leaves `value_row`
        // null and is made again next time.
        if (e.value_row && same_text(std::string_view(e.value, e.value_size), value))
            return e.value_row;
        const ValueRow* found = find_plain_value(row.enumeration, value);
        e.value_row = found;
        e.value_size = static_cast<std::uint8_t>(value.size());
        std::memcpy(e.value, value.data(), value.size());
        return found;
    }

private:
    struct Entry {
        const FieldRow* row = nullptr;
        const ValueRow* value_row = nullptr;  // the value found last, or nullptr for none
        std::uint8_t value_size = 0;
        char value[VALUE_BYTES] = {};
    };
    std::array<Entry, POSITIONS> entries_{};
};

// The memo of this thread, or nullptr when turned off.
PositionMemo* position_memo() noexcept {
    // One memo for each thread, so no lock is needed. It is shared by the checkers used on that
    // thread, which is possible because it holds only look-ups in the tables and nothing from a
    // checker's declared fields.
    thread_local PositionMemo memo;
    return check_memo_on.load(std::memory_order_relaxed) ? &memo : nullptr;
}

// One call of check(): the record, where its findings go, and what the rules across fields
// need to know.
class RecordChecking {
public:
    RecordChecking(std::span<const FieldRef> fields, std::uint64_t record, FindingSink& sink)
        : fields_(fields), record_(record), sink_(sink) {}

    // `v` must be a failed verdict, since its rule gives the severity, and `i` the position of the
    // field it is about. The totals are raised before the sink is asked, so they are the same
    // whether it wants whole findings or only counts.
    void report(std::size_t i, const Verdict& v) {
        const Severity severity = check_rule_severity(v.rule);
        (severity == Severity::error ? result.errors : result.warnings) += 1;
        // A sink that only counts gets the rule and the field name; the scan for the identifying
        // fields and the building of the message are skipped.
        if (!sink_.wants_whole()) {
            sink_.counted(v.rule, fields_[i].name);
            return;
        }
        // Done at the first whole finding, so a record without findings does not pay for the scan.
        if (!ids_found_) find_ids();
        ValueFinding f;
        f.record = record_;
        f.call = call_;
        f.qso_date = qso_date_;
        f.time_on = time_on_;
        f.field = fields_[i].name;
        f.value = fields_[i].value;
        f.severity = severity;
        f.rule = v.rule;
        // The message reads like "TIME_ON «9999»: non è un'ora valida (HHMM o HHMMSS)". Only the
        // message shortens the value; `value` receives it uncut.
        f.message = fields_[i].name;
        f.message += " «";
        f.message += shown(fields_[i].value);
        f.message += "»: ";
        f.message += rule_text(v);
        sink_.found(std::move(f));
    }

    // check() works on this object through a reference: report() raises the totals, while check()
    // sets the other members itself.
    RecordCheck result;

private:
    void find_ids() noexcept {
        // Set before the scan, so that a record without any of the three fields is not scanned
        // again for each finding.
        ids_found_ = true;
        for (const FieldRef& f : fields_) {
            // The first non-empty value wins: an empty CALL leaves `call_` empty, and a later CALL
            // can still fill it. The same holds for the other two.
            if (call_.empty() && ascii_iequal_any(f.name, "CALL")) call_ = f.value;
            if (qso_date_.empty() && ascii_iequal_any(f.name, "QSO_DATE")) qso_date_ = f.value;
            if (time_on_.empty() && ascii_iequal_any(f.name, "TIME_ON")) time_on_ = f.value;
        }
    }

    std::span<const FieldRef> fields_;
    std::uint64_t record_;
    FindingSink& sink_;
    bool ids_found_ = false;
    // Views into the text of the record, valid only as long as the fields passed to check().
    std::string_view call_, qso_date_, time_on_;
};

// Keeps every finding whole, in a vector.
class FindingList final : public FindingSink {
public:
    explicit FindingList(std::vector<ValueFinding>& findings) noexcept : findings_(findings) {}
    bool wants_whole() const override { return true; }
    void found(ValueFinding&& finding) override { findings_.push_back(std::move(finding)); }
    // report() does not call this here, because wants_whole() is true; the interface requires a
    // body.
    void counted(CheckRule, std::string_view) override {}

private:
    std::vector<ValueFinding>& findings_;
};

}  // namespace

RecordCheck ValueChecker::check(std::span<const FieldRef> fields, std::uint64_t record,
                                std::vector<ValueFinding>& findings) const {
    // New findings go after those already in the vector, which is not cleared, so one vector can
    // collect the findings of many records.
    FindingList list(findings);
    return check(fields, record, list);
}

RecordCheck ValueChecker::check(std::span<const FieldRef> fields, std::uint64_t record,
                                FindingSink& sink) const {
    // Works in three steps: each field by itself, then the fields whose meaning depends on
    // another, then the frequencies against the bands. Findings therefore need not come in field
    // order: a wrong SUBMODE is normally reported after a bad value that stands later in the
    // record.
    RecordChecking run(fields, record, sink);
    RecordCheck& result = run.result;
    PositionMemo* const memo = position_memo();
    // The values that scope others (DXCC, MY_DXCC, MODE), as the tables spell them; the
    // fields scoped by them wait until every field has been seen.
    std::array<std::string_view, SCOPE_SLOT_COUNT> scopes{};
    // A fixed array avoids an allocation for each record. Once it is full, a further scoped field
    // is checked at once, against the scopes seen up to that point.
    constexpr std::size_t deferred_max = 8;
    std::array<std::pair<std::size_t, const FieldRow*>, deferred_max> deferred;
    std::size_t deferred_count = 0;
    // FREQ and FREQ_RX that are numbers, BAND and BAND_RX that are bands.
    Decimal freq, freq_rx;
    // fields.size() is no valid position and stands for "no frequency to check"; check_band
    // returns at once on it.
    std::size_t freq_at = fields.size(), freq_rx_at = fields.size();
    const ValueRow* band = nullptr;
    const ValueRow* band_rx = nullptr;
    // Tell a BAND that is absent from one whose value is no band, as `band` is null for both. They
    // are set only on the long way below, which is enough: a BAND accepted on the short way leaves
    // `band` non-null, and then they are not consulted.
    bool band_given = false, band_rx_given = false;

    // What a value that stands as written tells the rules across fields; `number` is the
    // value read as a Number, when it is one.
    const auto note = [&](std::size_t i, const FieldRow& row, const ValueRow* found,
                          const Decimal* number) {
        const std::size_t at = field_index(row);
        // An import-only MODE does not become a scope, so a SUBMODE beside it is not also reported
        // as belonging to another mode. If a field is repeated, the later value replaces the
        // earlier one.
        if (row.scope_slot != NO_SCOPE && found &&
            !(at == FIELD_MODE && (found->flags & VALUE_IMPORT_ONLY)))
            scopes[row.scope_slot] = found->text;
        if (at == FIELD_FREQ) {
            freq_at = number ? i : fields.size();
            // The number is copied, because the caller's Decimal lives only until the end of its
            // own step.
            if (number) freq = *number;
        } else if (at == FIELD_FREQ_RX) {
            freq_rx_at = number ? i : fields.size();
            if (number) freq_rx = *number;
        } else if (at == FIELD_BAND) {
            band = found;
        } else if (at == FIELD_BAND_RX) {
            band_rx = found;
        }
    };

    // Runs after the scopes are known. An empty `scope` means that the record gave no usable value
    // for the field this one depends on, and then no mismatch is reported.
    const auto check_scoped = [&](std::size_t i, const FieldRow& row) {
        const std::string_view value = fields[i].value;
        const std::string_view scope = scopes[row.scoped_by];
        Verdict v;
        if (row.type != ValueType::enumeration) {
            // SUBMODE: a String, so any text will do, but a submode of the tables must be
            // one of the record's MODE.
            result.non_ascii_values += has_non_ascii(value);
            const ValueRows rows = find_value(row.enumeration, value);
            // A text that is no submode of the tables is accepted as it is and does not count as
            // fixable.
            if (rows.empty()) return;
            result.fixable |= !same_text(rows.first->text, value);
            if (rows.first->flags & VALUE_IMPORT_ONLY) {
                run.report(i, v.fail(CheckRule::import_only_value, ENUMERATIONS[row.enumeration]));
            } else if (!scope.empty() && !ascii_iequal_any(rows.first->scope, scope)) {
                // SUBMODE USB in a record with MODE CW puts SSB, the mode it belongs to, in
                // `detail` and CW in `detail2`. The test for import-only values comes first, so
                // one SUBMODE gives at most one finding.
                v.fail(CheckRule::submode, rows.first->scope);
                v.detail2 = scope;
                run.report(i, v);
            }
            return;
        }
        // A subdivision: one of the record's DXCC entity, when the tables list that entity's.
        if (scope.empty()) return;
        const ValueRows rows = find_value(row.enumeration, value);
        // Different entities can use the same code, so the look-up may give several rows. One
        // whose scope is the record's entity is enough, and only that row decides on the spelling
        // and the import-only flag.
        for (const ValueRow* r = rows.first; r != rows.last; ++r) {
            if (ascii_iequal_any(r->scope, scope)) {
                result.fixable |= !same_text(r->text, value);
                if (r->flags & VALUE_IMPORT_ONLY)
                    run.report(i,
                               v.fail(CheckRule::import_only_value, ENUMERATIONS[row.enumeration]));
                return;
            }
        }
        // Reached when no row fits the entity. An entity for which the tables hold no subdivisions
        // gives no finding, as nothing shows the value to be wrong.
        if (has_scope(row.enumeration, scope)) run.report(i, v.fail(CheckRule::subdivision, scope));
    };

    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view name = fields[i].name;
        const std::string_view value = fields[i].value;
        // An empty value is no finding, even in an unknown field. The tests below can therefore
        // count on at least one byte.
        if (value.empty() || is_app_field(name)) continue;
        const FieldRow* row = memo ? memo->field(i, name) : find_field(name);
        if (!row) {
            if (const UserDefinedField* user = find_user_field(name)) {
                const Verdict v = check_user_value(*user, value, result.non_ascii_values);
                if (!v.ok) run.report(i, v);
                // Asked also for a value that passed, since a valid value may still be spelled
                // differently from its declaration.
                result.fixable |= v.fixable(value);
                continue;
            }
            run.report(i, Verdict{}.fail(CheckRule::unknown_field));
            continue;
        }
        // The check goes on after this finding, so an import-only field with a bad value gives
        // two.
        if (row->flags & FIELD_IMPORT_ONLY)
            run.report(i, Verdict{}.fail(CheckRule::import_only_field));
        // The usual values take a short way: a value that stands as written, and whose form
        // no fix would change, needs nothing else.
        switch (row->type) {
            case ValueType::string:
            case ValueType::multiline_string:
                if (row->enumeration != NO_ENUMERATION) break;
                // A string with an enumeration has left the switch before this line and is counted
                // further down, so no value is counted twice.
                result.non_ascii_values += has_non_ascii(value);
                continue;
            case ValueType::date:
                if (date_shape(value) == DateShape::valid) continue;
                break;
            case ValueType::time:
                if (is_time(value)) continue;
                break;
            case ValueType::grid_square:
                if (is_grid_square(value)) continue;
                break;
            case ValueType::number:
                // A number out of range also takes the long way, so that the finding can name the
                // limit it breaks.
                if (Decimal d; parse_number(value, d) && in_field_range(d, *row)) {
                    note(i, *row, nullptr, &d);
                    continue;
                }
                break;
            case ValueType::enumeration:
                // A subdivision cannot be judged by its text alone, as its DXCC entity may come
                // later in the record; it goes to the deferred fields below.
                if (row->scoped_by == NO_SCOPE && row->enumeration != NO_ENUMERATION) {
                    const ValueRow* found = memo ? memo->plain_value(i, *row, value)
                                                 : find_plain_value(row->enumeration, value);
                    // A row with any flag, such as import-only or deleted, takes the long way,
                    // because it may need a finding.
                    if (found && found->flags == 0) {
                        // The value is valid in any letter case but counts as fixable when the
                        // table spells it differently: "20M" passes where the table has "20m".
                        result.fixable |= !same_text(found->text, value);
                        note(i, *row, found, nullptr);
                        continue;
                    }
                }
                break;
            default:
                break;
        }
        // Skips check_typed_value altogether: check_scoped does the whole check of these fields,
        // including the count of non-ASCII text.
        if (row->scoped_by != NO_SCOPE) {
            if (deferred_count < deferred_max) {
                deferred[deferred_count++] = {i, row};
            } else {
                check_scoped(i, *row);
            }
            continue;
        }
        const std::size_t at = field_index(*row);
        // A BAND that is no band: FREQ has nothing to be checked against, nor fixed by.
        band_given |= at == FIELD_BAND;
        band_rx_given |= at == FIELD_BAND_RX;
        // The null stands for the user declaration, as this field comes from the tables and its
        // limits and enumerations are in the row.
        const Verdict v =
            check_typed_value(row->type, value, row->enumeration, row->enumeration2, row->minimum,
                              row->maximum, nullptr, result.non_ascii_values);
        if (!v.ok) run.report(i, v);
        // An import-only MODE counts as fixable whatever its spelling, since it can be written as
        // a MODE with a SUBMODE.
        result.fixable |=
            v.fixable(value) || (at == FIELD_MODE && v.row && (v.row->flags & VALUE_IMPORT_ONLY));
        if (v.usable()) {
            Decimal d;
            // Only a Number is parsed here, and the result matters to note() just for the
            // frequencies; other types pass a null pointer.
            const bool number = row->type == ValueType::number && parse_number(value, d);
            note(i, *row, v.row, number ? &d : nullptr);
        }
    }
    // By now each field has been seen, so a STATE written before its DXCC is checked against the
    // right entity. The deferred fields keep the order they have in the record.
    for (std::size_t k = 0; k < deferred_count; ++k)
        check_scoped(deferred[k].first, *deferred[k].second);

    const auto check_band = [&](std::size_t at, const Decimal& f, const ValueRow* b, bool given) {
        if (at == fields.size()) return;
        // Without a BAND no finding is made, only a hint that a fix may help. FREQ 14074 lies in
        // no band when read as MHz and sets `fixable`, while 14.074 lies in one and does not.
        if (!b) {
            // No band to check against; a frequency in no band at all may be in Hz or kHz.
            if (!given && !f.negative)
                result.fixable |= std::none_of(BANDS.begin(), BANDS.end(), [&](const BandRow& r) {
                    // The distance from the start of BANDS is the band's index, the same number
                    // that a BAND value carries in its `band` member.
                    return band_contains(static_cast<std::uint8_t>(&r - BANDS.data()), f);
                });
            return;
        }
        if (band_contains(b->band, f)) return;
        Verdict v;
        // The finding is put on the frequency, not on the BAND, with the band's name and limits
        // for the message.
        v.fail(CheckRule::freq_band, b->text);
        v.detail2 = BANDS[b->band].lower;
        v.detail3 = BANDS[b->band].upper;
        run.report(at, v);
        result.fixable = true;
    };
    // Each frequency is checked against its own band: a FREQ_RX is not compared with BAND, nor a
    // FREQ with BAND_RX.
    check_band(freq_at, freq, band, band_given);
    check_band(freq_rx_at, freq_rx, band_rx, band_rx_given);
    return result;
}

}  // namespace adif
