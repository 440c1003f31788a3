// The ADIF tables read again, apart from the core: straight from adiflib/tables/adif_tables.txt
// into maps, with the rules of each data type written as regular expressions and the numbers
// compared as padded digit strings. The tests and the value fuzzer compare what it finds in a
// record (field and severity) with what the core's ValueChecker finds.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "adiflib/adif.h"

namespace independent_adif {

// An empty `scope_field`, `min` or `max` means that the field has no such limit; the "-" that the
// file writes for an absent entry is not stored.
struct FieldDef {
    std::string type;                // as the file writes it: "Number", "CreditList,AwardList"
    std::vector<std::string> enums;  // without scope
    std::string scope_field;         // "DXCC" for Primary_Administrative_Subdivision[DXCC]
    std::string min, max;
    bool import_only = false;
};

// `lower` and `upper` stay as digit strings, since `compare_numbers` works on text. The checker
// reads them for the rows of the Band enumeration.
struct ValueDef {
    std::string text;
    std::string scope;  // mode= or dxcc=
    std::string lower, upper;
    bool import_only = false;
    bool deleted = false;
};

// The inner container is a multimap because one value may have a row in several scopes. Its keys
// are upper-cased, so a lookup must upper-case its value first.
struct Tables {
    std::string version;
    std::map<std::string, FieldDef> fields;
    // enumeration -> upper-cased value -> its rows
    std::map<std::string, std::multimap<std::string, ValueDef>> values;
    std::map<char, std::string> indicators;  // 'N' -> "Number"
};

// Changes ASCII letters alone, whatever the locale, so the bytes of a UTF-8 character pass through
// untouched.
inline std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// `text` cut at every `sep`, empty pieces kept.
inline std::vector<std::string> pieces(const std::string& text, char sep) {
    // Starting with one empty piece means the result is never empty, so callers may read `[0]`.
    // "a,,b" gives three pieces and "a," gives two, the last one empty.
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Each row is cut at tabs and its first column says what it describes. A column that must be there
// is first read with `at`, so a short row throws instead of giving a half-filled entry.
inline Tables read_tables(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    Tables t;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> p = pieces(line, '\t');
        if (p[0] == "version") {
            t.version = p.at(1);
        } else if (p[0] == "type") {
            if (p.at(2) != "-") t.indicators[p[2][0]] = p[1];
        } else if (p[0] == "field") {
            FieldDef f;
            f.type = p.at(2);
            std::string e = p.at(3);
            if (const auto open = e.find('['); open != std::string::npos) {
                // The closing bracket must be the last character. In
                // `Primary_Administrative_Subdivision[DXCC]` the bracket opens at 34 of 40
                // characters, so 40 - 34 - 2 = 4 characters, `DXCC`, are taken.
                f.scope_field = e.substr(open + 1, e.size() - open - 2);
                e = e.substr(0, open);
            }
            if (e != "-") f.enums = pieces(e, ',');
            f.min = p.at(4) == "-" ? "" : p[4];
            f.max = p.at(5) == "-" ? "" : p[5];
            for (std::size_t i = 6; i < p.size(); ++i) f.import_only |= p[i] == "import-only";
            t.fields[p[1]] = f;
        } else if (p[0] == "value") {
            ValueDef v;
            v.text = p.at(2);
            for (std::size_t i = 3; i < p.size(); ++i) {
                const std::string& a = p[i];
                // An attribute is either a bare flag or key=value. "lower=7.0" gives the key
                // "lower" and the value "7.0"; "deleted" has no equals sign, so `find` returns
                // npos and the whole text is the key.
                const std::string key = a.substr(0, a.find('='));
                const std::string val =
                    a.find('=') == std::string::npos ? "" : a.substr(a.find('=') + 1);
                if (key == "import-only") v.import_only = true;
                if (key == "deleted") v.deleted = true;
                if (key == "lower") v.lower = val;
                if (key == "upper") v.upper = val;
                if (key == "mode" || key == "dxcc") v.scope = val;
            }
            t.values[p[1]].emplace(upper(v.text), v);
        } else {
            // An unfamiliar kind of row stops the reading, so that a new sort of entry in the
            // tables cannot go unnoticed.
            throw std::runtime_error("unknown line: " + line);
        }
    }
    return t;
}

// The whole string must match, not a part of it. The cache is keyed by the pointer and not by the
// pattern's text, so pass string literals: a reused buffer with new contents would find the old
// expression. The map is shared without a lock, so calls must come from one thread at a time.
inline bool matches(const std::string& s, const char* pattern) {
    // One compiled expression per pattern, kept for the whole run.
    static std::map<const char*, std::regex> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
    return std::regex_match(s, it->second);
}

// Digits are needed on at least one side of the point: "5.", ".5" and "-0" pass, while ".", "+5",
// "1e3" and the empty string fail.
inline bool is_number(const std::string& s) {
    return matches(s, R"(-?([0-9]+\.?[0-9]*|\.[0-9]+))");
}

// Compares two Numbers: both written with as many integer and fraction digits as the longer
// has, then compared as text (the sign first).
inline int compare_numbers(std::string a, std::string b) {
    // Both arguments must already have passed `is_number` or the integer pattern. Working on
    // digits avoids rounding and overflow however long the numbers are. For -2.5 and -10 the
    // padded forms are "025" and "100"; the first is smaller in magnitude, and as both are
    // negative the result is turned round to 1, so -2.5 is the greater.
    const bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
    if (na) a.erase(0, 1);
    if (nb) b.erase(0, 1);
    auto split = [](const std::string& s) {
        const auto dot = s.find('.');
        return std::pair{s.substr(0, dot), dot == std::string::npos ? "" : s.substr(dot + 1)};
    };
    auto [ai, af] = split(a);
    auto [bi, bf] = split(b);
    const std::size_t wi = std::max(ai.size(), bi.size()), wf = std::max(af.size(), bf.size());
    const std::string pa =
        std::string(wi - ai.size(), '0') + ai + af + std::string(wf - af.size(), '0');
    const std::string pb =
        std::string(wi - bi.size(), '0') + bi + bf + std::string(wf - bf.size(), '0');
    // Zero gets the sign 0 whatever was written before it, so "-0" and "0.00" compare equal.
    const bool za = pa.find_first_not_of('0') == std::string::npos;
    const bool zb = pb.find_first_not_of('0') == std::string::npos;
    const int sa = za ? 0 : (na ? -1 : 1), sb = zb ? 0 : (nb ? -1 : 1);
    if (sa != sb) return sa < sb ? -1 : 1;
    // Both strings now have the same length and the point at the same place, so the order of the
    // text is the order of the magnitudes.
    const int c = pa.compare(pb);
    const int magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return sa < 0 ? -magnitude : magnitude;
}

// `before_1930` is set only for a date that exists, and is false whenever the function returns
// false. The caller decides what an early date means.
inline bool is_date(const std::string& s, bool& before_1930) {
    before_1930 = false;
    // This must come before the `std::stoi` calls, which would throw on text without digits.
    if (!matches(s, "[0-9]{8}")) return false;
    using namespace std::chrono;
    const year_month_day d{year{std::stoi(s.substr(0, 4))},
                           month{unsigned(std::stoi(s.substr(4, 2)))},
                           day{unsigned(std::stoi(s.substr(6, 2)))}};
    // Eight digits may still name no day: 20230229 is turned down here because 2023 is not a leap
    // year.
    if (!d.ok()) return false;
    before_1930 = d.year() < year{1930};
    return true;
}

// `field` keeps the spelling of the record, not the upper-cased name. False sorts before true, so
// for one field a warning comes before an error.
struct Finding {
    std::string field;
    bool error = true;
    bool operator<(const Finding& o) const {
        return std::tie(field, error) < std::tie(o.field, o.error);
    }
    bool operator==(const Finding&) const = default;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

class Checker {
public:
    // The tables are held by reference and must outlive the checker; the user-defined fields
    // become its own.
    Checker(const Tables& t, std::vector<adif::UserDefinedField> user)
        : t_(t), user_(std::move(user)) {}

    // The findings of one record, sorted.
    std::vector<Finding> check(const Fields& record) const {
        std::vector<Finding> out;
        std::map<std::string, std::string> by_name;  // upper-cased name -> value, first wins
        for (const auto& [n, v] : record) by_name.emplace(upper(n), v);
        for (const auto& [raw_name, value] : record) {
            // An empty value gives no finding, even under an unknown or import-only name. It still
            // takes its place in `by_name`, where it can hide a later field of the same name.
            if (value.empty()) continue;
            const std::string name = upper(raw_name);
            const auto def = t_.fields.find(name);
            // The tables are asked first, then the APP_ prefix, then the user-defined fields. A
            // user declaration that repeats a table name is therefore not consulted.
            if (def == t_.fields.end()) {
                if (name.rfind("APP_", 0) == 0) continue;
                const adif::UserDefinedField* u = nullptr;
                for (const auto& f : user_)
                    if (upper(f.name) == name) {
                        u = &f;
                        break;
                    }
                if (!u) {
                    // A name known nowhere is a warning, not an error, and its value is not looked
                    // at.
                    out.push_back({raw_name, false});
                    continue;
                }
                add(out, raw_name, user_value(*u, value));
                continue;
            }
            const FieldDef& f = def->second;
            // This does not end the check: an import-only field with a bad value gives both a
            // warning and an error.
            if (f.import_only) out.push_back({raw_name, false});
            add(out, raw_name, field_value(f, value, by_name));
            // FREQ against BAND, FREQ_RX against BAND_RX.
            if ((name == "FREQ" || name == "FREQ_RX") && is_number(value)) {
                const auto band = by_name.find(name == "FREQ" ? "BAND" : "BAND_RX");
                if (band != by_name.end()) {
                    if (const ValueDef* b = one("Band", band->second)) {
                        if (compare_numbers(value, b->lower) < 0 ||
                            compare_numbers(value, b->upper) > 0)
                            out.push_back({raw_name, true});
                    }
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    enum class Result { ok, warning, error };

    static void add(std::vector<Finding>& out, const std::string& name, Result r) {
        if (r != Result::ok) out.push_back({name, r == Result::error});
    }

    // Null when the enumeration or the value is unknown. Where several scopes hold the same value,
    // which row comes back is not fixed, so `scoped` searches the rows itself.
    const ValueDef* one(const std::string& e, const std::string& value) const {
        const auto en = t_.values.find(e);
        if (en == t_.values.end()) return nullptr;
        const auto it = en->second.find(upper(value));
        return it == en->second.end() ? nullptr : &it->second;
    }

    // Both bounds are inclusive and an empty one is no bound. `v` must already have the form of a
    // number.
    Result range(const std::string& v, const std::string& min, const std::string& max) const {
        if (!min.empty() && compare_numbers(v, min) < 0) return Result::error;
        if (!max.empty() && compare_numbers(v, max) > 0) return Result::error;
        return Result::ok;
    }

    // `strict` decides about values outside the enumeration: an error for Enumeration fields,
    // accepted for String fields, where the list is a suggestion. A deleted row matters for
    // DXCC_Entity_Code alone; in other enumerations it passes.
    Result enum_value(const std::string& e, const std::string& v, bool strict) const {
        const ValueDef* d = one(e, v);
        if (!d) return strict ? Result::error : Result::ok;
        if (d->import_only || (d->deleted && e == "DXCC_Entity_Code")) return Result::warning;
        return Result::ok;
    }

    Result by_type(const std::string& type, const std::string& v, const std::string& min,
                   const std::string& max, const std::vector<std::string>& enums) const {
        const bool has_enum = !enums.empty();
        if (type == "String" || type == "MultilineString")
            return has_enum ? enum_value(enums[0], v, false) : Result::ok;
        if (type == "IntlString" || type == "IntlMultilineString") return Result::ok;
        if (type == "Boolean") return matches(v, "[YyNn]") ? Result::ok : Result::error;
        if (type == "Number") return is_number(v) ? range(v, min, max) : Result::error;
        if (type == "Integer") return matches(v, "-?[0-9]+") ? range(v, min, max) : Result::error;
        // The pattern asks for one digit other than zero, so "007" passes and "000" fails.
        if (type == "PositiveInteger")
            return matches(v, "[0-9]*[1-9][0-9]*") ? range(v, min, max) : Result::error;
        if (type == "Date") {
            bool early = false;
            return is_date(v, early) && !early ? Result::ok : Result::error;
        }
        if (type == "Time")
            return matches(v, "([01][0-9]|2[0-3])[0-5][0-9]([0-5][0-9])?") ? Result::ok
                                                                           : Result::error;
        if (type == "Enumeration") return has_enum ? enum_value(enums[0], v, true) : Result::ok;
        // Each optional pair sits inside the one before, so a locator has 2, 4, 6 or 8 characters:
        // "JN55" passes and "JN5" fails.
        const char* grid = "[A-Ra-r]{2}([0-9]{2}([A-Xa-x]{2}([0-9]{2})?)?)?";
        if (type == "GridSquare") return matches(v, grid) ? Result::ok : Result::error;
        if (type == "GridSquareExt")
            return matches(v, "[A-Xa-x]{2}([0-9]{2})?") ? Result::ok : Result::error;
        if (type == "GridSquareList") {
            // Empty pieces are kept and match nothing, so a doubled or trailing comma makes the
            // list an error.
            for (const std::string& item : pieces(v, ','))
                if (!matches(item, grid)) return Result::error;
            return Result::ok;
        }
        if (type == "Location")
            return matches(v, R"([NSEWnsew](0[0-9]{2}|1[0-7][0-9]|180) [0-5][0-9]\.[0-9]{3})")
                       ? Result::ok
                       : Result::error;
        if (type == "IOTARefNo")
            return matches(v, "[A-Za-z]{2}-[0-9]{3}") && one("Continent", v.substr(0, 2)) &&
                           v.substr(3) != "000"
                       ? Result::ok
                       : Result::error;
        if (type == "SOTARef")
            return matches(v, "[A-Za-z0-9]{1,8}/[A-Za-z0-9]{1,4}-[0-9]{3}") ? Result::ok
                                                                            : Result::error;
        const char* pota = "[A-Za-z0-9]{1,4}-[0-9]{4,5}(@[A-Za-z]{2}-[A-Za-z0-9]{1,3})?";
        if (type == "POTARef") return matches(v, pota) ? Result::ok : Result::error;
        if (type == "POTARefList") {
            for (const std::string& item : pieces(v, ','))
                if (!matches(item, pota)) return Result::error;
            return Result::ok;
        }
        if (type == "WWFFRef")
            return matches(v, "[A-Za-z0-9]{1,4}[Ff][Ff]-[0-9]{4}") ? Result::ok : Result::error;
        // An item is a credit, optionally with a colon and media joined by "&", as in "A:B&C",
        // where A must be a known credit and B and C known media. Failing that, the whole item may
        // be a known award, which lowers the list to a warning. Anything else makes the list an
        // error at once, whatever the other items are.
        if (type == "CreditList,AwardList") {
            if (enums.size() < 2) return Result::ok;
            Result r = Result::ok;
            for (const std::string& item : pieces(v, ',')) {
                const std::vector<std::string> parts = pieces(item, ':');
                bool credit = parts.size() <= 2 && one(enums[0], parts[0]);
                if (credit && parts.size() == 2)
                    for (const std::string& m : pieces(parts[1], '&'))
                        credit = credit && one("QSL_Medium", m);
                if (credit) continue;
                if (one(enums[1], item)) {
                    r = Result::warning;
                    continue;
                }
                return Result::error;
            }
            return r;
        }
        if (type == "SponsoredAwardList") {
            for (const std::string& item : pieces(v, ',')) {
                bool sponsored = false;
                // The item must go on after the sponsor's prefix: the prefix alone is not an
                // award. The item is upper-cased because the keys are.
                for (const auto& [key, sponsor] : t_.values.at("Award_Sponsor"))
                    sponsored |= item.size() > key.size() && upper(item).rfind(key, 0) == 0;
                if (!sponsored) return Result::error;
            }
            return Result::ok;
        }
        if (type == "SecondarySubdivisionList") {
            // Two subdivisions at least, each with text on both sides of a comma: "A,B:C,D"
            // passes, "A,B" alone does not.
            const std::vector<std::string> items = pieces(v, ':');
            if (items.size() < 2) return Result::error;
            for (const std::string& item : items)
                if (!matches(item, "[^,]+,.+")) return Result::error;
            return Result::ok;
        }
        if (type == "SecondaryAdministrativeSubdivisionListAlt") {
            for (const std::string& item : pieces(v, ';'))
                if (!one("Secondary_Administrative_Subdivision_Alt", item)) return Result::error;
            return Result::ok;
        }
        // A type without a rule here stops the run rather than letting its values pass unchecked.
        throw std::runtime_error("a data type the reference does not know: " + type);
    }

    // A value within the part of its enumeration that the scoping field selects.
    Result scoped(const FieldDef& f, const std::string& v,
                  const std::map<std::string, std::string>& by_name) const {
        const std::string& e = f.enums[0];
        const auto scope_it = by_name.find(f.scope_field);
        std::string scope;
        if (scope_it != by_name.end()) {
            const FieldDef& sf = t_.fields.at(f.scope_field);
            // The scope takes the table's own spelling, not the record's, because the rows below
            // are compared with it exactly. It stays empty when the scoping field is absent or its
            // value is unknown.
            if (const ValueDef* s = one(sf.enums[0], scope_it->second)) {
                // An import-only MODE names no mode to hold submodes.
                if (!(s->import_only && sf.enums[0] == "Mode")) scope = s->text;
            }
        }
        const auto& rows = t_.values.at(e);
        const auto [first, last] = rows.equal_range(upper(v));
        // Here the enumeration is open: an unknown value passes, and so does a known one without a
        // usable scope. A known one under another scope is an error.
        if (f.type != "Enumeration") {  // SUBMODE
            if (first == last) return Result::ok;
            if (first->second.import_only) return Result::warning;
            return scope.empty() || upper(first->second.scope) == upper(scope) ? Result::ok
                                                                               : Result::error;
        }
        if (scope.empty()) return Result::ok;
        for (auto it = first; it != last; ++it)
            if (it->second.scope == scope)
                return it->second.import_only ? Result::warning : Result::ok;
        // The value has no row in this scope. That is an error only if the scope has rows at all;
        // a scope the enumeration does not cover accepts any value.
        for (const auto& [key, row] : rows)
            if (row.scope == scope) return Result::error;
        return Result::ok;
    }

    Result field_value(const FieldDef& f, const std::string& v,
                       const std::map<std::string, std::string>& by_name) const {
        if (!f.scope_field.empty() && !f.enums.empty()) return scoped(f, v, by_name);
        return by_type(f.type, v, f.min, f.max, f.enums);
    }

    // An indicator the tables do not know is treated as String, which accepts everything here
    // because no enumeration is passed on. A declared list of values is matched without regard to
    // case, and an empty list allows any value.
    Result user_value(const adif::UserDefinedField& u, const std::string& v) const {
        const auto it = t_.indicators.find(u.type);
        const std::string type = it == t_.indicators.end() ? "String" : it->second;
        if (type == "Enumeration") {
            if (u.values.empty()) return Result::ok;
            for (const std::string& allowed : u.values)
                if (upper(allowed) == upper(v)) return Result::ok;
            return Result::error;
        }
        return by_type(type, v, u.minimum, u.maximum, {});
    }

    const Tables& t_;
    std::vector<adif::UserDefinedField> user_;
};

}  // namespace independent_adif
