// gen-log: writes a realistic ADI log of N records, a log of a hostile shape, or checks the
// lengths of one.
//
//   gen-log [--seed S] [--layout field|record] N OUTPUT     (OUTPUT "-" is standard output)
//   gen-log --shape SHAPE N OUTPUT
//   gen-log --check FILE
//
// Shapes: distinct-names (one record of N fields, each of a name of its own),
// distinct-app-names (the same with APP_ names, which the generic profile drops),
// many-tags (N records of 676 fields, AA to ZZ), tiny-records (N records "<C:1>x<EOR>").
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "loggen.h"

namespace {

int usage() {
    std::cerr << "usage: gen-log [--seed S] [--layout field|record] N OUTPUT\n"
                 "       gen-log --shape distinct-names|distinct-app-names|many-tags|tiny-records "
                 "N OUTPUT\n"
                 "       gen-log --check FILE\n";
    return 2;
}

bool parse_count(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

int check(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "gen-log: cannot read " << path << "\n";
        return 1;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string problem = loggen::check_lengths(buf.str());
    if (!problem.empty()) {
        std::cerr << "gen-log: " << path << ": " << problem << "\n";
        return 1;
    }
    return 0;
}

// Appends the `index`-th unit (a field or a record) of a hostile shape.
using ShapeUnit = void (*)(std::string& out, std::uint64_t index);

struct Shape {
    std::string_view name;
    ShapeUnit unit;
    std::string_view end;  // after the last unit
};

void distinct_name(std::string& out, std::uint64_t i) {
    char field[32];
    std::snprintf(field, sizeof field, "<N%07llu:1>x\n", static_cast<unsigned long long>(i));
    out += field;
}

void distinct_app_name(std::string& out, std::uint64_t i) {
    char field[32];
    std::snprintf(field, sizeof field, "<APP_%07llu:1>x\n", static_cast<unsigned long long>(i));
    out += field;
}

void many_tags(std::string& out, std::uint64_t) {
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b = 'A'; b <= 'Z'; ++b) {
            out += '<';
            out += a;
            out += b;
            out += ":1>x";
        }
    }
    out += "<EOR>\n";
}

void tiny_record(std::string& out, std::uint64_t) {
    out += "<C:1>x<EOR>\n";
}

constexpr Shape SHAPES[] = {
    {"distinct-names", distinct_name, "<EOR>\n"},
    {"distinct-app-names", distinct_app_name, "<EOR>\n"},
    {"many-tags", many_tags, ""},
    {"tiny-records", tiny_record, ""},
};

}  // namespace

int main(int argc, char** argv) {
    loggen::Options options;
    const Shape* shape = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check" && i + 2 == argc) return check(argv[i + 1]);
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        if (arg == "--seed") {
            if (!parse_count(value, options.seed)) return usage();
        } else if (arg == "--shape") {
            for (const Shape& s : SHAPES)
                if (s.name == value) shape = &s;
            if (!shape) return usage();
        } else if (arg == "--layout" && (value == "field" || value == "record")) {
            options.layout =
                value == "field" ? loggen::Layout::field_per_line : loggen::Layout::record_per_line;
        } else {
            return usage();
        }
    }
    std::uint64_t records = 0;
    if (argc - i != 2 || !parse_count(argv[i], records)) return usage();

    const std::string_view target = argv[i + 1];
    std::FILE* out = target == "-" ? stdout : std::fopen(argv[i + 1], "wb");
    if (!out) {
        std::cerr << "gen-log: cannot write " << target << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Written in chunks, so that a log of any size needs little memory.
    loggen::Generator gen(options);
    std::string chunk;
    chunk.reserve(1 << 20);
    if (shape)
        chunk += "gen-log hostile shape\n<EOH>\n";
    else
        gen.append_header(chunk);
    bool ok = true;
    for (std::uint64_t r = 0; r < records && ok; ++r) {
        if (shape)
            shape->unit(chunk, r);
        else
            gen.append_record(chunk);
        if (chunk.size() >= (1u << 20) - 8192 || r + 1 == records) {
            ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
            chunk.clear();
        }
    }
    if (shape) chunk += shape->end;
    if (!chunk.empty() && ok) ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
    ok = std::fflush(out) == 0 && ok;
    if (out != stdout) ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::cerr << "gen-log: cannot write " << target << "\n";
        return 1;
    }
    return 0;
}
