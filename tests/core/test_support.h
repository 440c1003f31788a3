// Helpers shared by the core tests: building records from tables and reading whole bodies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adiflib/adif.h"

namespace adif {

// Lets GoogleTest show a record as its fields instead of its bytes.
inline void PrintTo(const Record& rec, std::ostream* os) {
    *os << '{';
    bool first = true;
    for (const Field& f : rec) {
        *os << (first ? "" : ", ") << '"' << f.name << "\": \"" << f.value << '"';
        first = false;
    }
    *os << '}';
}

}  // namespace adif

namespace adif_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A record holding `fields` stored in order by the rules of Record::set.
inline adif::Record make_record(const Fields& fields) {
    adif::Record rec;
    for (const auto& [name, value] : fields) rec.set(name, value);
    return rec;
}

inline std::vector<adif::Record> make_records(const std::vector<Fields>& records) {
    std::vector<adif::Record> out;
    for (const Fields& f : records) out.push_back(make_record(f));
    return out;
}

// Every record left in `source`.
inline std::vector<adif::Record> read_all(adif::RecordSource& source) {
    std::vector<adif::Record> out;
    while (auto rec = source.next()) out.push_back(std::move(*rec));
    return out;
}

struct ReadResult {
    std::string header;
    std::vector<adif::Record> records;
};

inline ReadResult read_text(std::string text) {
    adif::AdiSplit split = adif::iter_adi_records(std::move(text));
    ReadResult result{split.header, read_all(split.records)};
    return result;
}

// FNV-1a over several texts, each followed by a separator byte that no text holds alone.
class Digest {
public:
    void add(std::string_view s) {
        for (char c : s) step(static_cast<unsigned char>(c));
        step(0xFF);
        step(0x00);
    }
    std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
        return buf;
    }

private:
    void step(unsigned char b) {
        h_ ^= b;
        h_ *= 0x100000001B3ULL;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

// Views of fields, as the value check and the fixes take them; the fields stay where they are.
inline std::vector<adif::FieldRef> field_refs(const Fields& fields) {
    std::vector<adif::FieldRef> out;
    for (const auto& [name, value] : fields) out.push_back({name, value});
    return out;
}

// Of a record; with `trimmed`, its values trimmed as the fixes take them ("as read").
inline std::vector<adif::FieldRef> record_refs(const adif::Record& rec, bool trimmed = false) {
    std::vector<adif::FieldRef> out;
    for (const adif::Field& f : rec)
        out.push_back({f.name, trimmed ? adif::trim(f.value) : std::string_view(f.value)});
    return out;
}

}  // namespace adif_test
