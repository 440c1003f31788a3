// The diagnosis: what the repair finds, and the Italian texts that name it.
#include "adiflib/repair/diagnosis.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/detail/internal.h"

namespace adif {

namespace {

// Turns the repair's counts into report keys and Italian phrases, and adds up the counts of
// consecutive stretches of text. A table gives the report key and the label for a length kind. The
// counting helpers fill a RepairSummary, append_diagnosis folds a later stretch into an earlier
// one, and the text builders only read the result: diagnosis_findings makes the phrases,
// diagnosis_notice joins them, and repair_effect words the repair part alone. Stretches must be
// appended in text order, since record numbers are shifted by the records already counted.
struct LengthKindRow {
    LengthKind kind;
    std::string_view name;   // stable: the JSON report's key
    std::string_view label;  // Italian, after a count of "lunghezze"
};

constexpr std::array<LengthKindRow, LENGTH_KINDS.size()> LENGTH_KIND_ROWS{{
    {LengthKind::utf8_bytes, "utf8_bytes", "in byte"},
    {LengthKind::codepage_bytes, "codepage_bytes", "in byte della codifica"},
    {LengthKind::crlf_as_one, "crlf_as_one", "con CRLF contato come 1"},
    {LengthKind::lf_as_two, "lf_as_two", "con LF contato come 2"},
    {LengthKind::utf8_bytes_crlf_as_one, "utf8_bytes+crlf_as_one",
     "in byte, con CRLF contato come 1"},
    {LengthKind::utf8_bytes_lf_as_two, "utf8_bytes+lf_as_two", "in byte, con LF contato come 2"},
    {LengthKind::codepage_bytes_crlf_as_one, "codepage_bytes+crlf_as_one",
     "in byte della codifica, con CRLF contato come 1"},
    {LengthKind::codepage_bytes_lf_as_two, "codepage_bytes+lf_as_two",
     "in byte della codifica, con LF contato come 2"},
}};

// Checked at compile time because row_of() indexes the table without searching it: a row out of
// order would give a kind another kind's key and label.
static_assert(
    [] {
        for (std::size_t i = 0; i < LENGTH_KIND_ROWS.size(); ++i)
            if (LENGTH_KIND_ROWS[i].kind != LENGTH_KINDS[i]) return false;
        return true;
    }(),
    "one row for each LENGTH_KINDS entry, in the same order");

// The enumerator's value is the index, so besides the assertion above this needs LENGTH_KINDS to
// list the kinds in value order from 0. There is no range check.
const LengthKindRow& row_of(LengthKind kind) noexcept {
    return LENGTH_KIND_ROWS[static_cast<std::size_t>(kind)];
}

// Only 1 takes the singular; 0 would read as a plural. For example, 1 gives "1 valore" and 3 gives
// "3 valori".
std::string count_phrase(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string out;
    detail::append_decimal(out, n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

}  // namespace

std::string_view length_kind_name(LengthKind kind) noexcept {
    return row_of(kind).name;
}

std::string_view length_kind_label(LengthKind kind) noexcept {
    return row_of(kind).label;
}

bool RepairSummary::changed() const noexcept {
    return values_decoded > 0 || values_cut > 0 || !lengths.empty() || values_restored > 0 ||
           trailers_skipped > 0;
}

// Tests the same conditions under which diagnosis_findings() adds a phrase, so the two must change
// together. The record count and ambiguous_lengths do not make a finding by themselves.
bool Diagnosis::found() const noexcept {
    return repair.changed() || merged_records > 0 || binary_names > 0 || no_qso || last_record_cut;
}

// Keeps the repair summary alone, with the other fields at their defaults. Together with
// unmendable() it splits the findings in two, with none in both halves.
Diagnosis Diagnosis::mendable() const {
    Diagnosis d;
    d.repair = repair;
    return d;
}

// A copy with the summary emptied, so the record count and ambiguous_lengths stay on this side of
// the split.
Diagnosis Diagnosis::unmendable() const {
    Diagnosis d = *this;
    d.repair = {};
    return d;
}

namespace detail {

// Keeps one entry per kind, in the order the kinds were first met, which is also the order
// diagnosis_findings() names them in.
void count_lengths(LengthCounts& counts, LengthKind kind, std::uint64_t n) {
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& entry) { return entry.first == kind; });
    if (it == counts.end())
        counts.emplace_back(kind, n);
    else
        it->second += n;
}

void count_changed_record(RepairSummary& s, std::uint64_t number) {
    // The count goes on after the list is full: 25 changed records give a count of 25 and a list
    // of 20.
    ++s.records_changed;
    if (listing_changed_records(s)) s.changed_records.push_back({number, {}, {}, {}});
}

void append_diagnosis(Diagnosis& into, const Diagnosis& later) {
    RepairSummary& s = into.repair;
    const RepairSummary& t = later.repair;
    s.values_decoded += t.values_decoded;
    s.values_cut += t.values_cut;
    for (const auto& [kind, count] : t.lengths) count_lengths(s.lengths, kind, count);
    s.values_restored += t.values_restored;
    s.trailers_skipped += t.trailers_skipped;
    // Stops at the list's limit, so the earlier stretch's records take the room first and the list
    // stays in text order.
    for (const ChangedRecord& c : t.changed_records) {
        if (!listing_changed_records(s)) break;
        s.changed_records.push_back(c);
        // Shifts a number local to the later stretch: after 100 records, its record 3 becomes 103.
        // This needs into.records as it was before the addition below, so the loop has to come
        // first.
        s.changed_records.back().number += into.records;
    }
    s.records_changed += t.records_changed;
    into.records += later.records;
    into.merged_records += later.merged_records;
    into.binary_names += later.binary_names;
    // One stretch with a QSO is enough for the whole text to have one, hence "and" here where the
    // cut record below takes "or".
    into.no_qso = into.no_qso && later.no_qso;
    into.last_record_cut = into.last_record_cut || later.last_record_cut;
    into.ambiguous_lengths += later.ambiguous_lengths;
}

}  // namespace detail

std::vector<std::string> diagnosis_findings(const Diagnosis& d) {
    std::vector<std::string> out;
    const RepairSummary& s = d.repair;
    if (s.values_decoded > 0)
        out.push_back("Testo non UTF-8 (" + s.encoding + ") in " +
                      count_phrase(s.values_decoded, "valore", "valori"));
    if (s.values_cut > 0)
        out.push_back(count_phrase(s.values_cut, "valore troncato", "valori troncati") +
                      " dentro un carattere UTF-8");
    // One phrase per kind, as the label differs: "3 lunghezze in byte" and "1 lunghezza con CRLF
    // contato come 1" stay apart.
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

// Gives an empty string when there are no findings, as no separator is written before the first.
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
    // Summed over the kinds, since the phrase names no convention: 3 lengths in bytes and 2 with
    // CRLF as one give "rilegge 5 lunghezze".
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
