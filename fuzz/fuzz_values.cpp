// Raw bytes -> decode_text -> the header's USERDEFn declarations and the records as a run reads
// them -> ValueChecker::check and ValueChecker::fix:
// - check() finds the same with and without its memo of the previous records' look-ups;
// - check() agrees with the independent reading of the ADIF tables (tests/core/
//   independent_adif_check.h, read from adif_tables.txt) on every finding's field and severity;
// - fix() names only fields of the record, each with the value it holds there;
// - where fix() has work, check() said fixable, unless a date or time that normalisation
//   reduced to its digits was written otherwise;
// - the fixes applied and the record normalised, it re-checks with no finding on a rewritten
//   field, other than an import-only value whose case was set; written out and read back, it
//   gives the same record;
// - the whole file through a run that fixes and checks, its output through a run that checks:
//   the same findings.
//
// The first byte picks the day order handed to fix() (its value modulo 3). The rest is the
// file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/value_check_internal.h"
#include "independent_adif_check.h"
#include "reference.h"

namespace {

using ref::check;

const independent_adif::Tables& tables() {
    static const independent_adif::Tables t = independent_adif::read_tables(TREVANIX_ADIF_TABLES);
    return t;
}

std::vector<adif::FieldRef> views(const adif::Record& rec, bool trimmed) {
    std::vector<adif::FieldRef> out;
    for (const adif::Field& f : rec)
        out.push_back({f.name, trimmed ? adif::trim(f.value) : std::string_view(f.value)});
    return out;
}

// What identifies a finding apart from its record's number (a record that is left empty is
// not read back, so the numbers of a re-read output may differ).
std::vector<std::string> without_numbers(const std::vector<adif::ValueFinding>& findings) {
    std::vector<std::string> out;
    for (const adif::ValueFinding& f : findings)
        out.push_back(f.call + '\n' + f.qso_date + '\n' + f.time_on + '\n' + f.field + '\n' +
                      f.value + '\n' + std::string(adif::check_rule_name(f.rule)));
    return out;
}

// The file through a run that fixes and checks, and its output through a run that checks: the
// second run finds exactly what the first found in the records it wrote.
void check_through_a_run(const std::string& bytes) {
    adif::ConversionOptions options;
    options.profile = "log4om";
    options.keep_all = true;
    options.fix_values = true;
    const std::string text = adif::decode_text(bytes);
    const adif::ConversionResult fixed = adif::convert_stream(text, options);
    check(fixed.report.validation.has_value(), "a run that fixes reports no check");
    const adif::ValueCheckReport& v = *fixed.report.validation;
    check(v.findings.size() ==
              std::min<std::uint64_t>(v.errors + v.warnings, adif::MAX_REPORTED_FINDINGS),
          "the run's counts miss findings");
    std::uint64_t fixes = v.fixes_not_listed;
    for (const adif::ValueFixCount& f : v.fixes) fixes += f.count;
    check(fixes == v.values_fixed, "the run's fixes do not add up");

    // A declaration the output header cannot hold ('<', '>' or a line break in its value) is
    // left out, and so is, on reading again, a declaration inside the ADIF_VER value.
    const adif::AdiSplit split = adif::iter_adi_records(text);
    for (const adif::UserDefinedField& f : adif::parse_userdefs(split.header))
        if (!adif::fits_header_line(f.value)) return;
    if (const auto ver = adif::extract_adif_ver_from_header(split.header);
        ver && !adif::fits_header_line(*ver))
        return;
    adif::ConversionOptions again = options;
    again.fix_values = false;
    again.value_check = adif::ValueCheck::listed;
    const adif::ConversionResult rechecked = adif::convert_stream(fixed.header + fixed.body, again);
    check(without_numbers(rechecked.report.validation->findings) == without_numbers(v.findings),
          "the fixed output, checked again, gives other findings");

    // Counted, the same check builds no finding and must come to the same totals.
    again.value_check = adif::ValueCheck::counted;
    const adif::ConversionResult counted = adif::convert_stream(fixed.header + fixed.body, again);
    const adif::ValueCheckReport& listed = *rechecked.report.validation;
    const adif::ValueCheckReport& count = *counted.report.validation;
    check(count.findings.empty() && count.errors == listed.errors &&
              count.warnings == listed.warnings && count.by_rule == listed.by_rule &&
              count.by_field == listed.by_field &&
              count.records_with_errors == listed.records_with_errors &&
              count.records_with_warnings == listed.records_with_warnings,
          "the counted check and the listed one disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto order = static_cast<adif::DateOrder>(data[0] % 3);
    std::string text =
        adif::decode_text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    adif::AdiSplit split = adif::iter_adi_records(std::move(text));
    const std::vector<adif::UserDefinedField> user = adif::parse_userdefs(split.header);
    const adif::ValueChecker checker(user);
    const independent_adif::Checker reference(tables(), user);

    std::uint64_t n = 0;
    while (auto rec = split.records.next()) {
        ++n;
        const adif::Record written = adif::normalize_common(*rec);
        const std::vector<adif::FieldRef> as_written = views(written, false);
        std::vector<adif::ValueFinding> findings;
        const adif::RecordCheck result = checker.check(as_written, n, findings);

        // The memo of the previous records' look-ups changes nothing.
        std::vector<adif::ValueFinding> unmemoised;
        adif::detail::set_check_memo(false);
        const adif::RecordCheck unmemoised_result = checker.check(as_written, n, unmemoised);
        adif::detail::set_check_memo(true);
        check(unmemoised_result == result && unmemoised == findings,
              "the check's memo changes what it finds");

        // The independent reading of the tables.
        std::vector<independent_adif::Finding> got;
        independent_adif::Fields fields;
        for (const adif::FieldRef& f : as_written) fields.emplace_back(f.name, f.value);
        for (const adif::ValueFinding& f : findings) {
            got.push_back({f.field, f.severity == adif::Severity::error});
            check(f.record == n, "a finding names another record");
            check(!f.message.empty(), "a finding without a message");
        }
        std::sort(got.begin(), got.end());
        check(got == reference.check(fields), "the check and the independent reading differ");
        check(result.errors + result.warnings == findings.size(), "the counts miss findings");

        // The fixes, on the values as read.
        const std::vector<adif::FieldRef> as_read = views(*rec, true);
        const adif::RecordFix fix = checker.fix(as_read, order);
        bool reduced = false;
        for (const adif::Field& f : *rec)
            if (f.name == "QSO_DATE" || f.name == "TIME_ON" || f.name == "TIME_OFF")
                reduced |= adif::trim(f.value) != *written.find(f.name);
        check(fix.fixes.empty() || reduced || result.fixable, "fix() found work, check() did not");

        adif::Record fixed = *rec;
        std::map<std::string, adif::FixKind> rewritten;
        for (const adif::ValueFix& f : fix.fixes) {
            if (f.index == adif::ValueFix::NEW_FIELD) {
                check(f.field == "SUBMODE" && !rec->contains("SUBMODE") && f.from.empty(),
                      "a new field that is no new SUBMODE");
            } else {
                check(f.index < as_read.size(), "a fix past the record");
                check(as_read[f.index].name == f.field && as_read[f.index].value == f.from,
                      "a fix of another field or value");
            }
            check(!f.to.empty() && f.to != f.from, "a fix that changes nothing");
            fixed.set(f.field, f.to);
            rewritten[f.field] = f.kind;
        }
        for (const adif::LeftValue& l : fix.left)
            check(l.index < as_read.size() && as_read[l.index].value == l.value,
                  "a value left that the record does not hold");
        if (fix.fixes.empty()) continue;

        const adif::Record refixed = adif::normalize_common(fixed);
        std::vector<adif::ValueFinding> after;
        checker.check(views(refixed, false), n, after);
        for (const adif::ValueFinding& f : after) {
            const auto it = rewritten.find(f.field);
            // A case fix writes the value as ADIF spells it; whether that value is an
            // import-only one, or one of another MODE or DXCC entity, is another finding.
            const bool across = f.rule == adif::CheckRule::import_only_value ||
                                f.rule == adif::CheckRule::submode ||
                                f.rule == adif::CheckRule::subdivision;
            check(
                it == rewritten.end() || (it->second == adif::FixKind::enumeration_case && across),
                "a rewritten field still breaks a rule");
        }
        adif::AdiSplit again = adif::iter_adi_records("<EOH>" + adif::record_to_adi_lines(refixed));
        const std::optional<adif::Record> read = again.records.next();
        check(read && adif::normalize_common(*read) == adif::drop_fields(refixed, {}).first,
              "a fixed record does not read back as written");
    }
    check_through_a_run(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
