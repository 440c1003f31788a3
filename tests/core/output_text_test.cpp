// The three output texts: names, transliteration into ISO-8859-1, the record and header
// writers, the conversion run with its options (both ways of reading), and the repair section
// of the reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/run_internal.h"
#include "independent_reader.h"
#include "test_support.h"

namespace {

using adif::OutputText;

// Goes through every output text the library lists, so a value added to that list without a name
// that reads back to it fails here.
TEST(OutputTextNames, RoundTrip) {
    for (OutputText t : adif::OUTPUT_TEXTS)
        EXPECT_EQ(adif::output_text_from_name(adif::output_text_name(t)), t);
    // Names must match exactly: a spelling near a real one gives nullopt, not a default output
    // text.
    EXPECT_EQ(adif::output_text_from_name("utf-8"), std::nullopt);
    // The labels are the Italian wording shown to users; the log lines and the report section
    // expected further down repeat them, so a change of wording has to be made in all three
    // places.
    EXPECT_EQ(adif::output_text_label(OutputText::utf8_chars), "UTF-8, lunghezze in caratteri");
    EXPECT_EQ(adif::output_text_label(OutputText::utf8_bytes), "UTF-8, lunghezze in byte");
    EXPECT_EQ(adif::output_text_label(OutputText::latin1), "ISO-8859-1, lunghezze in byte");
}

// The result is still UTF-8 text, limited to characters ISO-8859-1 has: "Jörg" comes back as the
// same bytes it went in. Turning it into single bytes is seen only in the record and header
// writers' tests.
TEST(TransliterateLatin1, KeepsLatin1AndNeverGuesses) {
    struct Row {
        std::string in;
        std::string out;
    };
    // The rows cover each outcome. In "Štefan Łódź" the Š, Ł and ź lose their marks while ó stays,
    // since ISO-8859-1 has it. The keycap 1 is a digit followed by combining code points and
    // leaves a plain "1". Characters with no Latin reading, such as ✅ and €, become their code
    // point in brackets.
    const std::vector<Row> rows = {
        {"Jörg Müller, São Paulo, Señor Ñ ß", "Jörg Müller, São Paulo, Señor Ñ ß"},
        {"Иван", "Ivan"},
        {"公里", "gong li"},
        {"Štefan Łódź", "Stefan Lódz"},
        {"Ελληνικά", "Elleniká"},
        {"1️⃣ ✅", "1 [U+2705]"},
        {"5€", "5[U+20AC]"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        const std::string got = adif::transliterate_latin1(row.in);
        EXPECT_EQ(got, row.out);
        // None of the inputs holds a question mark, so one in the result could only be a
        // substitute for a lost character.
        EXPECT_EQ(got.find('?'), std::string::npos);
    }
}

TEST(RecordWriter, EachOutputText) {
    // The lower-case name and the spaces around "Jörg" show that the writer upper-cases names and
    // trims values before it counts; the empty X shows that an empty value is still written, with
    // length 0.
    const adif::Record rec{{"name", " Jörg "}, {"QTH", "Łódź"}, {"COMMENT", "公里"}, {"X", ""}};
    struct Row {
        OutputText text;
        std::string lines;
    };
    // The same values give three sets of lengths. "Łódź" is 4 characters, but Ł, ó and ź take two
    // bytes each in UTF-8, so 7 bytes, and as "Lódz" in ISO-8859-1 it is 4 bytes again. "公里" goes
    // from 2 to 6, then to 7 as "gong li": the length is counted after transliteration. The latin1
    // literal is split after \xF3 because the "d" that follows would be taken as a further hex
    // digit.
    const std::vector<Row> rows = {
        {OutputText::utf8_chars, "<NAME:4>Jörg\n<QTH:4>Łódź\n<COMMENT:2>公里\n<X:0>\n<EOR>\n"},
        {OutputText::utf8_bytes, "<NAME:5>Jörg\n<QTH:7>Łódź\n<COMMENT:6>公里\n<X:0>\n<EOR>\n"},
        {OutputText::latin1,
         "<NAME:4>J\xF6rg\n<QTH:4>L\xF3"
         "dz\n<COMMENT:7>gong li\n<X:0>\n<EOR>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(adif::output_text_name(row.text)));
        EXPECT_EQ(adif::record_to_adi_lines(rec, row.text), row.lines);
    }
    EXPECT_EQ(adif::record_to_adi_lines(rec, OutputText::utf8_chars),
              adif::record_to_adi_lines(rec));
    // A field name beyond ISO-8859-1 is written in code, never transliterated into a ">".
    EXPECT_EQ(adif::record_to_adi_lines(adif::Record{{"A›B", "x"}}, OutputText::latin1),
              "<A[U+203A]B:1>x\n<EOR>\n");
    // É is one byte here and two in UTF-8, so PROGRAMID is 8 long in this header and 9 in the
    // next. The free text on the first line is converted as well, not just the fields.
    EXPECT_EQ(adif::make_header("3.1.4", "TRÉVANIX", "1", OutputText::latin1),
              "TR\xC9VANIX generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:8>TR\xC9VANIX\n"
              "<PROGRAMVERSION:1>1\n<EOH>\n");
    EXPECT_EQ(adif::make_header("3.1.4", "TRÉVANIX", "1", OutputText::utf8_bytes),
              "TRÉVANIX generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:9>TRÉVANIX\n"
              "<PROGRAMVERSION:1>1\n<EOH>\n");
}

// The first line is the header and each later line one record, which lets a test cut at the first
// line feed and repeat the records alone. Lower-case names and a time with a colon give the
// normalisation something to change.
const std::string LOG =
    "exported<EOH>\n"
    "<CALL:4>K1AB<QSO_DATE:10>2024-01-02<NAME:4>Jörg<QTH:5>Kraków<APP_X:2>ab<EOR>\n"
    "<CALL:4>UA3A<QSO_DATE:8>20240103<NAME:4>Иван<COMMENT:6>73 公里 ✅<EOR>\n"
    "<CALL:4>JA1A<qso_date:8>20240104<name:5>Kenji<time_on:5>12:00<EOR>\n";

adif::ConversionOptions options_for(OutputText text, const std::string& profile = "generic") {
    adif::ConversionOptions o;
    o.profile = profile;
    o.output_text = text;
    return o;
}

// The run writes what the public record functions, composed, write.
std::string composed_body(const std::string& text, OutputText output) {
    std::string body;
    for (const adif::Record& read : adif_test::read_text(text).records) {
        // The order follows the run's: normalise first, then drop by name, then drop by prefix
        // from what is left. Each drop returns a pair, of which only the record is needed here.
        adif::Record rec =
            adif::drop_fields(adif::normalize_common(read), adif::PROFILE_GENERIC_DROP_FIELDS)
                .first;
        rec = adif::drop_prefixes(rec, adif::PROFILE_GENERIC_DROP_PREFIXES).first;
        body += adif::record_to_adi_lines(rec, output);
    }
    return body;
}

TEST(ConvertWithOptions, EqualsTheRecordFunctionsInEveryOutputText) {
    std::string big = "x<EOH>\n";
    while (big.size() < 300'000) big += LOG.substr(LOG.find('\n') + 1);
    for (const std::string& text : {LOG, big}) {
        for (OutputText output : adif::OUTPUT_TEXTS) {
            SCOPED_TRACE(std::string(adif::output_text_name(output)));
            // The first threshold, 1,073,741,824 bytes, is far above both texts and keeps them off
            // the threaded path; the second, 0, sends even the short log through it. Both have to
            // give the same bytes.
            for (const std::size_t threaded_from : {std::size_t{1} << 30, std::size_t{0}}) {
                adif::detail::RunTuning tuning;
                tuning.threaded_from_bytes = threaded_from;
                // With 7 records to a batch, the three of the short log fit in one, while in the
                // big text the batch ends fall at a different place in the three-record cycle each
                // time. A batch written out of order would change the body.
                tuning.records_per_batch = 7;
                const adif::ConversionResult r =
                    adif::detail::convert(text, options_for(output), {}, {}, {}, tuning);
                EXPECT_EQ(r.body, composed_body(text, output));
                EXPECT_EQ(r.header,
                          adif::make_header("3.1.0", adif::APP_NAME, adif::APP_VERSION, output));
            }
        }
    }
}

// Runs the same log through the overload with separate arguments and the one with options, and
// compares all they give, callbacks included, in order.
TEST(ConvertWithOptions, DefaultsGiveTheDefaultRun) {
    std::vector<std::string> old_log, new_log;
    std::vector<std::int64_t> old_progress, new_progress;
    const adif::ConversionResult old_run = adif::convert_stream(
        LOG, "hrd", false, std::nullopt, adif::APP_NAME, adif::APP_VERSION,
        [&](std::int64_t p) { old_progress.push_back(p); },
        [&](std::string_view line) { old_log.emplace_back(line); });
    const adif::ConversionResult new_run = adif::convert_stream(
        LOG, options_for(OutputText::utf8_chars, "hrd"),
        [&](std::int64_t p) { new_progress.push_back(p); },
        [&](std::string_view line) { new_log.emplace_back(line); });
    EXPECT_EQ(new_run.header, old_run.header);
    EXPECT_EQ(new_run.body, old_run.body);
    EXPECT_EQ(new_run.report, old_run.report);
    // With the default output text and no repair the report has no repair section at all, so
    // existing reports stay as they were.
    EXPECT_FALSE(new_run.report.repairs.has_value());
    EXPECT_EQ(new_log, old_log);
    EXPECT_EQ(new_progress, old_progress);
}

// Three runs share one sink, so the log is cleared between them; the first two compare the whole
// log, so an extra or reordered line fails.
TEST(ConvertWithOptions, ReportAndLogSayWhatWasWritten) {
    std::vector<std::string> log;
    auto sink = [&](adif::LogLevel level, std::string_view msg) {
        log.push_back(std::string(level) + " " + std::string(msg));
    };
    adif::ConversionOptions o = options_for(OutputText::latin1);
    const adif::ConversionResult latin1 = adif::convert_stream(LOG, o, {}, sink);
    // No repair took place, yet the section is there, because an output text other than the
    // default is enough to call for it.
    ASSERT_TRUE(latin1.report.repairs.has_value());
    EXPECT_FALSE(latin1.report.repairs->repaired);
    EXPECT_EQ(latin1.report.repairs->output_text, OutputText::latin1);
    EXPECT_EQ(latin1.report.repairs->values_transliterated, 2u);  // Иван, and 公里 ✅
    const std::vector<std::string> expected = {
        "INFO Totale record stimati (conteggio <EOR>): 3",
        "INFO Testo in uscita: ISO-8859-1, lunghezze in byte",
        "INFO Valori traslitterati in ISO-8859-1: 2",
    };
    EXPECT_EQ(log, expected);

    log.clear();
    // "Štefan" is 6 characters but 7 bytes, so its length was counted in bytes; read as characters
    // it would take in the "<" of the record end. This is the one length the log line below
    // reports.
    const adif::RepairResult repaired =
        adif::repair_text("<CALL:4>K1AB<QSO_DATE:8>20240101<NAME:7>Štefan<EOR>");
    o = options_for(OutputText::utf8_bytes);
    // The conversion gets text already repaired; the summary travels in the options only so that
    // the report and log can tell of it.
    o.repair = repaired.summary;
    const adif::ConversionResult bytes = adif::convert_stream(repaired.text, o, {}, sink);
    ASSERT_TRUE(bytes.report.repairs.has_value());
    EXPECT_TRUE(bytes.report.repairs->repaired);
    EXPECT_EQ(bytes.report.repairs->input, repaired.summary);
    EXPECT_EQ(bytes.body, "<CALL:4>K1AB\n<QSO_DATE:8>20240101\n<NAME:7>Štefan\n<EOR>\n");
    const std::vector<std::string> expected_bytes = {
        "INFO Totale record stimati (conteggio <EOR>): 1",
        "INFO Riparazione del testo: rilegge 1 lunghezza",
        "INFO Testo in uscita: UTF-8, lunghezze in byte",
    };
    EXPECT_EQ(log, expected_bytes);

    log.clear();
    o = options_for(OutputText::utf8_chars);
    // An empty summary differs from none: it says the repair ran and found nothing to change, and
    // the log says so.
    o.repair = adif::RepairSummary{};
    adif::convert_stream("<CALL:4>K1AB<EOR>", o, {}, sink);
    EXPECT_EQ(log.at(1), "INFO Riparazione del testo: nessuna modifica necessaria");
}

// Reads each output back with a reader that shares no code with the core, so a mistake made alike
// in the core's writer and reader would still show.
TEST(ConvertWithOptions, OutputsReReadInTheirOwnConvention) {
    const std::vector<std::pair<OutputText, independent::Unit>> texts = {
        {OutputText::utf8_chars, independent::Unit::utf8_code_points},
        {OutputText::utf8_bytes, independent::Unit::utf8_bytes},
        {OutputText::latin1, independent::Unit::latin1_bytes},
    };
    for (const auto& [output, unit] : texts) {
        SCOPED_TRACE(std::string(adif::output_text_name(output)));
        const adif::ConversionResult r = adif::convert_stream(LOG, options_for(output));
        const independent::Read read = independent::read(r.header + r.body, unit);
        EXPECT_TRUE(read.well_formed);
        // Stops here on a wrong count, since the lines below index into the records.
        ASSERT_EQ(read.records.size(), 3u);
        EXPECT_EQ(read.records[0].at(2), (std::pair<std::string, std::string>{"NAME", "Jörg"}));
        // The reader turns ISO-8859-1 back into UTF-8, so "Jörg" compares equal in all the texts;
        // only the Cyrillic name differs, as it was transliterated before writing.
        const std::string ivan = output == OutputText::latin1 ? "Ivan" : "Иван";
        EXPECT_EQ(read.records[1].at(2), (std::pair<std::string, std::string>{"NAME", ivan}));
        EXPECT_EQ(read.records[2].at(3), (std::pair<std::string, std::string>{"TIME_ON", "1200"}));
    }
}

adif::ConversionReport report_with_repairs(bool keep_all) {
    adif::ConversionReport r;
    r.profile = "generic";
    r.keep_all = keep_all;
    r.adif_ver = "3.1.0";
    r.records_processed = 1460;
    r.dropped_fields = {{"PROGRAMID", 1}};
    // emplace() builds the section inside the report and returns a reference to it, so what is set
    // through rep below lands in r.
    adif::RepairReport& rep = r.repairs.emplace();
    rep.repaired = true;
    rep.input.encoding = "windows-1252";
    rep.input.values_decoded = 150;
    rep.input.lengths = {{adif::LengthKind::utf8_bytes, 2}, {adif::LengthKind::crlf_as_one, 1}};
    rep.input.restored_from = "windows-1251";
    rep.input.values_restored = 4;
    rep.input.trailers_skipped = 1;
    // The count is higher than the 20 records listed, 2 pushed one by one and 18 by the loop, so
    // the text report has to say that it shows only the first ones.
    rep.input.records_changed = 22;
    rep.input.changed_records.push_back({10, "IK2XYZ", "20240102", "1234"});
    rep.input.changed_records.push_back({20, "", "20240103", ""});  // no call, no time
    for (std::uint64_t n = 3; n <= 20; ++n)
        rep.input.changed_records.push_back({n * 10, "", "", ""});
    rep.output_text = OutputText::latin1;
    rep.values_transliterated = 3;
    return r;
}

TEST(ReportRepairs, TextSectionAfterTheOthers) {
    // The line for lengths adds up its parts, 2 + 1 = 3, and a count the fixture leaves unset is
    // printed as 0. In the record list empty QSO parts are left out: 20 shows only its date, and
    // 30, with none, has no parentheses.
    const std::string section =
        "\n\nRiparazione e testo in uscita:"
        "\n  Riparazione del testo: attiva"
        "\n  Codifica del testo non UTF-8: windows-1252 (rilevata)"
        "\n  Valori decodificati: 150"
        "\n  Valori troncati dentro un carattere UTF-8: 0"
        "\n  Lunghezze lette in un'altra convenzione: 3"
        "\n    in byte: 2"
        "\n    con CRLF contato come 1: 1"
        "\n  Valori ripristinati da una decodifica errata: 4 (windows-1251 letto come Latin-1)"
        "\n  Record di chiusura esclusi: 1"
        "\n  Record con lettura cambiata: 22 (primi 20: 10 (IK2XYZ 20240102 1234), "
        "20 (20240103), 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, "
        "190, 200)"
        "\n  Testo in uscita: ISO-8859-1, lunghezze in byte"
        "\n  Valori traslitterati in ISO-8859-1: 3";
    // The same report is printed with the section and without it, so the section must be a pure
    // suffix that alters nothing before it, whether or not all fields are kept.
    for (const bool keep_all : {false, true}) {
        adif::ConversionReport r = report_with_repairs(keep_all);
        const std::string with = adif::report_text(r, "/out.adi");
        r.repairs.reset();
        EXPECT_EQ(with, adif::report_text(r, "/out.adi") + section);
    }

    // Without a repair the section shrinks to its state and the output text, with no detail lines.
    adif::ConversionReport plain = report_with_repairs(false);
    plain.repairs = adif::RepairReport{};
    plain.repairs->output_text = OutputText::utf8_bytes;
    const std::string text = adif::report_text(plain, "/out.adi");
    EXPECT_TRUE(
        text.ends_with("\n\nRiparazione e testo in uscita:"
                       "\n  Riparazione del testo: non attiva"
                       "\n  Testo in uscita: UTF-8, lunghezze in byte"));
}

TEST(ReportRepairs, JsonMemberLast) {
    adif::ConversionReport r = report_with_repairs(false);
    // ordered_json keeps members in the order they were written; the plain json type sorts them by
    // key, which would make the checks on order below meaningless.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(adif::report_json(r));
    ASSERT_TRUE(j.contains("repairs"));
    EXPECT_EQ(std::prev(j.end()).key(), "repairs");
    const auto& rep = j["repairs"];
    EXPECT_EQ(rep["repaired"], true);
    EXPECT_EQ(rep["encoding"], "windows-1252");
    EXPECT_EQ(rep["encoding_given"], false);
    EXPECT_EQ(rep["values_decoded"], 150);
    EXPECT_EQ(rep["lengths"]["utf8_bytes"], 2);
    EXPECT_EQ(rep["lengths"]["crlf_as_one"], 1);
    EXPECT_EQ(rep["restored_from"], "windows-1251");
    EXPECT_EQ(rep["values_restored"], 4);
    EXPECT_EQ(rep["trailers_skipped"], 1);
    EXPECT_EQ(rep["records_changed"], 22);
    ASSERT_EQ(rep["changed_records"].size(), 20u);
    EXPECT_EQ(rep["changed_records"][0], 10);
    EXPECT_EQ(rep["changed_records"][19], 200);
    // Beside the numbers, each record with its QSO; the member order is part of the format.
    ASSERT_EQ(rep["changed_qsos"].size(), 20u);
    EXPECT_EQ(rep["changed_qsos"][0].dump(),
              R"({"record":10,"call":"IK2XYZ","qso_date":"20240102","time_on":"1234"})");
    // Unlike the text report, the JSON keeps missing QSO parts as empty strings, so each entry has
    // the same members.
    EXPECT_EQ(rep["changed_qsos"][1].dump(),
              R"({"record":20,"call":"","qso_date":"20240103","time_on":""})");
    EXPECT_EQ(rep["changed_qsos"][19]["record"], 200);
    // Collects the member names in written order, to check below that the QSO list comes directly
    // after the list of numbers.
    const std::vector<std::string> keys = [&] {
        std::vector<std::string> k;
        for (const auto& [key, value] : rep.items()) k.push_back(key);
        return k;
    }();
    const auto at = std::find(keys.begin(), keys.end(), "changed_records");
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(*std::next(at), "changed_qsos");
    EXPECT_EQ(rep["output_text"], "latin1");
    EXPECT_EQ(rep["values_transliterated"], 3);

    r.repairs.reset();
    // Without repairs the member is absent, not null.
    EXPECT_FALSE(nlohmann::ordered_json::parse(adif::report_json(r)).contains("repairs"));
}

}  // namespace
