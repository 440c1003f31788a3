// Writing ADI text: the output header and one record's lines.
#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"

namespace adif {

namespace {

// One header line: the name as given, the value untrimmed.
void append_header_field(std::string& out, std::string_view name, std::string_view value,
                         OutputText text) {
    // Backing storage for the encoder's result: the returned view may point into it, so it has to
    // outlive the append below.
    std::string buf;
    bool transliterated = false;
    const std::string_view written =
        detail::encode_for_output(value, false, text, buf, transliterated);
    // The length is taken from the encoded text, not from the value passed in, so the tag matches
    // what follows it even when encoding changes the size.
    detail::append_field_line(out, name, written, detail::written_length(written, false, text));
}

// Appends to whatever the caller already has in out, fields in the record's own order. A record
// without fields still yields its end tag.
void append_record_lines(std::string& out, const Record& rec, OutputText text) {
    std::string name;
    // Name and value need separate buffers because both views are in use at once in the append
    // below. All three strings sit outside the loop so their capacity is reused from field to
    // field.
    std::string name_buf;
    std::string value_buf;
    bool transliterated = false;
    for (const Field& f : rec) {
        // The upper-cased name is appended, so without this clear each tag would start with the
        // names before it.
        name.clear();
        detail::append_upper(name, f.name);
        const std::string_view written_name =
            detail::encode_for_output(name, false, text, name_buf, transliterated, true);
        // Trimming comes before encoding and counting, so the declared length excludes the
        // stripped whitespace.
        const std::string_view value = detail::encode_for_output(detail::trim_fast(f.value), false,
                                                                 text, value_buf, transliterated);
        detail::append_field_line(out, written_name, value,
                                  detail::written_length(value, false, text));
    }
    out += "<EOR>\n";
}

// "<USERDEFn:length[:T]>value": a declaration under its new number, its value as declared.
void append_userdef_line(std::string& out, std::size_t number, const UserDefinedField& field,
                         OutputText text) {
    std::string buf;
    bool transliterated = false;
    const std::string_view value =
        detail::encode_for_output(field.value, false, text, buf, transliterated);
    out += "<USERDEF";
    detail::append_decimal(out, number);
    out += ':';
    detail::append_decimal(out, detail::written_length(value, false, text));
    // Type 0 means none was declared. With number 1 and value X, type N gives "<USERDEF1:1:N>X"
    // and type 0 gives "<USERDEF1:1>X".
    if (field.type != 0) {
        out += ':';
        out += field.type;
    }
    out += '>';
    out += value;
    out += '\n';
}

std::string header_text(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version, OutputText text,
                        std::span<const UserDefinedField> user_fields = {}) {
    std::string out;
    // Only a size hint: program_id counts twice because it opens the text and is repeated in
    // PROGRAMID. User fields are not counted, so the string may still grow.
    out.reserve(64 + adif_ver.size() + 2 * program_id.size() + program_version.size());
    std::string buf;
    bool transliterated = false;
    out += detail::encode_for_output(program_id, false, text, buf, transliterated);
    out += " generated ADIF\n";
    append_header_field(out, "ADIF_VER", adif_ver, text);
    append_header_field(out, "PROGRAMID", program_id, text);
    append_header_field(out, "PROGRAMVERSION", program_version, text);
    // Numbers follow position in the span, starting at 1, so reordering the span renumbers the
    // declarations.
    for (std::size_t i = 0; i < user_fields.size(); ++i)
        append_userdef_line(out, i + 1, user_fields[i], text);
    out += "<EOH>\n";
    return out;
}

}  // namespace

std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version) {
    return header_text(adif_ver, program_id, program_version, OutputText::utf8_chars);
}

std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version, OutputText text) {
    return header_text(adif_ver, program_id, program_version, text);
}

std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version, OutputText text,
                        std::span<const UserDefinedField> user_fields) {
    return header_text(adif_ver, program_id, program_version, text, user_fields);
}

// Angle brackets could be taken for a tag and line breaks would split the line. An empty value
// passes.
bool fits_header_line(std::string_view value) noexcept {
    return value.find_first_of("<>\r\n") == std::string_view::npos;
}

void append_adi_lines(std::string& out, const Record& rec) {
    append_record_lines(out, rec, OutputText::utf8_chars);
}

std::string record_to_adi_lines(const Record& rec) {
    std::string out;
    append_record_lines(out, rec, OutputText::utf8_chars);
    return out;
}

std::string record_to_adi_lines(const Record& rec, OutputText text) {
    std::string out;
    append_record_lines(out, rec, text);
    return out;
}

}  // namespace adif
