// loggen: realistic ADI logs for benchmarks, reproducible from a seed.
//
// A log has a short header (a free text line, ADIF_VER, PROGRAMID, PROGRAMVERSION, <EOH>)
// and records of about twenty fields as a logging program exports them: call, date and
// times, band and frequency, mode and reports, a name and a place with accented letters,
// grid squares, a comment, country and DXCC entity, power, the station's own fields and a
// few application-defined APP_ fields; about 400 bytes a record. Every length counts code
// points, lines end in LF. The same seed gives the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace loggen {

enum class Layout {
    field_per_line,   // "<CALL:5>DL1AB\n" ... "<EOR>\n"
    record_per_line,  // "<CALL:5>DL1AB <QSO_DATE:8>20230101 ... <EOR>\n"
};

struct Options {
    std::uint64_t seed = 1;
    Layout layout = Layout::field_per_line;
};

// Produces the header, then one record at a time.
class Generator {
public:
    explicit Generator(const Options& options);

    // Appends the header, ending with "<EOH>" and a line end.
    void append_header(std::string& out) const;
    // Appends the next record, ending with "<EOR>" and a line end.
    void append_record(std::string& out);

private:
    std::uint64_t next();
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    void field(std::string& out, std::string_view name, std::string_view value) const;

    Options options_;
    std::uint64_t state_;
    std::uint64_t serial_ = 0;
};

// A whole log of `records` records.
std::string generate(std::uint64_t records, const Options& options = {});

// A whole log of records added until it holds at least `bytes` bytes.
std::string generate_bytes(std::size_t bytes, const Options& options = {});

// Number of code points in valid UTF-8 text.
std::size_t code_points(std::string_view text) noexcept;

// Checks text that this generator wrote: after "<EOH>", every tag is "<EOR>" or
// "<NAME:length>" whose length, counted in code points, ends the value exactly where its
// separator (line end or blank) and the next tag follow. Returns an empty string when all
// is well, else what is wrong and where.
std::string check_lengths(std::string_view text);

}  // namespace loggen
