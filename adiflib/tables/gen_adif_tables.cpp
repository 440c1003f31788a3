// gen_adif_tables: turns the ADIF tables' text file (adif_tables.txt, see
// scripts/derive_adif_tables.py for its format) into the C++ tables the core's check reads.
//
//   gen_adif_tables adif_tables.txt adif_tables_data.inc
//
// The build runs it, so the tables follow the text file without any other tool. It refuses a
// file it does not understand (an unknown data type, a field naming an enumeration that has
// no values, a band without limits) with a message naming the line, so that a new ADIF
// version that needs new code fails the build instead of checking less.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/detail/adif_table_types.h"

namespace {

using adif::detail::ValueType;

struct TypeName {
    std::string_view name;
    ValueType type;
    std::string_view spelled;
};

// The ADIF data types the check knows, by the names the tables use.
constexpr TypeName TYPES[] = {
    {"String", ValueType::string, "string"},
    {"MultilineString", ValueType::multiline_string, "multiline_string"},
    {"IntlString", ValueType::intl_string, "intl_string"},
    {"IntlMultilineString", ValueType::intl_multiline_string, "intl_multiline_string"},
    {"Boolean", ValueType::boolean, "boolean"},
    {"Number", ValueType::number, "number"},
    {"Integer", ValueType::integer, "integer"},
    {"PositiveInteger", ValueType::positive_integer, "positive_integer"},
    {"Date", ValueType::date, "date"},
    {"Time", ValueType::time, "time"},
    {"Enumeration", ValueType::enumeration, "enumeration"},
    {"GridSquare", ValueType::grid_square, "grid_square"},
    {"GridSquareExt", ValueType::grid_square_ext, "grid_square_ext"},
    {"GridSquareList", ValueType::grid_square_list, "grid_square_list"},
    {"Location", ValueType::location, "location"},
    {"IOTARefNo", ValueType::iota_ref, "iota_ref"},
    {"SOTARef", ValueType::sota_ref, "sota_ref"},
    {"POTARef", ValueType::pota_ref, "pota_ref"},
    {"POTARefList", ValueType::pota_ref_list, "pota_ref_list"},
    {"WWFFRef", ValueType::wwff_ref, "wwff_ref"},
    {"CreditList,AwardList", ValueType::credit_list, "credit_list"},
    {"SponsoredAwardList", ValueType::sponsored_award_list, "sponsored_award_list"},
    {"SecondarySubdivisionList", ValueType::secondary_subdivision_list,
     "secondary_subdivision_list"},
    {"SecondaryAdministrativeSubdivisionListAlt", ValueType::secondary_subdivision_alt_list,
     "secondary_subdivision_alt_list"},
};

const TypeName* find_type(std::string_view name) {
    for (const TypeName& t : TYPES)
        if (t.name == name) return &t;
    return nullptr;
}

struct Field {
    std::string name;
    const TypeName* type = nullptr;
    std::vector<std::string> enumerations;  // without scope
    std::string scope_field;                // the field in brackets, or ""
    std::string minimum, maximum;
    bool import_only = false;
    bool header = false;
};

struct Value {
    std::string enumeration;
    std::string text;
    std::string scope;  // mode= or dxcc=
    std::string lower, upper;
    bool import_only = false;
    bool deleted = false;
};

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    std::cerr << "gen_adif_tables: line " << line << ": " << what << '\n';
    std::exit(1);
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', begin);
        parts.push_back(line.substr(begin, tab - begin));
        if (tab == std::string::npos) return parts;
        begin = tab + 1;
    }
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// An ADIF Number: an optional minus, digits with at most one decimal point among them.
bool is_number(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X\"\"", b);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The lookup key of `text`, as C++.
std::string key_of(std::string_view text) {
    const adif::detail::TextKey k = adif::detail::text_key(text);
    char buf[64];
    std::snprintf(buf, sizeof buf, "{0x%016llXULL, 0x%016llXULL}",
                  static_cast<unsigned long long>(k.head), static_cast<unsigned long long>(k.tail));
    return buf;
}

std::string number_or(std::size_t v, std::size_t none, std::string_view none_name) {
    return v == none ? std::string(none_name) : std::to_string(v);
}

// An open-addressing table of row numbers + 1 (0: free), twice as large as needed at least,
// filled with the first row of each key.
template <class Key>
std::vector<std::uint16_t> slots(const std::vector<Key>& keys, std::size_t min_size) {
    std::size_t size = min_size;
    while (size < keys.size() * 3) size *= 2;
    std::vector<std::uint16_t> table(size, 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i].first == keys[i - 1].first &&
            upper(keys[i].second) == upper(keys[i - 1].second))
            continue;  // a run of rows with one key: the slot holds its first row
        const std::string& text = keys[i].second;
        using namespace adif::detail;
        std::size_t s = key_hash(keys[i].first, hash_key(raw_key(text)), text.size()) & (size - 1);
        while (table[s] != 0) s = (s + 1) & (size - 1);
        table[s] = static_cast<std::uint16_t>(i + 1);
    }
    return table;
}

void write_slots(std::ostream& out, std::string_view name, const std::vector<std::uint16_t>& t) {
    out << "inline constexpr std::array<std::uint16_t, " << t.size() << "> " << name << "{";
    for (std::size_t i = 0; i < t.size(); ++i) out << (i % 24 == 0 ? "\n    " : " ") << t[i] << ',';
    out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen_adif_tables adif_tables.txt output.inc\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "gen_adif_tables: cannot read " << argv[1] << '\n';
        return 1;
    }

    std::string version;
    std::vector<std::pair<char, const TypeName*>> indicators;
    std::vector<Field> fields;
    std::vector<Value> values;
    std::map<std::string, std::size_t> value_counts;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> p = split_tabs(line);
        if (p[0] == "version" && p.size() == 2) {
            version = p[1];
        } else if (p[0] == "type" && (p.size() == 3 || p.size() == 4)) {
            const TypeName* t = find_type(p[1]);
            if (t && p[2] != "-") {
                if (p[2].size() != 1) fail(number, "a type indicator of one letter expected");
                indicators.emplace_back(p[2][0], t);
            }
        } else if (p[0] == "field" && p.size() >= 6) {
            Field f;
            f.name = p[1];
            if (f.name != upper(f.name)) fail(number, "field names are upper case");
            f.type = find_type(p[2]);
            if (!f.type) fail(number, "the data type " + p[2] + " is new: the check needs code");
            if (p[3] != "-") {
                std::string e = p[3];
                if (const std::size_t open = e.find('['); open != std::string::npos) {
                    if (e.back() != ']') fail(number, "a scope ends with ]");
                    f.scope_field = e.substr(open + 1, e.size() - open - 2);
                    e.resize(open);
                }
                std::stringstream parts(e);
                for (std::string part; std::getline(parts, part, ',');)
                    f.enumerations.push_back(part);
            }
            f.minimum = p[4] == "-" ? "" : p[4];
            f.maximum = p[5] == "-" ? "" : p[5];
            if ((!f.minimum.empty() && !is_number(f.minimum)) ||
                (!f.maximum.empty() && !is_number(f.maximum)))
                fail(number, "a minimum or maximum that is no number");
            for (std::size_t i = 6; i < p.size(); ++i) {
                if (p[i] == "import-only") {
                    f.import_only = true;
                } else if (p[i] == "header") {
                    f.header = true;
                } else {
                    fail(number, "unknown field mark " + p[i]);
                }
            }
            fields.push_back(std::move(f));
        } else if (p[0] == "value" && p.size() >= 3) {
            Value v;
            v.enumeration = p[1];
            v.text = p[2];
            if (v.text.empty()) fail(number, "an empty value");
            for (std::size_t i = 3; i < p.size(); ++i) {
                const std::string& a = p[i];
                if (a == "import-only") {
                    v.import_only = true;
                } else if (a == "deleted") {
                    v.deleted = true;
                } else if (a.starts_with("lower=")) {
                    v.lower = a.substr(6);
                } else if (a.starts_with("upper=")) {
                    v.upper = a.substr(6);
                } else if (a.starts_with("mode=") || a.starts_with("dxcc=")) {
                    v.scope = a.substr(5);
                } else {
                    fail(number, "unknown value attribute " + a);
                }
            }
            if (v.lower.empty() != v.upper.empty() || (!v.lower.empty() && !is_number(v.lower)) ||
                (!v.upper.empty() && !is_number(v.upper)))
                fail(number, "a band needs a lower and an upper limit in MHz");
            ++value_counts[v.enumeration];
            values.push_back(std::move(v));
        } else {
            fail(number, "unknown line");
        }
    }
    if (version.empty()) fail(0, "no version line");

    // Enumerations, numbered in name order.
    std::vector<std::string> enumerations;
    for (const auto& [name, count] : value_counts) enumerations.push_back(name);
    if (enumerations.size() >= adif::detail::NO_ENUMERATION) fail(0, "too many enumerations");
    auto enumeration_number = [&](const std::string& name) -> std::size_t {
        const auto it = std::find(enumerations.begin(), enumerations.end(), name);
        return static_cast<std::size_t>(it - enumerations.begin());
    };
    if (enumeration_number("Band") == enumerations.size()) fail(0, "no Band values");

    // Scope slots: one per field that scopes another.
    std::vector<std::string> scope_fields;
    for (const Field& f : fields) {
        for (const std::string& e : f.enumerations)
            if (enumeration_number(e) == enumerations.size())
                fail(0, "the field " + f.name + " names the enumeration " + e +
                            ", which has no values");
        if (f.scope_field.empty()) continue;
        if (std::none_of(fields.begin(), fields.end(),
                         [&](const Field& g) { return g.name == f.scope_field; }))
            fail(0, "the field " + f.name + " is scoped by " + f.scope_field + ", no field");
        if (std::find(scope_fields.begin(), scope_fields.end(), f.scope_field) ==
            scope_fields.end())
            scope_fields.push_back(f.scope_field);
    }

    // Values in key order (enumeration, upper-cased text), so that the rows of one key (a
    // subdivision code used by several entities) follow each other.
    std::stable_sort(values.begin(), values.end(), [&](const Value& a, const Value& b) {
        const std::size_t ea = enumeration_number(a.enumeration);
        const std::size_t eb = enumeration_number(b.enumeration);
        if (ea != eb) return ea < eb;
        return upper(a.text) < upper(b.text);
    });
    std::vector<std::pair<std::uint64_t, std::string>> value_keys;
    std::vector<std::pair<std::uint64_t, std::string>> scope_keys;
    std::vector<std::pair<std::size_t, std::string>> scopes;
    std::set<std::pair<std::size_t, std::string>> seen_scopes;
    for (const Value& v : values) {
        const std::size_t e = enumeration_number(v.enumeration);
        value_keys.emplace_back(adif::detail::value_seed(static_cast<std::uint8_t>(e)), v.text);
        if (!v.scope.empty() && seen_scopes.insert({e, upper(v.scope)}).second) {
            scopes.emplace_back(e, v.scope);
            scope_keys.emplace_back(adif::detail::scope_seed(static_cast<std::uint8_t>(e)),
                                    v.scope);
        }
    }
    std::vector<std::pair<std::uint64_t, std::string>> field_keys;
    for (const Field& f : fields) field_keys.emplace_back(adif::detail::FIELD_SEED, f.name);
    if (values.size() >= 0xFFFF || fields.size() >= 0xFFFF) fail(0, "tables too large");

    std::ostringstream out;
    out << "// Generated by gen_adif_tables from adiflib/tables/adif_tables.txt: do not edit.\n\n";
    out << "inline constexpr std::string_view ADIF_TABLES_VERSION = " << quoted(version) << ";\n\n";
    out << "inline constexpr std::array<std::string_view, " << enumerations.size()
        << "> ENUMERATIONS{\n";
    for (const std::string& e : enumerations) out << "    " << quoted(e) << ",\n";
    out << "};\n\n";

    out << "inline constexpr std::size_t SCOPE_SLOT_COUNT = " << scope_fields.size() << ";\n\n";
    out << "inline constexpr std::array<FieldRow, " << fields.size() << "> FIELDS{{\n";
    for (const Field& f : fields) {
        const std::size_t e1 =
            f.enumerations.empty() ? enumerations.size() : enumeration_number(f.enumerations[0]);
        const std::size_t e2 =
            f.enumerations.size() < 2 ? enumerations.size() : enumeration_number(f.enumerations[1]);
        const auto scope_of = [&](const std::string& name) {
            const auto it = std::find(scope_fields.begin(), scope_fields.end(), name);
            return static_cast<std::size_t>(it - scope_fields.begin());
        };
        const std::size_t scoped_by =
            f.scope_field.empty() ? scope_fields.size() : scope_of(f.scope_field);
        out << "    {" << quoted(f.name) << ", " << key_of(f.name)
            << ", ValueType::" << f.type->spelled << ", "
            << number_or(e1, enumerations.size(), "NO_ENUMERATION") << ", "
            << number_or(e2, enumerations.size(), "NO_ENUMERATION") << ", "
            << number_or(scoped_by, scope_fields.size(), "NO_SCOPE") << ", "
            << number_or(scope_of(f.name), scope_fields.size(), "NO_SCOPE") << ", "
            << ((f.import_only ? 1 : 0) | (f.header ? 2 : 0)) << ", " << quoted(f.minimum) << ", "
            << quoted(f.maximum) << "},\n";
    }
    out << "}};\n\n";

    std::vector<const Value*> bands;
    out << "inline constexpr std::array<ValueRow, " << values.size() << "> VALUES{{\n";
    for (const Value& v : values) {
        std::size_t band = adif::detail::NO_BAND;
        if (!v.lower.empty()) {
            band = bands.size();
            bands.push_back(&v);
        }
        out << "    {" << quoted(v.text) << ", " << key_of(v.text) << ", " << quoted(v.scope)
            << ", " << enumeration_number(v.enumeration) << ", "
            << ((v.import_only ? 1 : 0) | (v.deleted ? 2 : 0)) << ", "
            << number_or(band, adif::detail::NO_BAND, "NO_BAND") << "},\n";
    }
    out << "}};\n\n";
    if (bands.empty() || bands.size() >= adif::detail::NO_BAND) fail(0, "no bands");
    out << "inline constexpr std::array<BandRow, " << bands.size() << "> BANDS{{\n";
    for (const Value* b : bands)
        out << "    {" << quoted(b->lower) << ", " << quoted(b->upper) << "},\n";
    out << "}};\n\n";

    out << "inline constexpr std::array<ScopeRow, " << scopes.size() << "> SCOPES{{\n";
    for (const auto& [e, scope] : scopes)
        out << "    {" << quoted(scope) << ", " << key_of(scope) << ", " << e << "},\n";
    out << "}};\n\n";

    out << "inline constexpr std::array<IndicatorRow, " << indicators.size() << "> INDICATORS{{\n";
    for (const auto& [c, t] : indicators)
        out << "    {'" << c << "', ValueType::" << t->spelled << "},\n";
    out << "}};\n\n";

    write_slots(out, "FIELD_SLOTS", slots(field_keys, 256));
    write_slots(out, "VALUE_SLOTS", slots(value_keys, 256));
    write_slots(out, "SCOPE_SLOTS", slots(scope_keys, 64));

    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
        std::cerr << "gen_adif_tables: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
