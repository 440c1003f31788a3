/*
 * Builds the benchmark texts and hands them out by shared pointer. input_text() looks in a small
 * cache and on a miss calls build(), which picks the generator for the input: some rework loggen's
 * realistic log, some append records through field(), others repeat a short unit until INPUT_BYTES
 * is reached. Random choices start from fixed seeds, so an input has the same bytes in every run.
 * A realistic log that fails its length check ends the process through die().
 */
#include "inputs.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "loggen.h"

namespace bench {

namespace {

// Never returns, which lets build() end in a call to it without a return statement.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "trevanix-bench: %s\n", what.c_str());
    std::exit(1);
}

// Uses the default options and adds no records, so the inputs that call this share one header
// text; what they append after its <EOH> is body.
std::string header() {
    std::string out;
    loggen::Generator(loggen::Options{}).append_header(out);
    return out;
}

// The length counts code points, not bytes: NAME with José gives <NAME:4>José although the value
// takes five bytes. The closing line end is outside the count.
void field(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += ':';
    out += std::to_string(loggen::code_points(value));
    out += '>';
    out += value;
    out += '\n';
}

// The variants below call this directly, so each generates the log afresh and does not use a copy
// cached by input_text(). latin1_realistic() also depends on the length check here, because it
// steps over values by their lengths.
std::string realistic(loggen::Layout layout) {
    std::string text = loggen::generate_bytes(INPUT_BYTES, {1, layout});
    // The numbers below mean nothing if the generator wrote a wrong length.
    const std::string problem = loggen::check_lengths(text);
    if (!problem.empty()) die("generated log is not valid ADI: " + problem);
    return text;
}

// Appends whole units only, so no unit or multi-byte character is cut and the size passes
// INPUT_BYTES by less than one unit. The unit must not be empty, or the loop would not end.
std::string repeated(std::string text, std::string_view unit) {
    while (text.size() < INPUT_BYTES) text += unit;
    return text;
}

std::string some_invalid() {
    // One "é" in ten becomes the Latin-1 byte E9: one byte, read as one U+FFFD, so the
    // lengths still hold.
    const std::string text = realistic(loggen::Layout::field_per_line);
    std::string out;
    out.reserve(text.size());
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The counter moves only on a match, because && skips it otherwise, so é number 10, 20, 30
        // and so on are replaced. The extra ++i steps over the second byte, A9, which would
        // otherwise stay behind as a stray continuation byte.
        if (text.compare(i, 2, "\xC3\xA9") == 0 && ++seen % 10 == 0) {
            out += '\xE9';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string whole_header() {
    std::string text = realistic(loggen::Layout::field_per_line);
    // The generator's own <EOH> has to go, or the header would still end there and the one added
    // at the end would lie in the body.
    const std::size_t eoh = text.find("<EOH>");
    text.erase(eoh, 5);
    return text + "<EOH>\n";
}

std::string huge_length() {
    std::string text = realistic(loggen::Layout::field_per_line);
    // The + 5 steps past <EOH>, so the tag lands in the body before the first record. Its length
    // is above 18446744073709551615, the largest unsigned 64-bit value, so it cannot be held in
    // such an integer.
    const std::size_t body = text.find("<EOH>") + 5;
    text.insert(body, "\n<COMMENT:99999999999999999999>");
    return text;
}

std::string many_fields() {
    // About 200 bytes a field; one name in eight is an APP_ field, which "generic" drops.
    const std::string value =
        "Très bon signal depuis München, antenne dipôle à 12 m, QSB léger, merci pour le "
        "contact et à bientôt — 73 de Jürgen, Zoë et Søren, Kraków · Reykjavík · Tromsø · "
        "Córdoba";
    std::string text = header();
    char name[32];
    for (int i = 0; i < 200'000; ++i) {
        // i = 0, 8, 16 give APP_X_000000, APP_X_000008, APP_X_000016 and the rest FIELD_000001 and
        // so on, which makes 25,000 APP_ names. The number keeps every name distinct.
        std::snprintf(name, sizeof name, i % 8 == 0 ? "APP_X_%06d" : "FIELD_%06d", i);
        field(text, name, value);
    }
    return text + "<EOR>\n";
}

std::string mostly_non_ascii() {
    static constexpr std::array<std::string_view, 8> NAMES{
        "Иван Петрович Сидоров",
        "Алексей Николаевич",
        "Дмитрий Сергеевич Волков",
        "Ольга Владимировна",
        "山田 太郎",
        "佐藤 花子",
        "王 小明",
        "Сергей Михайлович Орлов",
    };
    static constexpr std::array<std::string_view, 6> PLACES{
        "Санкт-Петербург", "Новосибирск",  "東京都千代田区",
        "大阪市北区",      "北京市海淀区", "Екатеринбург",
    };
    static constexpr std::array<std::string_view, 6> COMMENTS{
        "Спасибо за связь, отличный сигнал, до встречи в эфире! 73",
        "交信ありがとうございました。信号はとても強かったです。また宜しくお願いします",
        "Работал с портативной антенной из парка, слабое прохождение",
        "感谢联络，信号非常清楚，期待下次再见，七十三",
        "Антенна — диполь на высоте двенадцать метров, мощность сто ватт",
        "移动运行，使用垂直天线，传播条件一般，谢谢",
    };
    static constexpr std::array<std::string_view, 4> ADDRESSES{
        "ул. Ленина, д. 15, кв. 42, Москва, Россия",
        "東京都千代田区丸の内一丁目九番二号 グラントウキョウサウスタワー",
        "проспект Мира, дом 101, корпус 2, Санкт-Петербург",
        "北京市海淀区中关村大街二十七号 中关村大厦",
    };
    std::string text = header();
    std::uint64_t x = 12345;
    auto pick = [&](std::size_t n) {
        // A linear congruential step; unsigned overflow gives the wrap modulo 2^64 it needs. The
        // low bits of such a generator repeat after short periods, so the shift leaves only high
        // bits for the remainder.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((x >> 33) % n);
    };
    // The size is tested between records only, so the last record is complete. Each pick()
    // advances x, so adding or removing one changes all values drawn after it.
    while (text.size() < INPUT_BYTES) {
        field(text, "CALL", "UA3ABC");
        field(text, "QSO_DATE", "20230415");
        field(text, "NAME", NAMES[pick(NAMES.size())]);
        field(text, "QTH", PLACES[pick(PLACES.size())]);
        field(text, "ADDRESS", ADDRESSES[pick(ADDRESSES.size())]);
        field(text, "COMMENT", COMMENTS[pick(COMMENTS.size())]);
        field(text, "NOTES", COMMENTS[pick(COMMENTS.size())]);
        text += "<EOR>\n";
    }
    return text;
}

// The realistic log as a program writing Windows-1252 would: every character that code page
// holds in one byte, and, to exercise the length conventions too, every tenth length before a
// value beyond ASCII counting that value's UTF-8 bytes. Characters outside the code page stay
// in UTF-8, as in files that mix the two.
std::string latin1_realistic() {
    const std::string text = realistic(loggen::Layout::field_per_line);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    int seen = 0;
    // Copies text before a tag, and tags without a colon such as <EOR>, unchanged; a tag with a
    // length takes its value along. Stepping over the value by length keeps a '<' inside it from
    // being read as a tag.
    while (pos < text.size()) {
        const std::size_t open = text.find('<', pos);
        // With no '<' left, npos is passed on as close, so the one test below covers a missing '<'
        // and a missing '>' alike.
        const std::size_t close = open == std::string::npos ? open : text.find('>', open);
        if (close == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        const std::string tag = text.substr(open, close + 1 - open);
        const std::size_t colon = tag.find(':');
        pos = close + 1;
        if (colon == std::string::npos) {
            out += tag;
            continue;
        }
        const std::size_t length = std::stoul(tag.substr(colon + 1));
        // Turns a length in code points into a byte position by reading each lead byte. For
        // <NAME:4>José the steps are 1, 1, 1 and 2, so the value spans five bytes.
        std::size_t end = pos;
        for (std::size_t n = 0; n < length && end < text.size(); ++n)
            end += (static_cast<unsigned char>(text[end]) >= 0xF0)   ? 4
                   : (static_cast<unsigned char>(text[end]) >= 0xE0) ? 3
                   : (static_cast<unsigned char>(text[end]) >= 0xC0) ? 2
                                                                     : 1;
        const std::string value = text.substr(pos, end - pos);
        pos = end;
        std::string written;
        bool beyond_ascii = false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto b = static_cast<unsigned char>(value[i]);
            // Lead bytes C2 and C3 cover U+0080 to U+00FF, where the code point itself is the byte
            // to write. For é, C3 A9, the halves are C0 and 29, together E9. The byte at i + 1
            // exists because value ends on a character boundary.
            if (b == 0xC2 || b == 0xC3) {
                written += static_cast<char>(((b & 0x03) << 6) | (value[i + 1] & 0x3F));
                ++i;
                beyond_ascii = true;
            } else {
                written += value[i];
            }
        }
        // Every tenth such value stays in UTF-8 with its byte count as length: <NAME:5>José. The
        // others keep their tag, whose count still holds because each converted character is now
        // one byte for one code point.
        if (beyond_ascii && ++seen % 10 == 0) {
            out += tag.substr(0, colon + 1) + std::to_string(value.size()) + ">" + value;
        } else {
            out += tag + (beyond_ascii ? written : value);
        }
    }
    return out;
}

std::string ill_formed_utf8() {
    // Seven bytes in eight are drawn from 80..FF: stray continuation bytes, lead bytes
    // followed by the wrong thing, overlongs and the odd valid sequence by chance.
    std::string text;
    text.reserve(INPUT_BYTES);
    std::uint64_t x = 987654321;
    for (std::size_t i = 0; i < INPUT_BYTES; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top seven bits make 0x80 + r span 80 to FF. As the other bytes are lower-case
        // letters, no '<' or line end can occur, so the text has neither tags nor lines.
        const auto r = static_cast<unsigned>(x >> 57);  // 0..127
        text += static_cast<char>(i % 8 == 7 ? 'a' + r % 26 : 0x80 + r);
    }
    return text;
}

std::string distinct_dropped_names() {
    // Every record drops one field by prefix under a name no other record has, so the
    // report's count of dropped names grows to a million entries.
    std::string text = header();
    char record[96];
    for (int i = 0; i < 1'000'000; ++i) {
        // The record count sets the size here, not INPUT_BYTES: a million records of 65 bytes make
        // about 65 MB. The seven-digit field keeps all records the same length.
        std::snprintf(record, sizeof record,
                      "<CALL:4>W1AW<QSO_DATE:8>20240102<APP_N1MM_FIELD_%07d:1>x<EOR>\n", i);
        text += record;
    }
    return text;
}

// Splits UTF-8 text into its characters.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        // Takes one byte plus the continuation bytes (10xxxxxx) after it: 王 is E7 8E 8B, so n
        // becomes 3. The views point into the caller's text, which must outlive them; countries()
        // passes string literals, which last for the whole run.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The stations of one country as a log holds them: names, places and comments in the
// country's own script. A name is a family name and one or two given parts.
struct Country {
    std::string_view prefix;
    std::string_view name_english;
    // The family, given, places and comments lists must not be empty, since draws take a remainder
    // by their sizes.
    std::vector<std::string_view> family;
    std::vector<std::string_view> given;
    bool family_first;        // Chinese, Japanese and Korean order
    std::string_view joiner;  // between family and given name
    std::size_t given_parts;  // up to this many given parts (Chinese and Korean syllables)
    std::vector<std::string_view> places;
    std::vector<std::string_view> comments;
};

const std::vector<Country>& countries() {
    // Built once, on the first call. Entries are picked by index modulo the list size, so adding,
    // removing or reordering any of them changes the generated log. The seven countries are about
    // equally likely, which puts some six stations in seven in a non-Latin script.
    static const std::vector<Country> all = {
        {"UA",
         "European Russia",
         {"Иванов",   "Смирнов",   "Кузнецов", "Попов",   "Васильев", "Петров",   "Соколов",
          "Михайлов", "Новиков",   "Фёдоров",  "Морозов", "Волков",   "Алексеев", "Лебедев",
          "Семёнов",  "Егоров",    "Павлов",   "Козлов",  "Степанов", "Николаев", "Орлов",
          "Андреев",  "Макаров",   "Никитин",  "Захаров", "Зайцев",   "Соловьёв", "Борисов",
          "Яковлев",  "Григорьев", "Романов"},
         {"Александр", "Сергей",  "Дмитрий",  "Андрей",   "Алексей",  "Максим",
          "Евгений",   "Иван",    "Михаил",   "Николай",  "Владимир", "Юрий",
          "Олег",      "Виктор",  "Павел",    "Игорь",    "Татьяна",  "Ольга",
          "Елена",     "Наталья", "Вячеслав", "Геннадий", "Анатолий", "Борис"},
         false,
         " ",
         1,
         {"Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург", "Казань", "Нижний Новгород",
          "Челябинск", "Самара", "Омск", "Ростов-на-Дону", "Уфа", "Красноярск", "Воронеж", "Пермь",
          "Волгоград"},
         {"Спасибо за связь", "Отличный сигнал, 73!", "До встречи в эфире",
          "Работал из парка, портативная антенна", "Мощность 100 Вт, антенна диполь",
          "Слабое прохождение, спасибо за терпение"}},
        {"SV",
         "Greece",
         {"Παπαδόπουλος", "Βλάχος", "Αγγελόπουλος", "Νικολάου", "Γεωργίου", "Παπαδάκης",
          "Οικονόμου", "Μακρής", "Καραγιάννης", "Ιωάννου", "Δημητρίου", "Πετρόπουλος"},
         {"Γιώργος", "Δημήτρης", "Κωνσταντίνος", "Γιάννης", "Νίκος", "Παναγιώτης", "Βασίλης",
          "Χρήστος", "Αθανάσιος", "Μιχάλης", "Ελένη", "Μαρία", "Αικατερίνη"},
         false,
         " ",
         1,
         {"Αθήνα", "Θεσσαλονίκη", "Πάτρα", "Ηράκλειο", "Λάρισα", "Βόλος", "Ιωάννινα", "Χανιά",
          "Ρόδος", "Καλαμάτα"},
         {"Ευχαριστώ για την επαφή", "Πολύ καλό σήμα", "73 και καλή συνέχεια",
          "Φορητός σταθμός στο βουνό"}},
        {"BY",
         "China",
         characters("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于"
                    "蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江"
                    "尹薛段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"),
         characters("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂华玉萍红娥玲芬燕彬鹏辉建"
                    "国文斌宇浩凯健俊帆帅旭宁欣悦婷雪琳晶颖佳怡瑶嘉博涵子轩梓萱一诺思雨泽然志"
                    "勤德福春海山林松云飞龙"),
         true,
         "",
         2,
         {"北京市海淀区", "上海市浦东新区", "广州市天河区",   "深圳市南山区", "成都市武侯区",
          "重庆市渝中区", "武汉市洪山区",   "西安市雁塔区",   "杭州市西湖区", "南京市鼓楼区",
          "天津市南开区", "沈阳市和平区",   "哈尔滨市南岗区", "长沙市岳麓区", "郑州市金水区",
          "昆明市五华区", "福州市",         "厦门市",         "青岛市",       "大连市"},
         {"感谢联络，信号非常清楚", "73，祝好运", "第一次联络！", "便携电台，天线为垂直天线",
          "信号很强", "谢谢，下次再见", "移动运行，传播条件一般"}},
        {"JA",
         "Japan",
         {"佐藤", "鈴木", "高橋",   "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤",
          "吉田", "山田", "佐々木", "山口", "松本", "井上", "木村", "林",   "斎藤", "清水",
          "山崎", "森",   "池田",   "橋本", "阿部", "石川", "前田", "藤田", "小川", "後藤"},
         {"太郎",   "翔", "大輔", "健太", "拓也", "直樹", "陽子", "裕子", "美咲", "さくら",
          "ひろし", "誠", "学",   "浩",   "隆",   "茂",   "正人", "和夫", "恵子", "由美"},
         true,
         " ",
         1,
         {"東京都千代田区", "大阪市北区", "横浜市", "名古屋市", "札幌市", "福岡市", "京都市",
          "神戸市", "川崎市", "さいたま市", "広島市", "仙台市", "千葉市", "北九州市"},
         {"交信ありがとうございました", "また宜しくお願いします", "移動運用、ホイップアンテナ",
          "信号強い", "初交信です！", "コンディション悪い中ありがとう"}},
        {"HL",
         "Republic of Korea",
         characters("김이박최정강조윤장임한오서신권황안송류홍"),
         characters("민준서연지우현수영호성진하은예도윤재혁희경미태상동원석철훈승"),
         true,
         "",
         2,
         {"서울특별시", "부산광역시", "대구광역시", "인천광역시", "광주광역시", "대전광역시",
          "울산광역시", "수원시", "창원시", "제주시"},
         {"교신 감사합니다", "좋은 신호입니다", "다음에 또 만나요", "포터블 운용"}},
        {"A6",
         "United Arab Emirates",
         {"العلي", "الأحمد", "الحسن", "الخطيب", "المصري", "الشمري", "القحطاني", "العتيبي",
          "الزهراني", "الدوسري"},
         {"محمد", "أحمد", "علي", "عمر", "خالد", "يوسف", "إبراهيم", "حسن", "عبدالله", "سعيد", "فهد",
          "ناصر"},
         false,
         " ",
         2,
         {"الرياض", "جدة", "دبي", "أبوظبي", "الكويت", "الدوحة", "عمان", "القاهرة", "المنامة",
          "مسقط"},
         {"شكرا على الاتصال", "إشارة ممتازة", "مع تحياتي", "محطة متنقلة"}},
        {"DL",
         "Fed. Rep. of Germany",
         {"Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker",
          "Schulz", "Hoffmann", "Koch", "Bauer"},
         {"Jürgen", "Klaus", "Stefan", "Michael", "Thomas", "Andreas", "Wolfgang", "Jörg", "Günter",
          "Sabine"},
         false,
         " ",
         1,
         {"München", "Köln", "Düsseldorf", "Nürnberg", "Hamburg", "Berlin", "Lübeck"},
         {"Tnx fer QSO", "Vy 73", "Portabel mit Vertikal", "Schönes Signal"}},
    };
    return all;
}

// A log of stations from those countries, the non-Latin ones first of all: each QSO is with
// one of a million stations, a few of them met again and again, most only once (as in a
// contest), so that most names are new to the run.
std::string realistic_non_latin() {
    static constexpr std::array<std::string_view, 6> BANDS{"20m", "40m", "15m",
                                                           "10m", "17m", "80m"};
    static constexpr std::array<std::string_view, 4> MODES{"SSB", "CW", "FT8", "RTTY"};
    auto mix = [](std::uint64_t v) {
        v += 0x9E3779B97F4A7C15ULL;
        v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ULL;
        v = (v ^ (v >> 27)) * 0x94D049BB133111EBULL;
        return v ^ (v >> 31);
    };
    std::string text = header();
    std::uint64_t x = 4242;
    // The run's own stream, for what varies from one QSO to the next, such as band, mode and
    // comment. A station's fixed traits must not come from it.
    auto next = [&] {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return x >> 11;
    };
    const std::vector<Country>& all = countries();
    std::string name;
    char buf[32];
    for (std::uint64_t qso = 0; text.size() < INPUT_BYTES; ++qso) {
        // Skewed towards the first stations: u^2 of a uniform u.
        const double u = static_cast<double>(next() % 1'000'000) / 1e6;
        // u = 0.5 gives station 250000, so half of the QSOs fall on the first quarter of the
        // stations. u stays below 1, so the number stays below 1,000,000.
        const std::uint64_t station = static_cast<std::uint64_t>(u * u * 1'000'000);
        // h starts from the station number alone, so a station met again gets the same country,
        // name, call and place. That holds only while the draw() calls keep one fixed order and
        // none depends on next().
        std::uint64_t h = mix(station);
        auto draw = [&h, &mix](std::size_t n) {
            h = mix(h);
            return static_cast<std::size_t>(h % n);
        };
        const Country& c = all[draw(all.size())];
        std::string given;
        const std::size_t parts = 1 + draw(c.given_parts);
        for (std::size_t i = 0; i < parts; ++i) {
            // Given parts are set apart only where the joiner is a blank; Chinese and Korean
            // syllables run together, as 伟 and 芳 in 伟芳.
            if (i > 0 && c.joiner == " " && c.given_parts > 1) given += ' ';
            given += c.given[draw(c.given.size())];
        }
        const std::string_view family = c.family[draw(c.family.size())];
        name.clear();
        name += c.family_first ? family : std::string_view(given);
        name += c.joiner;
        name += c.family_first ? std::string_view(given) : family;
        // Station 12345 under UA gives digit 5, then 1234 % 26 = 12 (M), 47 % 26 = 21 (V) and 1
        // (B): UA5MVB. The pattern repeats after 10 * 26 * 26 * 26 = 175,760 stations, so two
        // stations of one country can share a call.
        std::snprintf(buf, sizeof buf, "%.*s%u%c%c%c", static_cast<int>(c.prefix.size()),
                      c.prefix.data(), static_cast<unsigned>(station % 10),
                      static_cast<char>('A' + station / 10 % 26),
                      static_cast<char>('A' + station / 260 % 26),
                      static_cast<char>('A' + station / 6760 % 26));
        field(text, "CALL", buf);
        // A hundred QSOs share a day and 3,000 a month: number 4567 gives month 02 and day 1 + 45
        // % 28 = 18. Days stop at 28, so the date exists in every month, but dates do not strictly
        // ascend.
        std::snprintf(buf, sizeof buf, "2023%02u%02u", static_cast<unsigned>(1 + qso / 3000 % 12),
                      static_cast<unsigned>(1 + qso / 100 % 28));
        field(text, "QSO_DATE", buf);
        // One QSO a minute: number 4567 is minute 7 of hour 76 % 24 = 4. Only the seconds are
        // random.
        std::snprintf(buf, sizeof buf, "%02u%02u%02u", static_cast<unsigned>(qso / 60 % 24),
                      static_cast<unsigned>(qso % 60), static_cast<unsigned>(next() % 60));
        field(text, "TIME_ON", buf);
        field(text, "BAND", BANDS[next() % BANDS.size()]);
        field(text, "MODE", MODES[next() % MODES.size()]);
        field(text, "RST_SENT", "59");
        field(text, "RST_RCVD", "57");
        field(text, "NAME", name);
        field(text, "QTH", c.places[draw(c.places.size())]);
        field(text, "COUNTRY", c.name_english);
        std::string comment(c.comments[next() % c.comments.size()]);
        if (next() % 3 == 0) comment += " 73";
        field(text, "COMMENT", comment);
        field(text, "OPERATOR", "IK1ZYW");
        field(text, "TX_PWR", "100");
        text += "<EOR>\n";
    }
    return text;
}

std::string one_comment(std::string_view unit, std::size_t bytes) {
    std::string value;
    // The last unit can pass the target by less than its own size, hence the extra room. For 公,
    // three bytes, 5 MiB becomes 1,747,627 characters or 5,242,881 bytes, and field() writes the
    // character count as length.
    value.reserve(bytes + unit.size());
    while (value.size() < bytes) value += unit;
    std::string text = header();
    field(text, "CALL", "BA1AA");
    field(text, "QSO_DATE", "20240101");
    field(text, "COMMENT", value);
    return text + "<EOR>\n";
}

std::string build(Input input) {
    switch (input) {
        case Input::realistic:
            return realistic(loggen::Layout::field_per_line);
        case Input::realistic_100k:
            return loggen::generate(100'000, {1, loggen::Layout::field_per_line});
        case Input::realistic_record_per_line:
            return realistic(loggen::Layout::record_per_line);
        case Input::realistic_some_invalid:
            return some_invalid();
        case Input::whole_header:
            return whole_header();
        case Input::huge_length:
            return huge_length();
        case Input::many_fields:
            return many_fields();
        case Input::mostly_non_ascii:
            return mostly_non_ascii();
        case Input::lt_without_gt:
            // The unit holds no '>', so a search for one from any '<' after the header runs to the
            // end of the text.
            return repeated(header(), "<CALL:6 DL1ABC <NAME:4 José ");
        case Input::lt_then_one_gt:
            return repeated(header(), "<CALL:6 DL1ABC <NAME:4 José ") + ">";
        case Input::eor_only:
            return repeated(header(), "<EOR>");
        case Input::adif_ver_candidates:
            // Starts from an empty text, because the header would bring in '>' characters.
            return repeated({}, "<ADIF_VER:5:");
        case Input::adif_ver_bad_candidates:
            return repeated({}, "<ADIF_VER: 5>3.1.4 ") + "<EOH>\n";
        case Input::ill_formed_utf8:
            return ill_formed_utf8();
        case Input::distinct_dropped_names:
            return distinct_dropped_names();
        case Input::tiny_byte_lengths:
            // é is two bytes but one code point. Read as a code point count, the 2 would also take
            // the '<' of <EOR>.
            return repeated(header(), "<N:2>\xC3\xA9<EOR>");
        case Input::latin1_realistic:
            return latin1_realistic();
        case Input::realistic_non_latin:
            return realistic_non_latin();
        case Input::han_run:
            return one_comment("公", std::size_t{5} << 20);
        case Input::replacement_run:
            return one_comment("\xEF\xBF\xBD", INPUT_BYTES);
    }
    die("unknown input");
}

}  // namespace

// The returned names are separate from the enumerators and sometimes differ, as
// whole_file_is_header does for whole_header, so renaming one leaves the other as it was.
std::string_view input_name(Input input) {
    switch (input) {
        case Input::realistic:
            return "realistic";
        case Input::realistic_100k:
            return "realistic_100k_records";
        case Input::realistic_record_per_line:
            return "realistic_record_per_line";
        case Input::realistic_some_invalid:
            return "realistic_some_invalid";
        case Input::whole_header:
            return "whole_file_is_header";
        case Input::huge_length:
            return "length_99999999999999999999";
        case Input::many_fields:
            return "record_of_200k_fields";
        case Input::mostly_non_ascii:
            return "mostly_non_ascii";
        case Input::lt_without_gt:
            return "lt_without_gt";
        case Input::lt_then_one_gt:
            return "lt_then_one_gt_at_end";
        case Input::eor_only:
            return "body_of_eor_only";
        case Input::adif_ver_candidates:
            return "adif_ver_candidates_no_gt";
        case Input::adif_ver_bad_candidates:
            return "adif_ver_bad_candidates";
        case Input::ill_formed_utf8:
            return "ill_formed_utf8";
        case Input::distinct_dropped_names:
            return "1m_distinct_dropped_names";
        case Input::tiny_byte_lengths:
            return "tiny_values_in_byte_lengths";
        case Input::latin1_realistic:
            return "realistic_windows_1252";
        case Input::realistic_non_latin:
            return "realistic_non_latin";
        case Input::han_run:
            return "5mib_run_of_han";
        case Input::replacement_run:
            return "run_of_13m_replacements";
    }
    return "?";
}

std::shared_ptr<const std::string> input_text(Input input) {
    // Lives until the program ends. No lock guards it, so calls must not overlap between threads.
    static std::map<Input, std::shared_ptr<const std::string>> cache;
    auto it = cache.find(input);
    if (it != cache.end()) return it->second;
    // Keep memory flat: the realistic logs stay, every other input replaces the last one.
    std::erase_if(cache, [](const auto& entry) {
        return entry.first != Input::realistic && entry.first != Input::realistic_100k;
    });
    // Built after the eviction above, so the old text can be freed before the new one takes its
    // memory. A caller that still holds the old pointer keeps that text alive.
    auto text = std::make_shared<const std::string>(build(input));
    cache.emplace(input, text);
    return text;
}

}  // namespace bench
