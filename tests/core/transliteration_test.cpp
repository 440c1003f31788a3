// Transliteration into ISO-8859-1 at any length: the result is what ICU gives when each run of
// characters outside ISO-8859-1 is handed to it whole (the reference below, quadratic in a
// run's length), on real logs and on varied generated text; long runs go in pieces, and a
// raised stop flag ends the work between them.
#include <gtest/gtest.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/field_rules.h"
#include "corpus_files.h"

namespace {

// Each maximal run of characters above U+00FF goes to ICU in one call, with the filters the
// library uses; of the result, characters up to U+00FF are kept, default-ignorables and
// non-spacing or enclosing marks dropped, anything else written "[U+XXXX]".
class Reference {
public:
    Reference() {
        UErrorCode status = U_ZERO_ERROR;
        icu_.reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("[^\\u0000-\\u00FF] Any-Latin; [^\\u0000-\\u00FF] "
                                         "Latin-ASCII"),
            UTRANS_FORWARD, status));
        EXPECT_TRUE(U_SUCCESS(status));
    }

    std::string operator()(const std::string& text) const {
        const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
        icu::UnicodeString out;
        for (std::int32_t i = 0; i < in.length();) {
            if (in.char32At(i) <= 0xFF) {
                out.append(in.char32At(i));
                i = in.moveIndex32(i, 1);
                continue;
            }
            std::int32_t end = i;
            while (end < in.length() && in.char32At(end) > 0xFF) end = in.moveIndex32(end, 1);
            icu::UnicodeString run(in, i, end - i);
            icu_->transliterate(run);
            for (std::int32_t k = 0; k < run.length(); k = run.moveIndex32(k, 1)) {
                const UChar32 c = run.char32At(k);
                const int type = u_charType(c);
                if (c <= 0xFF) {
                    out.append(c);
                } else if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
                           type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK) {
                    char code[16];
                    std::snprintf(code, sizeof code, "[U+%04X]", static_cast<unsigned>(c));
                    out.append(icu::UnicodeString::fromUTF8(code));
                }
            }
            i = end;
        }
        std::string utf8;
        return out.toUTF8String(utf8);
    }

private:
    std::unique_ptr<icu::Transliterator> icu_;
};

// Compares the library with the reference on every text; reports the first few that differ.
void expect_as_reference(const std::vector<std::string>& texts) {
    const Reference reference;
    int shown = 0;
    for (const std::string& text : texts) {
        const std::string want = reference(text);
        const std::string got = adif::transliterate_latin1(text);
        if (got != want && ++shown <= 5)
            ADD_FAILURE() << "text: " << text << "\nwant: " << want << "\n got: " << got;
    }
    EXPECT_EQ(shown, 0) << "texts that differ";
}

// A deterministic generator of ordinary text: words of one writing system each, joined by
// blanks, punctuation of either kind, digits or nothing at all.
class TextMaker {
public:
    explicit TextMaker(std::uint64_t seed) : x_(seed) {}

    std::size_t pick(std::size_t n) {
        x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((x_ >> 33) % n);
    }

    std::string word() { return word(pick(SCRIPTS.size())); }

    std::string word(std::size_t script) {
        const std::vector<std::string_view>& units = SCRIPTS[script];
        std::string w;
        for (std::size_t n = 1 + pick(8); n > 0; --n) w += units[pick(units.size())];
        return w;
    }

    std::string value(std::size_t max_words) {
        std::string v;
        for (std::size_t n = 1 + pick(max_words); n > 0; --n) {
            v += word();
            v += SEPARATORS[pick(SEPARATORS.size())];
        }
        return v;
    }

    // Units of one writing system each: letters, syllables, marks and the punctuation that
    // goes with them. The first eight hold nothing within ISO-8859-1.
    static inline const std::vector<std::vector<std::string_view>> SCRIPTS = {
        {"А", "б", "в", "Г", "д", "Е", "ё", "Ж", "ж", "З", "и", "й", "К",
         "л", "М", "н", "О", "п", "Р", "с", "Т", "у", "Ф", "х", "Ц", "ч",
         "Ш", "щ", "ъ", "Ы", "ь", "Э", "ю", "Я", "І", "ї", "Є", "ґ"},
        {"Α", "β", "γ", "Δ", "ε", "ζ", "Η", "θ", "ι", "Κ", "λ", "μ", "Ν", "ξ", "ο", "Π", "ρ",
         "σ", "ς", "Τ", "υ", "φ", "Χ", "ψ", "ω", "ά", "έ", "ή", "ί", "ό", "ύ", "ώ", "ϊ", "ΐ"},
        {"公", "里", "東", "京", "都", "重", "庆", "藏", "文", "沈", "阳", "秘", "鲁", "北",
         "市", "海", "淀", "区", "王", "小", "明", "山", "田", "太", "郎", "佐", "藤", "花",
         "子", "信", "号", "强", "感", "谢", "联", "络", "非", "常", "清", "楚", "𠮷", "〇",
         "々", "，", "。", "、", "！", "？", "「", "」", "（", "）", "　"},
        {"あ", "い", "う", "こ", "ん", "に", "ち", "は", "っ", "ゃ", "ょ", "ー",
         "カ", "タ", "ナ", "ッ", "ン", "ヴ", "ャ", "・", "交", "信", "号"},
        {"한", "국", "어", "김", "민", "준", "서", "울", "부", "산", "대", "구", "가", "나", "다",
         "ㄱ", "ㅏ", "읽", "없"},
        {"م", "ر", "ح", "ب", "ا", "س", "ل", "ع", "ي", "ك", "ً", "ّ", "ـ", "ة", "ى", "،", "؟"},
        {"ส", "วั", "ส", "ดี", "ค", "รั", "บ", "ข", "อ", "บ", "คุ", "ณ"},
        {"न", "म", "स्", "ते", "भा", "र", "त"},
        {"Š", "ł", "ō", "Ğ", "ş", "İ", "ı", "Ł", "ą", "ę",
         "ć", "ń", "ő", "ű", "Ǆ", "ǅ", "ǆ", "ß", "é", "ü"},
        {"€", "™", "✅", "😀", "1️⃣", "👍🏽", "👨‍👩‍👧", "\xEF\xBF\xBD", "→", "№",
         "°", "…", "\xE9", "\xC3("},
        {"QSO", "tnx", "73", "de", "Jörg", "São"},
    };
    static inline const std::vector<std::string_view> SEPARATORS = {
        " ", "", "", ", ", "-", ". ", "/", " 73 ", "(", ")", "。", "，", "　", "—", "«", "»"};

private:
    std::uint64_t x_;
};

TEST(TransliterationAsReference, RealLogs) {
    std::vector<std::string> values;
    for (const std::string& path : adif_test::all_adi_files()) {
        const std::string bytes = adif_test::read_bytes(path);
        for (const std::string& text : {adif::decode_text(bytes), adif::repair_text(bytes).text}) {
            adif::AdiSplit split = adif::iter_adi_records(text);
            adif::Record rec;
            while (split.records.next(rec))
                for (const adif::Field& f : rec) values.push_back(f.value);
        }
    }
    expect_as_reference(values);
}

TEST(TransliterationAsReference, GeneratedText) {
    TextMaker maker(20240521);
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i) values.push_back(maker.value(12));
    // A few values long enough to hold runs of hundreds of characters.
    for (int i = 0; i < 20; ++i) values.push_back(maker.value(200));
    expect_as_reference(values);
}

// Han characters are read one by one where ICU reads them so; the few it reads with a
// neighbour (重庆 is chóng qìng, 重 alone zhòng), compatibility ideographs (normalised first),
// and Han characters that are not letters take ICU's own way.
TEST(TransliterationAsReference, HanCharactersAnywhere) {
    TextMaker maker(7);
    const std::vector<std::pair<UChar32, UChar32>> ranges = {
        {0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0x20000, 0x2A6DF}, {0xF900, 0xFAFF}, {0x2E80, 0x2FDF}};
    std::vector<std::string> texts = {"重庆",   "重 庆",  "重", "藏文", "沈阳", "秘鲁",
                                      "秘鲁人", "〇一二", "々", "丽江", "丽"};
    for (int i = 0; i < 1500; ++i) {
        icu::UnicodeString s;
        for (std::size_t n = 1 + maker.pick(10); n > 0; --n) {
            const auto& [first, last] = ranges[maker.pick(ranges.size())];
            s.append(static_cast<UChar32>(first + maker.pick(last - first + 1)));
        }
        std::string utf8;
        texts.push_back(s.toUTF8String(utf8));
    }
    expect_as_reference(texts);
}

// Runs far longer than a piece: those read without ICU are exact at any length, and so is
// text that the pieces may cut after a sentence end or between letters that ICU reads alone.
TEST(TransliterationAsReference, LongRuns) {
    auto repeat = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    expect_as_reference({
        repeat("公", 20000),
        repeat("\xEF\xBF\xBD", 20000),
        repeat("Жж", 3000),
        repeat("感谢联络，信号非常清楚。", 400),
        repeat("한국어", 1500),
        "QSO " + repeat("公里", 3000) + " 73 " + repeat("Ж", 3000) + "!",
    });
}

// Whatever a run holds, its transliteration takes time in proportion to it: five mebibytes
// of a run that used to take minutes, and the same of mixed scripts with no blank, come back
// with a result of the expected shape.
TEST(TransliterationAtLength, LongRunsComeBack) {
    std::string han;
    while (han.size() < (std::size_t{5} << 20)) han += "公";
    const std::string out = adif::transliterate_latin1(han);
    EXPECT_EQ(out.size(), han.size() / 3 * 5 - 1);  // "gong" and a blank each, less the last
    EXPECT_EQ(out.substr(0, 15), "gong gong gong ");

    TextMaker maker(3);
    std::string mixed;
    // Nothing within ISO-8859-1, so that the whole text is one run.
    while (mixed.size() < (std::size_t{1} << 20)) mixed += maker.word(maker.pick(8));
    EXPECT_FALSE(adif::transliterate_latin1(mixed).empty());
}

TEST(TransliterationStop, RaisedFlagEndsALongRun) {
    std::atomic<bool> stop{true};
    std::string kana;
    while (kana.size() < 300'000) kana += "こんにちはカタカナ";
    EXPECT_THROW(adif::transliterate_latin1(kana, &stop), adif::Stopped);
    std::string han;
    while (han.size() < 600'000) han += "公";
    EXPECT_THROW(adif::transliterate_latin1(han, &stop), adif::Stopped);

    std::string buf;
    bool transliterated = false;
    EXPECT_THROW(adif::detail::encode_for_output(kana, false, adif::OutputText::latin1, buf,
                                                 transliterated, false, &stop),
                 adif::Stopped);
    // Lowered, or absent, it changes nothing.
    stop = false;
    EXPECT_EQ(adif::transliterate_latin1("Иван 公里", &stop), "Ivan gong li");
    EXPECT_EQ(adif::transliterate_latin1(kana, &stop), adif::transliterate_latin1(kana));
}

TEST(TransliterationStop, RaisedFlagEndsTheRun) {
    std::string value;
    while (value.size() < 600'000) value += "こんにちはカタカナ";
    const std::string log = "<EOH>\n<CALL:4>JA1A<COMMENT:" +
                            std::to_string(icu::UnicodeString::fromUTF8(value).countChar32()) +
                            ">" + value + "<EOR>\n";
    std::atomic<bool> stop{true};
    adif::ConversionOptions options;
    options.profile = "generic";
    options.output_text = adif::OutputText::latin1;
    options.stop = &stop;
    EXPECT_THROW(adif::convert_stream(log, options), adif::Stopped);
}

}  // namespace
