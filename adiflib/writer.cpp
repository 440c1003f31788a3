// Writing ADI text: the output header and one record's lines.
#include "adiflib/detail/internal.h"

namespace adif {

namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += ':';
    detail::append_decimal(out, code_point_count(value));
    out += '>';
    out += value;
    out += '\n';
}

}  // namespace

std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version) {
    std::string out;
    out.reserve(64 + adif_ver.size() + 2 * program_id.size() + program_version.size());
    out += program_id;
    out += " generated ADIF\n";
    append_field(out, "ADIF_VER", adif_ver);
    append_field(out, "PROGRAMID", program_id);
    append_field(out, "PROGRAMVERSION", program_version);
    out += "<EOH>\n";
    return out;
}

void append_adi_lines(std::string& out, const Record& rec) {
    for (const Field& f : rec) {
        const std::string_view value = trim(f.value);
        out += '<';
        detail::append_upper(out, f.name);
        out += ':';
        detail::append_decimal(out, code_point_count(value));
        out += '>';
        out += value;
        out += '\n';
    }
    out += "<EOR>\n";
}

std::string record_to_adi_lines(const Record& rec) {
    std::string out;
    append_adi_lines(out, rec);
    return out;
}

}  // namespace adif
