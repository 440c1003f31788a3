// The repair and the diagnosis on small fixtures: code pages, length conventions, broken
// tails, text decoded wrongly once, trailers, ties between conventions, the losses that only
// the diagnosis names, the code page names, the Italian texts, large texts and the stop flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/repair/analysis.h"
#include "adiflib/repair/code_pages.h"
#include "adiflib/repair/restoration.h"
#include "adiflib/repair/stop_check.h"
#include "adiflib/repair/text_shape.h"
#include "short_cuts.h"
#include "test_support.h"

namespace {

using adif::LengthKind;
using adif::RepairSummary;
using adif_test::Fields;
using adif_test::make_records;

struct Case {
    const char* what;
    std::string bytes;
    std::string encoding;         // RepairOptions::encoding
    std::string text;             // the repaired text
    std::vector<Fields> records;  // what the repaired text reads as
    std::string code_page{};      // RepairSummary::encoding
    std::uint64_t decoded = 0;
    std::uint64_t cut = 0;
    adif::LengthCounts lengths{};
    std::uint64_t restored = 0;
    std::uint64_t trailers = 0;
};

std::vector<Case> cases() {
    return {
        {"valid UTF-8 counted in code points is left alone",
         "h<EOH><NAME:6>Štefan<QTH:4>Köln<EOR>",
         "",
         "h<EOH><NAME:6>Štefan<QTH:4>Köln<EOR>",
         {{{"NAME", "Štefan"}, {"QTH", "Köln"}}}},
        {"a length in UTF-8 bytes swallowing <EOR>",
         "<CALL:5>OM0MS<NAME:7>Štefan<EOR><CALL:4>K1AB<EOR>",
         "",
         "<CALL:5>OM0MS<NAME:6>Štefan<EOR><CALL:4>K1AB<EOR>",
         {{{"CALL", "OM0MS"}, {"NAME", "Štefan"}}, {{"CALL", "K1AB"}}},
         "",
         0,
         0,
         adif::LengthCounts{{LengthKind::utf8_bytes, 1}}},
        {"a byte length, then a blank before the swallowed tag; the type indicator stays",
         "<NAME:12:S>Ju\xC3\xA1n Mu\xC3\xB1oz <QTH:2>XY<EOR>",
         "",
         "<NAME:10:S>Ju\xC3\xA1n Mu\xC3\xB1oz <QTH:2>XY<EOR>",
         {{{"NAME", "Juán Muñoz"}, {"QTH", "XY"}}},
         "",
         0,
         0,
         adif::LengthCounts{{LengthKind::utf8_bytes, 1}}},
        {"Windows-1252, detected",
         "<NAME:18>Felipe A Guti\xE9rrez<QTH:6>Panam\xE1<EOR>",
         "",
         "<NAME:18>Felipe A Gutiérrez<QTH:6>Panamá<EOR>",
         {{{"NAME", "Felipe A Gutiérrez"}, {"QTH", "Panamá"}}},
         "windows-1252",
         2},
        {"Windows-1251, given",
         "<MY_CITY:11>\xC0\xF0\xF5\xE0\xED\xE3\xE5\xEB\xFC\xF1\xEA<NAME:4>\xC8\xE2\xE0\xED<EOR>",
         "windows-1251",
         "<MY_CITY:11>Архангельск<NAME:4>Иван<EOR>",
         {{{"MY_CITY", "Архангельск"}, {"NAME", "Иван"}}},
         "windows-1251",
         2},
        {"UTF-8 and Latin-1 values in one file, a CP1252 alias given",
         "<NAME:10>Ju\xE1n Mu\xF1oz <QTH:8>El Ca\xC3\xB1\xC3\xB3n <EOR>",
         "cp1252",
         "<NAME:10>Juán Muñoz <QTH:8>El Cañón <EOR>",
         {{{"NAME", "Juán Muñoz"}, {"QTH", "El Cañón"}}},
         "windows-1252",
         1},
        {"a value its producer cut inside a UTF-8 sequence loses the broken tail",
         "<QTH:8>El Ca\xC3\xB1\xC3 <RST:2>59<EOR>",
         "",
         "<QTH:7>El Cañ <RST:2>59<EOR>",
         {{{"QTH", "El Cañ "}, {"RST", "59"}}},
         "windows-1252",
         0,
         1},
        {"the same, read in bytes where the code points swallow the next tag",
         "<QTH:8>EL CA\xC3\xB1\xC3<RST:2>59<EOR>",
         "",
         "<QTH:6>EL CAñ<RST:2>59<EOR>",
         {{{"QTH", "EL CAñ"}, {"RST", "59"}}},
         "windows-1252",
         0,
         1,
         adif::LengthCounts{{LengthKind::utf8_bytes, 1}}},
        {"a CRLF counted as one character cuts a multi-line value short",
         "<ADDRESS:11>Line1\r\nLine2 <CALL:2>AB<EOR>",
         "",
         "<ADDRESS:12>Line1\r\nLine2 <CALL:2>AB<EOR>",
         {{{"ADDRESS", "Line1\r\nLine2"}, {"CALL", "AB"}}},
         "",
         0,
         0,
         adif::LengthCounts{{LengthKind::crlf_as_one, 1}}},
        {"free text on the line after a multi-line value is not read into it",
         "<NOTES:10>ab\r\ncd\r\nef\r\nX<EOR>",
         "",
         "<NOTES:10>ab\r\ncd\r\nef\r\nX<EOR>",
         {{{"NOTES", "ab\r\ncd\r\nef"}}}},
        {"UTF-8 bytes with a CRLF as one",
         "<ADDRESS:9>Ñáé\r\nÓ <CALL:2>AB<EOR>",
         "",
         "<ADDRESS:6>Ñáé\r\nÓ <CALL:2>AB<EOR>",
         {{{"ADDRESS", "Ñáé\r\nÓ"}, {"CALL", "AB"}}},
         "",
         0,
         0,
         adif::LengthCounts{{LengthKind::utf8_bytes_crlf_as_one, 1}}},
        {"CRLF lengths on LF-only text",
         "<NOTES:10>ab\ncd\nef\n<CALL:2>AB<EOR>",
         "",
         "<NOTES:8>ab\ncd\nef\n<CALL:2>AB<EOR>",
         {{{"NOTES", "ab\ncd\nef"}, {"CALL", "AB"}}},
         "",
         0,
         0,
         adif::LengthCounts{{LengthKind::lf_as_two, 1}}},
        {"an LoTW trailer adds no record",
         "<CALL:2>AB<EOR>\n<APP_LoTW_EOF>\n",
         "",
         "<CALL:2>AB<EOR>\n\n",
         {{{"CALL", "AB"}}},
         "",
         0,
         0,
         {},
         0,
         1},
        {"a qle trailer closed by <EOR> adds no record either",
         "<CALL:2>AB<EOR>\n<EOF> <EOR>",
         "",
         "<CALL:2>AB<EOR>\n <EOR>",
         {{{"CALL", "AB"}}},
         "",
         0,
         0,
         {},
         0,
         1},
        {"a field without a length beside others is kept",
         "<FLAG><CALL:2>AB<EOR>",
         "",
         "<FLAG><CALL:2>AB<EOR>",
         {{{"FLAG", ""}, {"CALL", "AB"}}}},
        {"Cyrillic read as Latin-1 once, the code page given",
         "<NAME:7>Íèêîëàé<QTH:6>Ñàìàðà<EOR>",
         "windows-1251",
         "<NAME:7>Николай<QTH:6>Самара<EOR>",
         {{{"NAME", "Николай"}, {"QTH", "Самара"}}},
         "",
         0,
         0,
         {},
         2},
        {"lone accented letters are no evidence of text decoded wrongly",
         "<A:1>é<B:1>è<C:1>à<EOR>",
         "windows-1251",
         "<A:1>é<B:1>è<C:1>à<EOR>",
         {{{"A", "é"}, {"B", "è"}, {"C", "à"}}}},
        {"a German name is never taken for Cyrillic read wrongly",
         "<NAME:6>Müller<QTH:4>Köln<EOR>",
         "windows-1251",
         "<NAME:6>Müller<QTH:4>Köln<EOR>",
         {{{"NAME", "Müller"}, {"QTH", "Köln"}}}},
        {"UTF-8 read as Latin-1 once, throughout the file",
         "<NAME:5>JÃ¶rg<QTH:7>MÃ¡laga<EOR>",
         "",
         "<NAME:4>Jörg<QTH:6>Málaga<EOR>",
         {{{"NAME", "Jörg"}, {"QTH", "Málaga"}}},
         "",
         0,
         0,
         {},
         2},
        {"only part of the file read wrongly once: that value is restored alone",
         "<NAME:4>Jörg<QTH:7>MÃ¡laga<EOR>",
         "",
         "<NAME:4>Jörg<QTH:6>Málaga<EOR>",
         {{{"NAME", "Jörg"}, {"QTH", "Málaga"}}},
         "",
         0,
         0,
         {},
         1},
        {"both counts end in front of a tag and nothing else decides: code points",
         "<QTH:10>ÄÖÜÄÖ<A:0><EOR>",
         "",
         "<QTH:10>ÄÖÜÄÖ<A:0><EOR>",
         {{{"QTH", "ÄÖÜÄÖ<A:0>"}}}},
        {"the same tie in a file that counts bytes elsewhere: bytes",
         "<NAME:7>Štefan<EOR><QTH:10>ÄÖÜÄÖ<A:0><EOR>",
         "",
         "<NAME:6>Štefan<EOR><QTH:5>ÄÖÜÄÖ<A:0><EOR>",
         {{{"NAME", "Štefan"}}, {{"QTH", "ÄÖÜÄÖ"}, {"A", ""}}},
         "",
         0,
         0,
         adif::LengthCounts{{LengthKind::utf8_bytes, 2}}},
        {"a whole file in GBK, lengths in its characters",
         "<COMMENT:17>Distance: 3436 \xB9\xAB\xC0\xEF<EOR>",
         "gbk",
         "<COMMENT:17>Distance: 3436 公里<EOR>",
         {{{"COMMENT", "Distance: 3436 公里"}}},
         "gbk",
         1},
        {"GBK counted in its bytes",
         "<COMMENT:19>Distance: 3436 \xB9\xAB\xC0\xEF<EOR>",
         "gbk",
         "<COMMENT:17>Distance: 3436 公里<EOR>",
         {{{"COMMENT", "Distance: 3436 公里"}}},
         "gbk",
         1,
         0,
         adif::LengthCounts{{LengthKind::codepage_bytes, 1}}},
        {"GBK cut inside a character by its producer: the broken tail left out",
         "<COMMENT:18>Distance: 3436 \xB9\xAB\xC0<EOR>",
         "gbk",
         "<COMMENT:16>Distance: 3436 公<EOR>",
         {{{"COMMENT", "Distance: 3436 公"}}},
         "gbk",
         1,
         1,
         adif::LengthCounts{{LengthKind::codepage_bytes, 1}}},
        {"the header and a field name decoded too; lengths stay where they fit",
         "# \xA9 2023\n<ADIF_VER:5>3.1.4<EOH><N\xC9:1>x<EOR>",
         "windows-1252",
         "# © 2023\n<ADIF_VER:5>3.1.4<EOH><NÉ:1>x<EOR>",
         {{{"NÉ", "x"}}},
         "windows-1252"},
        {"a value running to the end keeps its length",
         "<CALL:2>AB<COMMENT:99>caf\xE9",
         "",
         "<CALL:2>AB<COMMENT:99>café",
         {{{"CALL", "AB"}, {"COMMENT", "café"}}},
         "windows-1252",
         1},
    };
}

TEST(RepairText, Cases) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const adif::RepairResult r = adif::repair_text(c.bytes, {c.encoding});
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(adif_test::read_text(r.text).records, make_records(c.records));
        const RepairSummary& s = r.summary;
        EXPECT_EQ(s.encoding, c.code_page);
        EXPECT_EQ(s.encoding_given, !c.encoding.empty() && !c.code_page.empty());
        EXPECT_EQ(s.values_decoded, c.decoded);
        EXPECT_EQ(s.values_cut, c.cut);
        EXPECT_EQ(s.lengths, c.lengths);
        EXPECT_EQ(s.values_restored, c.restored);
        EXPECT_EQ(s.trailers_skipped, c.trailers);
        // The diagnosis finds the same without changing anything.
        EXPECT_EQ(adif::diagnose_text(c.bytes, {c.encoding}), r.diagnosis);
        EXPECT_EQ(r.diagnosis.repair, s);
    }
}

// Scanned in two halves at once (forced here on small texts), every text reads exactly as in
// one pass: the records numbered across the halves, the counts summed, ties decided alike.
TEST(RepairText, TwoHalvesGiveOnePass) {
    const auto one_pass = adif::detail::RepairTuning::halves_from(std::size_t{1} << 60);
    const auto halves = adif::detail::RepairTuning::halves_from(0);
    std::vector<std::pair<std::string, std::string>> texts;  // bytes, encoding
    for (const Case& c : cases()) texts.emplace_back(c.bytes + c.bytes + c.bytes, c.encoding);
    texts.emplace_back("<CALL:2>AB<EOR><APP_LoTW_EOF><EOR><CALL:2>CD<EOR><EOF>", "");
    texts.emplace_back("<NAME:7>Štefan<EOR><X:1>a<EOR><QTH:10>ÄÖÜÄÖ<A:0><EOR><Y:1>b<EOR>", "");
    texts.emplace_back("<C:2>AB<EOR><COMMENT:30>x<EOR>x<EOR>x<EOR>x<EOR>x<EOR><C:2>CD<EOR>", "");
    texts.emplace_back("<A:1>x<EOR><B:1>y<EOR><C:1>z<eor><D:1>\xE9<EOR><E:2>\xC3\xA9<EOR>", "");
    texts.emplace_back(
        "<CALL:4>K1AA<NAME:7>Štefan<EOR><CALL:4>K1AB<EOR><NAME:7>Štefan<CALL:4>K1AC<EOR>", "");
    texts.emplace_back(
        "<FREQ:9>28.074 <STATION_CALLSIGN:6>7J1ADJ<EOR><NAME:15>KaszÃ¡s IstvÃ¡n"
        "<EOR><COMMENT:5><EOR><EOR><X:1>y<EOR><Z:1>w<EOR><CALL:2>CD",
        "");
    // The only record end after the middle closes the text: there is no second half.
    texts.emplace_back("<ADIF_VM#_CITY:11>\xED\xA0\x80\xE0\x80`<EOR>", "");
    for (const auto& [bytes, encoding] : texts) {
        SCOPED_TRACE(bytes);
        const adif::RepairResult a = adif::detail::repair_text(bytes, {encoding}, one_pass);
        const adif::RepairResult b = adif::detail::repair_text(bytes, {encoding}, halves);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.summary, b.summary);
        EXPECT_EQ(a.diagnosis, b.diagnosis);
        EXPECT_EQ(adif::detail::diagnose_text(bytes, {encoding}, halves), a.diagnosis);
    }
}

// The short cuts for the usual value read every text as the full reading does: the fixtures,
// and short values (the ones read from a single block) holding "<", a line end, a byte beyond
// ASCII or "<EOR>" just inside or just past their declared length, counted in code points or
// bytes, followed by more text or by the end of the text, with or without a BOM.
TEST(RepairText, ShortCutsReadAsTheFullReading) {
    std::vector<std::pair<std::string, std::string>> texts;  // bytes, encoding
    for (const Case& c : cases()) texts.emplace_back(c.bytes, c.encoding);
    const std::vector<std::string> marks = {
        "<", "\n", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "<EOR>", "<QTH:2>xy", "\xE9"};
    const std::vector<std::string> tails = {"", "<EOR>", "<QSO_DATE:8>20240101<EOR>\n",
                                            "<EOR>\n<CALL:4>K1AB<NAME:3>Ann<EOR>\n"};
    for (const std::string& mark : marks) {
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string value(at, 'a');
            value += mark;
            value += "bcdefghijklmnop";
            for (std::size_t length = at > 0 ? at - 1 : 0; length <= at + 3; ++length) {
                for (const std::string& tail : tails) {
                    const std::string field =
                        "<NAME:" + std::to_string(length) + ">" + value + tail;
                    texts.emplace_back("<CALL:4>K1AB" + field, "");
                    texts.emplace_back("\xEF\xBB\xBFh<EOH>\r\n<CALL:4>K1AB" + field, "");
                }
            }
        }
    }
    for (const auto& [bytes, encoding] : texts) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(adif_test::short_cut_difference(bytes, {encoding}), "");
    }
}

// Field names are looked at for control bytes (binary data) wherever they stand inside a name
// (at its ends some of them are trimmed as blanks), also in names longer than the tag cursor's
// block and past a whole word of the name.
TEST(DiagnoseText, ControlBytesAnywhereInAName) {
    const std::string name = "APP_SOME_PROGRAM_FIELD_NAME";
    struct Odd {
        std::string byte;
        bool control;
    };
    const std::vector<Odd> odds = {{"\x01", true},  {"\x1F", true},  {"\x7F", true},
                                   {"\x20", false}, {"\x7E", false}, {"\xC3\xA9", false}};
    for (const auto& [byte, control] : odds) {
        for (std::size_t at = 1; at + 1 < name.size(); ++at) {
            std::string odd = name;
            odd.replace(at, 1, byte);
            for (const std::string& prefix : {std::string("<"), std::string("<CALL:4>K1AB<")}) {
                const std::string bytes = prefix + odd + ":1>x<EOR>";
                SCOPED_TRACE(bytes);
                EXPECT_EQ(adif::diagnose_text(bytes).binary_names, control ? 1u : 0u);
            }
        }
    }
}

TEST(RepairText, TiesAreCountedEitherWay) {
    EXPECT_EQ(adif::diagnose_text("<QTH:10>ÄÖÜÄÖ<A:0><EOR>").ambiguous_lengths, 1u);
    EXPECT_EQ(adif::diagnose_text("<NAME:7>Štefan<EOR><QTH:10>ÄÖÜÄÖ<A:0><EOR>").ambiguous_lengths,
              1u);
    EXPECT_FALSE(
        adif::diagnose_text("<CALL:2>AB<QSO_DATE:8>20240101<QTH:10>ÄÖÜÄÖ<A:0><EOR>").found());
}

TEST(RepairText, ChangedRecordsByNumber) {
    std::string bytes = "<CALL:2>AA<EOR>";
    for (int i = 0; i < 25; ++i) bytes += "<NAME:7>Štefan<EOR><CALL:2>BB<EOR>";
    const RepairSummary s = adif::repair_text(bytes).summary;
    EXPECT_EQ(s.records_changed, 25u);
    ASSERT_EQ(s.changed_records.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.changed_records[i].number, 2 + 2 * i);
    EXPECT_TRUE(s.changed());
    EXPECT_FALSE(adif::repair_text("<CALL:2>AA<EOR>").summary.changed());
}

// Each listed record says which QSO it is: its CALL, QSO_DATE and TIME_ON as the converted log
// holds them, read from the repaired text wherever they stand in the record; the diagnosis,
// which writes no text, reads them alike.
TEST(RepairText, ChangedRecordsSayWhichQso) {
    struct Row {
        const char* what;
        std::string bytes;
        std::string encoding;
        adif::ChangedRecord want;
    };
    const std::vector<Row> rows = {
        {"fields after the changed value; the date and time reduced to their digits",
         "<NAME:7>Štefan<call:6>IK2XYZ<QSO_DATE:10>2024-01-02<Time_On:6> 12:34<EOR>",
         "",
         {1, "IK2XYZ", "20240102", "1234"}},
        {"a value decoded from a code page",
         "<CALL:6>EC1\xD1OZ<NAME:5>Mu\xF1oz<EOR>",
         "",
         {1, "EC1ÑOZ", "", ""}},
        {"a multi-byte code page",
         "<call:4>BG7A<COMMENT:19>Distance: 3436 \xB9\xAB\xC0\xEF<EOR>",
         "gbk",
         {1, "BG7A", "", ""}},
        {"a value read by its byte length itself",
         "<CALL:7>ÉA1ABC<QSO_DATE:8>20240102<EOR>",
         "",
         {1, "ÉA1ABC", "20240102", ""}},
        {"a field written twice keeps its last value",
         "<CALL:4>K1AA<NAME:7>Štefan<CALL:4>K1AB<EOR>",
         "",
         {1, "K1AB", "", ""}},
        {"a field without a length is empty",
         "<CALL:4>K1AB<CALL><NAME:7>Štefan<EOR>",
         "",
         {1, "", "", ""}},
        {"the second record",
         "<CALL:4>K1AA<EOR><NAME:7>Štefan<CALL:4>K1AB<TIME_ON:4>0102<EOR>",
         "",
         {2, "K1AB", "", "0102"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RepairSummary s = adif::repair_text(row.bytes, {row.encoding}).summary;
        ASSERT_EQ(s.changed_records.size(), 1u);
        EXPECT_EQ(s.changed_records[0], row.want);
        EXPECT_EQ(adif::diagnose_text(row.bytes, {row.encoding}).repair, s);
    }
}

TEST(RepairText, ValidTextComesBackWithoutACopy) {
    for (const std::size_t records : {std::size_t{3}, std::size_t{40'000}}) {
        std::string bytes = "TREVANIX<EOH>\n";
        for (std::size_t i = 0; i < records; ++i) bytes += "<CALL:4>K1AB<NAME:4>Jörg<EOR>\n";
        const std::string copy = bytes;
        const char* storage = bytes.data();
        const adif::RepairResult r = adif::repair_text(std::move(bytes));
        EXPECT_EQ(r.text.data(), storage);
        EXPECT_EQ(r.text, copy);
        EXPECT_FALSE(r.summary.changed());
    }
}

// A text past the size where two halves are scanned at once must read exactly as one pass
// would: the records numbered across the halves, the counts summed.
TEST(RepairText, LargeTextsReadAsOnePass) {
    const std::string block = "<CALL:4>K1AB<NAME:7>Štefan<EOR>\n";
    const std::string fixed = "<CALL:4>K1AB<NAME:6>Štefan<EOR>\n";
    std::string bytes = "log<EOH>\n";
    std::string expected = bytes;
    const std::size_t count = (std::size_t{3} << 20) / block.size();
    for (std::size_t i = 0; i < count; ++i) {
        bytes += block;
        expected += fixed;
    }
    const adif::RepairResult r = adif::repair_text(bytes);
    EXPECT_TRUE(r.text == expected);
    EXPECT_EQ(r.summary.lengths, (adif::LengthCounts{{LengthKind::utf8_bytes, count}}));
    EXPECT_EQ(r.summary.records_changed, count);
    ASSERT_EQ(r.summary.changed_records.size(), 20u);
    EXPECT_EQ(r.summary.changed_records.back().number, 20u);
    const adif::Diagnosis d = adif::diagnose_text(bytes);
    EXPECT_EQ(d.records, count);
    EXPECT_EQ(d.repair, r.summary);

    // A value that runs over the middle, "<EOR>" text inside it: the second half would start
    // in the wrong place, and the one pass decides.
    std::string comment(std::size_t{2} << 20, 'x');
    for (std::size_t i = 0; i < comment.size(); i += 1000) comment.replace(i, 5, "<EOR>");
    const std::string tail = "<CALL:4>K1AB<NAME:7>Štefan<EOR>";
    const std::string spanning =
        "<CALL:2>AB<COMMENT:" + std::to_string(comment.size()) + ">" + comment + "<EOR>" + tail;
    const adif::RepairResult s = adif::repair_text(spanning);
    const auto read = adif_test::read_text(s.text);
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(*read.records[0].find("COMMENT"), comment);
    EXPECT_EQ(*read.records[1].find("NAME"), "Štefan");
    // Its length is right: the "<EOR>" text inside it merges nothing.
    EXPECT_EQ(adif::diagnose_text(spanning).merged_records, 0u);
}

// A file valid but for a few bytes cut at a stretch's end is still valid UTF-8: the check in
// stretches (for the stop flag) reads a character that a stretch's end cuts from its start.
TEST(RepairText, CharactersAcrossTheStopCheckStretches) {
    for (const std::string character : {"é", "公", "😀"}) {
        for (std::size_t shift = 0; shift < character.size(); ++shift) {
            SCOPED_TRACE(character + " cut after " + std::to_string(shift) + " bytes");
            std::string bytes = "<NAME:1>" + character + "<EOR>";
            bytes.insert(0, adif::detail::STOP_CHECK_BYTES - 8 - shift, ' ');
            bytes += std::string(1000, ' ') + "<NAME:1>" + character + "<EOR>";
            const adif::RepairResult r = adif::repair_text(bytes);
            EXPECT_EQ(r.summary.encoding, "");
            EXPECT_EQ(r.summary.values_decoded, 0u);
            EXPECT_EQ(r.diagnosis.records, 2u);
        }
    }
    std::string latin1(adif::detail::STOP_CHECK_BYTES - 2, ' ');
    latin1 += "<A:2>\xE9\xE9<EOR>";
    EXPECT_EQ(adif::repair_text(latin1).summary.values_decoded, 1u);
}

// The stop flag is looked at through every pass of the repair and the diagnosis, by both
// threads of a scan in two halves, at least once per STOP_CHECK_BYTES of text; whichever look
// finds it raised ends the call with Stopped.
TEST(RepairStop, EveryLookEndsTheCall) {
    struct Row {
        const char* what;
        std::string record;
        std::string encoding;
    };
    const std::vector<Row> rows = {
        {"valid UTF-8 with byte lengths", "<CALL:4>K1AB<NAME:7>Štefan<EOR>\n", ""},
        {"Windows-1252", "<NAME:18>Felipe A Guti\xE9rrez<EOR>\n", ""},
        {"GBK", "<COMMENT:17>Distance: 3436 \xB9\xAB\xC0\xEF<EOR>\n", "gbk"},
        {"text decoded wrongly once, confirmed over the whole file", "<NAME:7>Íèêîëàé<EOR>\n",
         "windows-1251"},
    };
    constexpr std::size_t SIZE = 3 * adif::detail::STOP_CHECK_BYTES;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes;
        while (bytes.size() < SIZE) bytes += row.record;

        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::size_t looks = 0;
        std::size_t raise_at = 0;  // the look that raises the flag; 0: none
        std::set<std::thread::id> threads;
        adif::detail::RepairTuning tuning;
        tuning.stop_looked = [&](std::size_t) {
            const std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
            if (++looks == raise_at) stop = true;
        };
        const adif::RepairOptions options{row.encoding, &stop};
        const adif::RepairResult whole = adif::detail::repair_text(bytes, options, tuning);
        EXPECT_TRUE(whole.summary.changed());
        const std::size_t all = looks;
        EXPECT_GE(all, SIZE / adif::detail::STOP_CHECK_BYTES);
        EXPECT_EQ(threads.size(), 2u);  // the scan's two halves

        for (const std::size_t k : {std::size_t{1}, all / 2, all}) {
            SCOPED_TRACE("raised at look " + std::to_string(k) + " of " + std::to_string(all));
            stop = false;
            looks = 0;
            raise_at = k;
            EXPECT_THROW(adif::detail::repair_text(bytes, options, tuning), adif::Stopped);
            stop = false;
            looks = 0;
            EXPECT_THROW(adif::detail::diagnose_text(bytes, options, tuning), adif::Stopped);
        }
    }
}

TEST(RepairStop, RaisedBeforeTheCall) {
    std::atomic<bool> stop{true};
    for (const std::string bytes : {"", "<CALL:2>AB<EOR>"}) {
        EXPECT_THROW(adif::repair_text(bytes, {"", &stop}), adif::Stopped);
        EXPECT_THROW(adif::diagnose_text(bytes, {"", &stop}), adif::Stopped);
    }
    stop = false;
    EXPECT_EQ(adif::repair_text("<CALL:2>AB<EOR>", {"", &stop}).diagnosis.records, 1u);
}

TEST(DiagnoseText, LossesNoRepairMends) {
    struct Row {
        const char* what;
        std::string bytes;
        std::uint64_t records;
        std::uint64_t merged;
        std::uint64_t binary;
        bool no_qso;
        bool cut;
    };
    const std::vector<Row> rows = {
        {"a length of 2^64+1 merges every later QSO",
         "<CALL:2>AB<EOR><COMMENT:18446744073709551617>x<EOR><CALL:2>CD<EOR><CALL:2>EF<EOR>", 2, 3,
         0, false, true},
        {"a field name holding control bytes", "<CA\x01LL:2>AB<QSO_DATE:8>20240101<EOR>", 1, 0, 1,
         false, false},
        {"an empty input", "", 0, 0, 0, true, false},
        {"a header alone", "exported<EOH>\n", 0, 0, 0, true, false},
        {"a header without <EOH> and a trailer", "<PROGRAMID:4>LoTW\n<APP_LoTW_EOF>\n", 1, 0, 0,
         true, false},
        {"a last record whose value runs past the end", "<CALL:2>AB<EOR><CALL:9>CD", 2, 0, 0, false,
         true},
        {"a last record ending in an unclosed tag", "<CALL:2>AB<EOR><CALL:2>CD<QSO_DA", 2, 0, 0,
         false, true},
        {"a last record without <EOR>, cut between two fields", "<CALL:2>AB<EOR><CALL:2>CD", 2, 0,
         0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const adif::Diagnosis d = adif::diagnose_text(row.bytes);
        EXPECT_EQ(d.records, row.records);
        EXPECT_EQ(d.merged_records, row.merged);
        EXPECT_EQ(d.binary_names, row.binary);
        EXPECT_EQ(d.no_qso, row.no_qso);
        EXPECT_EQ(d.last_record_cut, row.cut);
        EXPECT_EQ(d.found(), row.merged > 0 || row.binary > 0 || row.no_qso || row.cut);
    }
    EXPECT_FALSE(adif::diagnose_text("<CALL:2>AB<QSO_DATE:8>20240101<EOR>").found());
}

TEST(DiagnoseText, ItalianTexts) {
    adif::Diagnosis d;
    d.repair.encoding = "windows-1252";
    d.repair.values_decoded = 150;
    d.repair.values_cut = 1;
    d.repair.lengths =
        adif::LengthCounts{{LengthKind::utf8_bytes, 2}, {LengthKind::crlf_as_one, 1}};
    d.repair.restored_from = "windows-1251";
    d.repair.values_restored = 115;
    d.repair.trailers_skipped = 1;
    d.merged_records = 3;
    d.binary_names = 1;
    d.no_qso = false;
    d.last_record_cut = true;
    const std::vector<std::string> expected = {
        "Testo non UTF-8 (windows-1252) in 150 valori",
        "1 valore troncato dentro un carattere UTF-8",
        "2 lunghezze in byte",
        "1 lunghezza con CRLF contato come 1",
        "115 valori già decodificati male (windows-1251 letto come Latin-1)",
        "1 record di chiusura senza dati",
        "3 QSO uniti ad altri da una lunghezza che ingloba <EOR>",
        "1 nome di campo con caratteri di controllo (dati binari)",
        "Ultimo record troncato dalla fine del file",
    };
    EXPECT_EQ(adif::diagnosis_findings(d), expected);
    EXPECT_EQ(adif::repair_effect(d.repair),
              "decodifica 150 valori da windows-1252, toglie la coda spezzata di 1 valore, "
              "rilegge 3 lunghezze, ripristina 115 valori scritti in windows-1251, esclude 1 "
              "record di chiusura");

    adif::Diagnosis n1mm;
    n1mm.repair.encoding = "windows-1252";
    n1mm.repair.values_decoded = 150;
    n1mm.repair.lengths = adif::LengthCounts{{LengthKind::utf8_bytes, 2}};
    EXPECT_EQ(adif::diagnosis_notice(n1mm),
              "Testo non UTF-8 (windows-1252) in 150 valori; 2 lunghezze in byte");
    EXPECT_EQ(adif::diagnosis_notice(adif::Diagnosis{}), "");
    EXPECT_EQ(adif::repair_effect(RepairSummary{}), "");
    adif::Diagnosis empty;
    empty.no_qso = true;
    EXPECT_EQ(adif::diagnosis_notice(empty), "Nessun QSO nel file");

    // The loss leads: the fields the standard reading loses, the most often lost first (five
    // named), and the lengths that lose them; a restored value is shown once.
    adif::Diagnosis qrz;
    qrz.repair.lengths = adif::LengthCounts{{LengthKind::utf8_bytes, 75}, {LengthKind::overrun, 1}};
    qrz.repair.lost_fields = {
        {"OPERATOR", 4}, {"RST_RCVD", 29},        {"QRZCOM_QSO_UPLOAD_DATE", 30},
        {"QSLMSG", 5},   {"STATION_CALLSIGN", 7}, {"NAME", 1}};
    qrz.repair.lost_qsos = 2;
    qrz.repair.restored_from = "utf-8";
    qrz.repair.values_restored = 3;
    qrz.repair.restored_example_from = "KaszÃ¡s IstvÃ¡n";
    qrz.repair.restored_example_to = "Kaszás István";
    EXPECT_EQ(adif::diagnosis_findings(qrz),
              (std::vector<std::string>{
                  "76 campi persi (QRZCOM_QSO_UPLOAD_DATE 30, RST_RCVD 29, STATION_CALLSIGN 7, "
                  "QSLMSG 5, OPERATOR 4, …) e 2 QSO uniti ad altri per 75 lunghezze in byte, 1 "
                  "lunghezza oltre l'inizio del tag seguente",
                  "3 valori già decodificati male (utf-8 letto come Latin-1), ad es. «KaszÃ¡s "
                  "IstvÃ¡n» invece di «Kaszás István»"}));
}

// The diagnosis counts, by name, the fields that the standard reading loses to a length read
// by another convention, and the QSOs whose <EOR> it swallows.
TEST(DiagnoseText, NamesTheFieldsTheStandardReadingLoses) {
    const adif::Diagnosis d = adif::diagnose_text(
        "<CALL:5>OM0MS<NAME:7>Štefan<rst_rcvd:2>59<EOR>"
        "<CALL:4>K1AB<NAME:7>Štefan<EOR><CALL:4>K1AC<EOR>"
        "<FREQ:9>28.074 <STATION_CALLSIGN:6>7J1ADJ<EOR>");
    EXPECT_EQ(d.repair.lost_fields, (adif::CountMap{{"RST_RCVD", 1}, {"STATION_CALLSIGN", 1}}));
    EXPECT_EQ(d.repair.lost_qsos, 1u);
    EXPECT_EQ(d.repair.lengths,
              (adif::LengthCounts{{LengthKind::utf8_bytes, 2}, {LengthKind::overrun, 1}}));
}

TEST(InputEncodings, NamesAndAliases) {
    for (std::string_view name : adif::INPUT_ENCODINGS)
        EXPECT_EQ(adif::canonical_input_encoding(name), std::string(name)) << name;
    const std::vector<std::pair<std::string, std::optional<std::string>>> aliases = {
        {"cp1252", "windows-1252"}, {"WINDOWS-1251", "windows-1251"},
        {"latin1", "iso-8859-1"},   {"KOI8-R", "koi8-r"},
        {"GB18030", "gb18030"},     {"sjis", "shift_jis"},
        {"utf-8", std::nullopt},    {"", std::nullopt},
        {"klingon", std::nullopt},  {std::string("cp1252\0x", 8), std::nullopt},
    };
    for (const auto& [alias, name] : aliases)
        EXPECT_EQ(adif::canonical_input_encoding(alias), name);

    try {
        adif::repair_text("<CALL:2>AB<EOR>", {"klingon"});
        ADD_FAILURE() << "no exception";
    } catch (const adif::ConversionError& e) {
        EXPECT_STREQ(e.what(), "Codifica non valida: klingon");
    }
    EXPECT_THROW(adif::diagnose_text("", {"utf-16"}), adif::ConversionError);
}

TEST(InputEncodings, NamesOfOneEncoding) {
    struct Row {
        std::string name;
        std::string encoding;
        bool same;
    };
    const Row rows[] = {
        {"iso-8859-1", "iso-8859-1", true},
        {"latin1", "iso-8859-1", true},
        {"ISO_8859-1", "iso-8859-1", true},
        {"utf8", "utf-8", true},
        {"UTF-8", "utf-8", true},
        {"windows-1252", "iso-8859-1", false},
        {"iso-8859-15", "iso-8859-1", false},
        {"utf-16", "utf-8", false},
        {"", "utf-8", false},
        {"klingon", "klingon", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(adif::names_encoding(r.name, r.encoding), r.same) << r.name << " " << r.encoding;
}

TEST(Plausibility, WhatReadsLikeText) {
    struct Row {
        const char* text;
        bool plausible;
        bool nearly;
    };
    const std::vector<Row> rows = {
        {"Felipe A Gutiérrez", true, true},
        {"Архангельск", true, true},
        {"Distance: 3436 公里", true, true},
        {"東京 とうきょう", true, true},
        {"Àðõàíãåëüñê", false, false},  // Cyrillic read in Windows-1252
        {"Mьller", false, false},       // German read in Windows-1251
        {"Владимиp", false, true},      // a Latin "p" typed for the Cyrillic one
        {"Wa³brzych", false, false},    // Polish read in Windows-1252
        {"¿Qué tal? «Hola» N° 5", true, true},
        {"Guti\xC2\x81rrez", false, false},  // a C1 control
        {"caf\xEF\xBF\xBD", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const adif::detail::TextShape shape = adif::detail::text_shape(row.text);
        EXPECT_EQ(shape.plausible, row.plausible);
        EXPECT_EQ(shape.nearly_plausible, row.nearly);
    }
}

TEST(ChooseCodePage, WeighsTheDetectorWithPlausibility) {
    struct Row {
        std::vector<std::string_view> pieces;
        std::string_view expected;
    };
    const std::vector<Row> rows = {
        // Western names: windows-1252, though the detector may lean elsewhere on so little.
        {{"Felipe A Guti\xE9rrez", "Panam\xE1", "S\xE3o Paulo"}, "windows-1252"},
        {{"Mu\xF1oz"}, "windows-1252"},
        // Polish: only windows-1250 gives letters where 1252 gives signs.
        {{"Wa\xB3"
          "brzych",
          "\xA3\xF3"
          "d\x9F",
          "Krak\xF3w"},
         "windows-1250"},
        // Cyrillic: the Latin readings are words of accented letters alone.
        {{"\xC8\xE2\xE0\xED", "\xC0\xF0\xF5\xE0\xED\xE3\xE5\xEB\xFC\xF1\xEA"}, "windows-1251"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(adif::detail::choose_code_page(row.pieces).name, row.expected);
}

// UTF-8 read as Windows-1252 or ISO-8859-1 and stored again, value by value: restored where the
// reversal is UTF-8 beyond ASCII that reads as text, in either direction left alone otherwise.
TEST(RestoreMisreadUtf8, ValueByValue) {
    struct Row {
        const char* value;
        std::optional<std::string> restored;  // none: left as it is
    };
    const std::vector<Row> rows = {
        {"KaszÃ¡s IstvÃ¡n", "Kaszás István"},
        {"30-392 KrakÃ³w", "30-392 Kraków"},
        {"Marcin PÅ\u0082aczek", "Marcin Płaczek"},   // ISO-8859-1: a C1 control
        {"Marcin PÅ‚aczek", "Marcin Płaczek"},        // Windows-1252: its quote sign
        {"Jesï¿½s", "Jes\uFFFDs"},                    // a garbled U+FFFD
        {"KaszÃƒÂ¡s", "Kaszás"},                      // garbled twice
        {"JÃƒÂ©rÃƒÂ´me", "Jérôme"},                   // twice, the step between reads badly
        {"Ð˜Ð²Ð°Ð½ Ð¡Ð¸Ð´Ð¾Ñ€Ð¾Ð²", "Иван Сидоров"},  // Cyrillic UTF-8 read as 1252
        {"MÃ¼ller", "Müller"},
        {"Müller", std::nullopt},
        {"Jörg", std::nullopt},
        {"Ñandú", std::nullopt},
        {"Ærø", std::nullopt},
        {"Kaszás István", std::nullopt},
        {"CAFÉ™", std::nullopt},  // would read CAFə
        {"RÉ¼", std::nullopt},    // would read Rɼ
        {"tnx <3 ééé", std::nullopt},
        {"Иван", std::nullopt},
        {"plain ASCII", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        std::string text;
        const bool restored = adif::detail::restore_misread_utf8(row.value, text);
        EXPECT_EQ(restored, row.restored.has_value());
        if (restored && row.restored) {
            EXPECT_EQ(text, *row.restored);
        }
    }
}

// In a file: one such value among clean ones is restored, its length counted again; correct
// text that only looks odd is never touched, nor read in a code page of another script on the
// word of a single value.
TEST(RestoreMisreadUtf8, InAFile) {
    struct Row {
        const char* what;
        std::string bytes;
        std::vector<Fields> records;
        std::uint64_t restored;
    };
    const std::vector<Row> rows = {
        {"one value among clean ones",
         "<NAME:4>Jörg<QTH:6>Málaga<EOR><NAME:15>KaszÃ¡s IstvÃ¡n<QTH:6>Müller<EOR>",
         {{{"NAME", "Jörg"}, {"QTH", "Málaga"}}, {{"NAME", "Kaszás István"}, {"QTH", "Müller"}}},
         1},
        {"a single value in the file",
         "<QTH:14>30-392 KrakÃ³w<EOR>",
         {{{"QTH", "30-392 Kraków"}}},
         1},
        {"correct UTF-8 that reverses to odd text",
         "<NAME:5>CAFÉ™<QTH:3>RÉ¼<EOR>",
         {{{"NAME", "CAFÉ™"}, {"QTH", "RÉ¼"}}},
         0},
        {"a lone value is no evidence of another script",
         "<COMMENT:10>tnx <3 ééé<EOR>",
         {{{"COMMENT", "tnx <3 ééé"}}},
         0},
        {"nor is one that holds tag text", "<QTH:10>ééééé<A:0><EOR>", {{{"QTH", "ééééé<A:0>"}}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const adif::RepairResult r = adif::repair_text(row.bytes);
        EXPECT_EQ(adif_test::read_text(r.text).records, make_records(row.records));
        EXPECT_EQ(r.summary.values_restored, row.restored);
        if (row.restored == 0) {
            EXPECT_EQ(r.text, row.bytes);
        }
        EXPECT_EQ(adif::diagnose_text(row.bytes), r.diagnosis);
    }
}

// A length that runs into the next tag by a few characters, in no convention: the value ends in
// front of a tag that names a field, where the rest of the record then reads cleanly.
TEST(RepairText, LengthsThatOverrunIntoATag) {
    struct Row {
        const char* what;
        std::string bytes;
        std::vector<Fields> records;  // as the repair reads them
        std::uint64_t overrun;
    };
    const std::vector<Row> rows = {
        {"a blank counted into the length",
         "<freq:9>28.074 <station_callsign:6>7J1ADJ<call:4>K1AB<eor>",
         {{{"FREQ", "28.074"}, {"STATION_CALLSIGN", "7J1ADJ"}, {"CALL", "K1AB"}}},
         1},
        {"a length that swallows the start of <EOR>",
         "<CALL:4>K1AB<COMMENT:6>tnx<EOR><CALL:4>K1AC<EOR>",
         {{{"CALL", "K1AB"}, {"COMMENT", "tnx"}}, {{"CALL", "K1AC"}}},
         1},
        {"an APP_ field", "<NAME:6>Jo<APP_X_Y:1>z<EOR>", {{{"NAME", "Jo"}, {"APP_X_Y", "z"}}}, 1},
        {"a field the header declares",
         "<USERDEF1:4>MINE<EOH><NAME:6>Jo<MINE:1>z<EOR>",
         {{{"NAME", "Jo"}, {"MINE", "z"}}},
         1},
        {"a comment quoting a tag, its length right",
         "<COMMENT:21>use <CALL:4>K1AB here<QTH:1>x<EOR>",
         {{{"COMMENT", "use <CALL:4>K1AB here"}, {"QTH", "x"}}},
         0},
        {"a JSON array in an APP_ field, its length right",
         "<APP_L4ONG_REFS:19>[{\"AC\":\"<QTH:1>x\"}]<EOR>",
         {{{"APP_L4ONG_REFS", "[{\"AC\":\"<QTH:1>x\"}]"}}},
         0},
        {"a tag that names no field", "<NAME:6>Jo<ZZ:1>z<EOR>", {{{"NAME", "Jo<ZZ:"}}}, 0},
        {"the rest of the record does not read cleanly",
         "<NAME:6>Jo<QTH:1>xyz<CALL:2>AB<EOR>",
         {{{"NAME", "Jo<QTH"}, {"CALL", "AB"}}},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const adif::RepairResult r = adif::repair_text(row.bytes);
        EXPECT_EQ(adif_test::read_text(r.text).records, make_records(row.records));
        std::uint64_t overrun = 0;
        for (const auto& [kind, count] : r.summary.lengths)
            if (kind == LengthKind::overrun) overrun += count;
        EXPECT_EQ(overrun, row.overrun);
        if (row.overrun == 0) {
            EXPECT_EQ(r.text, row.bytes);
        }
    }
}

// Correct logs stay quiet: "<EOR>" typed inside a value whose length is right merges nothing,
// in the diagnosis as in the repair.
TEST(DiagnoseText, RecordEndTextInsideARightLength) {
    for (const std::string bytes : {
             "<CALL:4>K1AB<COMMENT:22><EOR> typed by mistake<QSO_DATE:8>20240101<EOR>",
             "<CALL:4>K1AB<COMMENT:5><EOR><EOR>",
             "<CALL:4>K1AB<NOTES:13>a<EOR>b<EOR>c<EOR>",
         }) {
        SCOPED_TRACE(bytes);
        const adif::Diagnosis d = adif::diagnose_text(bytes);
        EXPECT_EQ(d.merged_records, 0u);
        EXPECT_FALSE(d.found());
        EXPECT_EQ(adif::repair_text(bytes).text, bytes);
    }
}

// A multi-byte code page reads what it cannot decode as U+FFFD, and a few damaged bytes do not
// turn a whole GBK log into Windows-1252.
TEST(ChooseCodePage, AFewDamagedBytesDoNotDecide) {
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += "<CALL:4>BG" + std::to_string(10 + i % 90) +
                 "<COMMENT:44>FT8  Sent: -04  Rcvd: -02  Distance: " + std::to_string(1000 + i) +
                 " \xB9\xAB\xC0\xEF<EOR>\r\n";
    bytes += "<CALL:4>BG99<COMMENT:3>\xB9\xAB\x81\xFF<EOR>\r\n";  // one damaged value
    const adif::RepairResult r = adif::repair_text(bytes);
    EXPECT_NE(r.summary.encoding.find("gb"), std::string::npos) << r.summary.encoding;
    const auto read = adif_test::read_text(r.text);
    ASSERT_EQ(read.records.size(), 201u);
    EXPECT_NE(read.records[0].find("COMMENT")->find("公里"), std::string::npos);
    const std::string damaged = *read.records[200].find("COMMENT");
    EXPECT_EQ(damaged.find('\x1A'), std::string::npos);
    EXPECT_NE(damaged.find("\uFFFD"), std::string::npos);
    // A byte that a single-byte code page leaves undefined is no C1 control either.
    EXPECT_EQ(adif::repair_text("<A:2>\x81\xE9<EOR>", {"windows-1252"}).text, "<A:2>\uFFFDé<EOR>");
}

}  // namespace
