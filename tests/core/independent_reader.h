// A small ADI reader written apart from the core, for checking what the core writes: it reads
// a header up to "<EOH>" and then "<NAME:length>value" fields and "<EOR>" ends, with the
// lengths counted in one unit, as an importer that follows one convention would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace independent {

enum class Unit {
    utf8_code_points,  // UTF-8 text, lengths in code points
    utf8_bytes,        // UTF-8 text, lengths in bytes
    latin1_bytes,      // ISO-8859-1 text, lengths in bytes (its characters)
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// UTF-8 for ISO-8859-1 bytes: each byte is the code point of the same number.
inline std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Bytes taken by `count` units from the start of `s`, or all of it; `short_by` is set when
// fewer than `count` units were there.
inline std::size_t take(std::string_view s, std::uint64_t count, Unit unit, bool& short_by) {
    short_by = false;
    if (unit != Unit::utf8_code_points) {
        short_by = count > s.size();
        return short_by ? s.size() : static_cast<std::size_t>(count);
    }
    std::size_t i = 0;
    std::uint64_t n = 0;
    for (; n < count && i < s.size(); ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    short_by = n < count;
    return i;
}

struct Read {
    std::string header;
    std::vector<Fields> records;  // every record end makes one, an empty one included
    bool well_formed = true;      // every tag was a field or a record end, every length fit
};

// Reads text as the core writes it: a line feed after "<EOH>", after each value and after
// each "<EOR>", and nothing else between tags. Names and values come back as UTF-8
// (converted from ISO-8859-1 for latin1_bytes).
inline Read read(std::string_view text, Unit unit) {
    Read r;
    std::size_t pos = 0;
    for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
        std::string t(text.substr(i, 5));
        for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (t == "<EOH>") {
            r.header = std::string(text.substr(0, i + 5));
            pos = i + 5;
            break;
        }
    }
    // Steps over the line feed that ends a header, a field or a record.
    const auto line_end = [&] {
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
        else
            r.well_formed = false;
        return r.well_formed;
    };
    if (!r.header.empty() && !line_end()) return r;
    Fields current;
    while (pos < text.size()) {
        if (text[pos] != '<') {
            r.well_formed = false;
            break;
        }
        const std::size_t close = text.find('>', pos);
        if (close == std::string_view::npos) {
            r.well_formed = false;
            break;
        }
        const std::string_view tag = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag == "EOR") {
            r.records.push_back(std::move(current));
            current.clear();
            if (!line_end()) break;
            continue;
        }
        const std::size_t colon = tag.find(':');
        if (colon == std::string_view::npos || colon + 1 == tag.size()) {
            r.well_formed = false;
            break;
        }
        std::uint64_t length = 0;
        for (char c : tag.substr(colon + 1)) {
            if (c < '0' || c > '9') r.well_formed = false;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        bool short_by = false;
        const std::size_t bytes = take(text.substr(pos), length, unit, short_by);
        if (short_by) r.well_formed = false;
        std::string name(tag.substr(0, colon));
        std::string value(text.substr(pos, bytes));
        if (unit == Unit::latin1_bytes) {
            name = latin1_to_utf8(name);
            value = latin1_to_utf8(value);
        }
        current.emplace_back(std::move(name), std::move(value));
        pos += bytes;
        if (!line_end()) break;
    }
    if (!current.empty()) r.well_formed = false;
    return r;
}

}  // namespace independent
