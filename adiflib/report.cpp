// The report: level ranks, the report text and the JSON report file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "adiflib/detail/internal.h"

namespace adif {

// The level is compared in upper case, so its case makes no difference. An absent level is read as
// an empty string and, like a name that matches neither constant, falls through to rank 1, the
// lowest.
int level_to_rank(std::optional<std::string_view> level) {
    const std::string upper = to_upper(level.value_or(std::string_view{}));
    if (upper == LOG_ERROR) return 3;
    if (upper == LOG_WARN) return 2;
    return 1;
}

namespace {

// `title` after `before`, then one line per name, in name order, each after `indent`.
void append_section(std::string& out, std::string_view title, const CountMap& counts,
                    std::string_view before = "\n\n", std::string_view indent = "\n  ") {
    // An empty map writes nothing at all, not even its title, so callers need not test for it
    // first.
    if (counts.empty()) return;
    // Pointers to the map's entries are sorted rather than copies of the names. They stay good
    // because `counts` is const here and outlives the vector.
    std::vector<const CountMap::value_type*> sorted;
    sorted.reserve(counts.size());
    for (const auto& entry : counts) sorted.push_back(&entry);
    // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    // With the default arguments the section stands after a blank line. The value check section
    // passes "\n" and a deeper indent instead, to nest the list inside its own section.
    out += before;
    out += title;
    for (const auto* entry : sorted) {
        out += indent;
        out += entry->first;
        out += ": ";
        detail::append_decimal(out, entry->second);
    }
}

// The final section of the report text when repair or another output text was on.
void append_repair_section(std::string& out, const ConversionReport& report) {
    // The run fills `repairs` when the text was repaired or when the output text is not the
    // default one. So the section can appear with `repaired` false, and then holds just the state
    // of the repair and the lines on the output text.
    if (!report.repairs) return;
    const RepairReport& r = *report.repairs;
    const RepairSummary& in = r.input;
    // Starts a new line but does not end it: each line brings its own "\n" in front. Code after a
    // call can therefore add to the same line, as the restored values and the changed records do
    // below with their brackets.
    auto line = [&out](std::string_view label, std::uint64_t n) {
        out += "\n  ";
        out += label;
        out += ": ";
        detail::append_decimal(out, n);
    };
    out += "\n\nRiparazione e testo in uscita:\n  Riparazione del testo: ";
    out += r.repaired ? "attiva" : "non attiva";
    if (r.repaired) {
        out += "\n  Codifica del testo non UTF-8: ";
        if (in.encoding.empty()) {
            out += "nessuna";
        } else {
            out += in.encoding;
            out += in.encoding_given ? " (indicata)" : " (rilevata)";
        }
        line("Valori decodificati", in.values_decoded);
        line("Valori troncati dentro un carattere UTF-8", in.values_cut);
        // The total is summed from the same entries that are listed under it, so the two agree.
        // With counts of 4 and 3 the line says 7, and the two kinds follow one level deeper.
        std::uint64_t lengths = 0;
        for (const auto& entry : in.lengths) lengths += entry.second;
        line("Lunghezze lette in un'altra convenzione", lengths);
        for (const auto& [kind, count] : in.lengths) {
            out += "\n    ";
            out += length_kind_label(kind);
            out += ": ";
            detail::append_decimal(out, count);
        }
        line("Valori ripristinati da una decodifica errata", in.values_restored);
        // Continues the line of the count just written, so it must stay right after it.
        if (!in.restored_from.empty()) {
            out += " (";
            out += in.restored_from;
            out += " letto come Latin-1)";
        }
        line("Record di chiusura esclusi", in.trailers_skipped);
        line("Record con lettura cambiata", in.records_changed);
        if (!in.changed_records.empty()) {
            // The list may hold fewer records than were changed, and the bracket then says how
            // many it shows. With 250 changed and 100 listed it opens as " (primi 100: "; with 3
            // of 3 it opens as " (" and the labels follow at once.
            out += in.records_changed > in.changed_records.size() ? " (primi " : " (";
            if (in.records_changed > in.changed_records.size()) {
                detail::append_decimal(out, in.changed_records.size());
                out += ": ";
            }
            for (std::size_t i = 0; i < in.changed_records.size(); ++i) {
                if (i > 0) out += ", ";
                const ChangedRecord& c = in.changed_records[i];
                detail::append_record_label(out, c.number, c.call, c.qso_date, c.time_on);
            }
            out += ')';
        }
    }
    out += "\n  Testo in uscita: ";
    out += output_text_label(r.output_text);
    // Transliteration is counted for ISO-8859-1 output, so the other output texts get no such line
    // here, while the JSON report carries the number in each case.
    if (r.output_text == OutputText::latin1)
        line("Valori traslitterati in ISO-8859-1", r.values_transliterated);
}

// A JSON object of counts, in the map's order. The members go straight into the object's list:
// operator[] searches every key before it inserts, which makes an object of many distinct names
// (hostile input can give a million) quadratic. A name listed twice keeps its first place and
// takes its last count, as operator[] gives; a flat hash table of member positions finds it
// without an allocation per name.
nlohmann::ordered_json count_object(const CountMap& map) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    // A reference to the list inside `obj`, not a copy: what is appended to `members` is already
    // in the object that is returned.
    auto& members = obj.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(map.size());
    // The mask is a power of two less one, grown until it is at least twice the number of entries.
    // Ten entries take it from 15 to 31, which gives 32 slots. More than half of the slots thus
    // stay free, which keeps the probing below short and guarantees that it meets a free slot and
    // ends.
    std::size_t mask = 15;
    while (mask < map.size() * 2) mask = mask * 2 + 1;
    std::vector<std::size_t> slots(mask + 1, 0);  // member position + 1; 0 is free
    // Takes the content of a used slot, which is a position plus one; a 0 here would index before
    // the first member. It goes through begin() because the list's own operator[] takes a key, not
    // a position.
    auto member = [&](std::size_t slot) -> auto& {
        return members.begin()[static_cast<std::ptrdiff_t>(slot - 1)];
    };
    for (const auto& [name, count] : map) {
        // Linear probing: the hash picks the first slot, and each slot taken by another name moves
        // the search on by one, wrapping from the last slot to 0 through the mask. The loop ends
        // at the name's own slot or at a free one, which means the name is new.
        std::size_t i = std::hash<std::string_view>{}(name)&mask;
        while (slots[i] != 0 && member(slots[i]).first != name) i = (i + 1) & mask;
        if (slots[i] != 0) {
            member(slots[i]).second = count;
        } else {
            members.emplace_back(name, count);
            // Must come after the append: the new size is the position of the new member plus one.
            // The first name stores 1, which member() turns back into position 0.
            slots[i] = members.size();
        }
    }
    return obj;
}

// The "repairs" member of the JSON report.
nlohmann::ordered_json repairs_json(const RepairReport& r) {
    nlohmann::ordered_json lengths = nlohmann::ordered_json::object();
    for (const auto& [kind, count] : r.input.lengths)
        lengths[std::string(length_kind_name(kind))] = count;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["repaired"] = r.repaired;
    j["encoding"] = r.input.encoding;
    j["encoding_given"] = r.input.encoding_given;
    j["values_decoded"] = r.input.values_decoded;
    j["values_cut"] = r.input.values_cut;
    j["lengths"] = std::move(lengths);
    j["restored_from"] = r.input.restored_from;
    j["values_restored"] = r.input.values_restored;
    j["trailers_skipped"] = r.input.trailers_skipped;
    j["records_changed"] = r.input.records_changed;
    // The numbers alone, as they have always been, and each record with its QSO beside them.
    nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
    nlohmann::ordered_json qsos = nlohmann::ordered_json::array();
    // Both arrays are filled in one pass, so the same index in each means the same record.
    for (const ChangedRecord& c : r.input.changed_records) {
        numbers.push_back(c.number);
        nlohmann::ordered_json qso = nlohmann::ordered_json::object();
        qso["record"] = c.number;
        qso["call"] = c.call;
        qso["qso_date"] = c.qso_date;
        qso["time_on"] = c.time_on;
        qsos.push_back(std::move(qso));
    }
    j["changed_records"] = std::move(numbers);
    j["changed_qsos"] = std::move(qsos);
    j["output_text"] = output_text_name(r.output_text);
    j["values_transliterated"] = r.values_transliterated;
    return j;
}

// The lines of the value check section listed at most: findings, and distinct rewrites.
constexpr std::size_t TEXT_LISTED_LINES = 100;

// The final section of the report text when the values were checked.
void append_validation_section(std::string& out, const ConversionReport& report) {
    // Writes nothing when the values were not checked.
    if (!report.validation) return;
    const ValueCheckReport& v = *report.validation;
    auto line = [&out](std::string_view indent, std::string_view label, std::uint64_t n) {
        out += '\n';
        out += indent;
        out += label;
        out += ": ";
        detail::append_decimal(out, n);
    };
    out += "\n\nControllo valori (ADIF ";
    out += v.adif_version;
    out += "):";
    line("  ", "Errori", v.errors);
    out += " | Avvisi: ";
    detail::append_decimal(out, v.warnings);
    line("  ", "Record con errori", v.records_with_errors);
    line("  ", "Record con avvisi", v.records_with_warnings);
    line("  ", "Valori String con lettere non ASCII (ammesse, non segnalate)", v.non_ascii_values);
    // With nothing found, the lists by rule and by field are left out altogether.
    if (v.errors + v.warnings > 0) {
        out += "\n  Per tipo:";
        for (std::size_t r = 0; r < v.by_rule.size(); ++r) {
            if (v.by_rule[r] == 0) continue;
            // The index into `by_rule` is the numeric value of the CheckRule, so the rules are
            // listed in the order of that enumeration. Here and in validation_json the array and
            // the enumeration must keep matching.
            const auto rule = static_cast<CheckRule>(r);
            out += "\n    ";
            out += check_rule_label(rule);
            out += check_rule_severity(rule) == Severity::error ? " (errore)" : " (avviso)";
            out += ": ";
            detail::append_decimal(out, v.by_rule[r]);
        }
        append_section(out, "  Per campo:", v.by_field, "\n", "\n    ");
    }
    if (v.listed && !v.findings.empty()) {
        const std::size_t shown = std::min(v.findings.size(), TEXT_LISTED_LINES);
        out += "\n  ";
        // Compared with the number of values found, not with the length of the list, because the
        // list itself may have been cut before it came here. With 40 findings kept out of 60 the
        // title is "Primi 40 valori segnalati:", although all 40 are shown.
        if (shown < v.errors + v.warnings) {
            out += "Primi ";
            detail::append_decimal(out, shown);
            out += " valori segnalati:";
        } else {
            out += "Valori segnalati:";
        }
        for (std::size_t i = 0; i < shown; ++i) {
            const ValueFinding& f = v.findings[i];
            out += "\n    ";
            out += f.severity == Severity::error ? "[ERRORE] " : "[AVVISO] ";
            detail::append_record_label(out, f.record, f.call, f.qso_date, f.time_on);
            out += ": ";
            out += f.message;
        }
    }
    // All that follows is about corrections, and a run that only checks ends its section here.
    if (!v.fixing) return;
    line("  ", "Valori corretti", v.values_fixed);
    line("  ", "Record corretti", v.records_fixed);
    if (!v.fixes.empty()) {
        append_section(out, "  Correzioni per campo:", v.fixed_by_field, "\n", "\n    ");
        out += "\n  Correzioni (da → a):";
        const std::size_t shown = std::min(v.fixes.size(), TEXT_LISTED_LINES);
        for (std::size_t i = 0; i < shown; ++i) {
            const ValueFixCount& f = v.fixes[i];
            out += "\n    ";
            out += f.field;
            out += " «";
            out += f.from;
            out += "» → «";
            out += f.to;
            out += "» (";
            out += fix_kind_label(f.kind);
            out += "): ";
            detail::append_decimal(out, f.count);
        }
        // Counts corrections, not distinct rewrites: those that never entered the list plus those
        // of the entries beyond the lines shown. With 102 entries, the last two counting 5 and 3,
        // and 10 not listed, the line says 18.
        std::uint64_t rest = v.fixes_not_listed;
        for (std::size_t i = shown; i < v.fixes.size(); ++i) rest += v.fixes[i].count;
        if (rest > 0) line("    ", "Altre correzioni", rest);
    }
    line("  ", "Date lasciate come sono (ordine di giorno e mese non deciso dal file)",
         v.left_date_order);
    line("  ", "Frequenze lasciate come sono (in due bande)", v.left_several_bands);
}

// The "validation" member of the JSON report.
nlohmann::ordered_json validation_json(const ValueCheckReport& v) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["adif_version"] = v.adif_version;
    j["fixing"] = v.fixing;
    j["errors"] = v.errors;
    j["warnings"] = v.warnings;
    j["records_with_errors"] = v.records_with_errors;
    j["records_with_warnings"] = v.records_with_warnings;
    j["non_ascii_values"] = v.non_ascii_values;
    nlohmann::ordered_json by_rule = nlohmann::ordered_json::object();
    // Rules with no finding are left out, so a reader of the JSON must take a missing rule as
    // zero.
    for (std::size_t r = 0; r < v.by_rule.size(); ++r)
        if (v.by_rule[r] > 0)
            by_rule[std::string(check_rule_name(static_cast<CheckRule>(r)))] = v.by_rule[r];
    j["by_rule"] = std::move(by_rule);
    // The names go through count_object because there may be very many distinct ones.
    j["by_field"] = count_object(v.by_field);
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    // Every finding held in the report is written: TEXT_LISTED_LINES limits the text report alone.
    // Whether the list was already cut is told by `findings_truncated`.
    for (const ValueFinding& f : v.findings) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["record"] = f.record;
        o["call"] = f.call;
        o["qso_date"] = f.qso_date;
        o["time_on"] = f.time_on;
        o["field"] = f.field;
        o["value"] = f.value;
        o["severity"] = f.severity == Severity::error ? "error" : "warning";
        o["rule"] = check_rule_name(f.rule);
        o["message"] = f.message;
        findings.push_back(std::move(o));
    }
    j["findings"] = std::move(findings);
    j["findings_truncated"] = v.findings_truncated();
    j["values_fixed"] = v.values_fixed;
    j["records_fixed"] = v.records_fixed;
    nlohmann::ordered_json fixes = nlohmann::ordered_json::array();
    for (const ValueFixCount& f : v.fixes) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["field"] = f.field;
        o["from"] = f.from;
        o["to"] = f.to;
        o["kind"] = fix_kind_name(f.kind);
        o["count"] = f.count;
        fixes.push_back(std::move(o));
    }
    j["fixes"] = std::move(fixes);
    // Covers only corrections absent from `fixes` above. The text report's "Altre correzioni" can
    // be larger, since it also adds the entries past its own line limit.
    j["fixes_not_listed"] = v.fixes_not_listed;
    j["left_date_order"] = v.left_date_order;
    j["left_several_bands"] = v.left_several_bands;
    return j;
}

}  // namespace

// Each part brings its own line breaks in front, so parts that write nothing leave no gap and the
// text ends without a final newline. The output path is printed as given and appears only here,
// not in the JSON report.
std::string report_text(const ConversionReport& report, std::string_view output_path) {
    std::string out;
    out += "=== REPORT ";
    out += APP_NAME;
    out += ' ';
    out += APP_VERSION;
    out += " ===\nOutput: ";
    out += output_path;
    out += "\nProfilo: ";
    out += report.profile;
    out += "\nKeep-all: ";
    out += report.keep_all ? "True" : "False";
    out += "\nADIF_VER: ";
    out += report.adif_ver;
    out += "\nRecord processati: ";
    detail::append_decimal(out, report.records_processed);
    out += "\nWarnings: ";
    detail::append_decimal(out, report.warnings);
    out += " | Errors: ";
    detail::append_decimal(out, report.errors);
    // With keep-all a single sentence takes the place of the two lists of removed fields. The
    // sections on repair and value checks follow in the same order as on the normal path, so a
    // section added to one path must be added to the other.
    if (report.keep_all) {
        out += "\n\nKeep-all attivo: nessun campo è stato rimosso.";
        append_repair_section(out, report);
        append_validation_section(out, report);
        return out;
    }
    append_section(out, "Campi rimossi (count):", report.dropped_fields);
    append_section(out, "Campi rimossi per prefisso (count):", report.dropped_prefixes);
    append_repair_section(out, report);
    append_validation_section(out, report);
    return out;
}

// The ordered JSON type keeps members in the order of insertion, so the order of these statements
// is the order in the file.
std::string report_json(const ConversionReport& report) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["profile"] = report.profile;
    j["keep_all"] = report.keep_all;
    j["adif_ver"] = report.adif_ver;
    j["records_processed"] = report.records_processed;
    j["warnings"] = report.warnings;
    j["errors"] = report.errors;
    // Counts keep the map's own order here, whereas the text report sorts them by name.
    j["dropped_fields"] = count_object(report.dropped_fields);
    j["dropped_prefixes"] = count_object(report.dropped_prefixes);
    // These two members exist only when the run filled them; a reader must test for their presence
    // rather than expect null.
    if (report.repairs) j["repairs"] = repairs_json(*report.repairs);
    if (report.validation) j["validation"] = validation_json(*report.validation);
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace adif
