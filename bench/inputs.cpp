#include "inputs.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "loggen.h"

namespace bench {

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "trevanix-bench: %s\n", what.c_str());
    std::exit(1);
}

std::string header() {
    std::string out;
    loggen::Generator(loggen::Options{}).append_header(out);
    return out;
}

void field(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += ':';
    out += std::to_string(loggen::code_points(value));
    out += '>';
    out += value;
    out += '\n';
}

std::string realistic(loggen::Layout layout) {
    std::string text = loggen::generate_bytes(INPUT_BYTES, {1, layout});
    // The numbers below mean nothing if the generator wrote a wrong length.
    const std::string problem = loggen::check_lengths(text);
    if (!problem.empty()) die("generated log is not valid ADI: " + problem);
    return text;
}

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
    const std::size_t eoh = text.find("<EOH>");
    text.erase(eoh, 5);
    return text + "<EOH>\n";
}

std::string huge_length() {
    std::string text = realistic(loggen::Layout::field_per_line);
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
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((x >> 33) % n);
    };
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
    while (pos < text.size()) {
        const std::size_t open = text.find('<', pos);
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
            if (b == 0xC2 || b == 0xC3) {
                written += static_cast<char>(((b & 0x03) << 6) | (value[i + 1] & 0x3F));
                ++i;
                beyond_ascii = true;
            } else {
                written += value[i];
            }
        }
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
        std::snprintf(record, sizeof record,
                      "<CALL:4>W1AW<QSO_DATE:8>20240102<APP_N1MM_FIELD_%07d:1>x<EOR>\n", i);
        text += record;
    }
    return text;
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
            return repeated(header(), "<CALL:6 DL1ABC <NAME:4 José ");
        case Input::lt_then_one_gt:
            return repeated(header(), "<CALL:6 DL1ABC <NAME:4 José ") + ">";
        case Input::eor_only:
            return repeated(header(), "<EOR>");
        case Input::adif_ver_candidates:
            return repeated({}, "<ADIF_VER:5:");
        case Input::adif_ver_bad_candidates:
            return repeated({}, "<ADIF_VER: 5>3.1.4 ") + "<EOH>\n";
        case Input::ill_formed_utf8:
            return ill_formed_utf8();
        case Input::distinct_dropped_names:
            return distinct_dropped_names();
        case Input::tiny_byte_lengths:
            return repeated(header(), "<N:2>\xC3\xA9<EOR>");
        case Input::latin1_realistic:
            return latin1_realistic();
    }
    die("unknown input");
}

}  // namespace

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
    }
    return "?";
}

std::shared_ptr<const std::string> input_text(Input input) {
    static std::map<Input, std::shared_ptr<const std::string>> cache;
    auto it = cache.find(input);
    if (it != cache.end()) return it->second;
    // Keep memory flat: the realistic logs stay, every other input replaces the last one.
    std::erase_if(cache, [](const auto& entry) {
        return entry.first != Input::realistic && entry.first != Input::realistic_100k;
    });
    auto text = std::make_shared<const std::string>(build(input));
    cache.emplace(input, text);
    return text;
}

}  // namespace bench
