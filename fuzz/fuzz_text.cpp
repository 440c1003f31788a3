// The text rules, the profile suggestion and the header lookup on arbitrary bytes, checked
// against the reference implementations in reference.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adiflib/adif.h"
#include "reference.h"

namespace {

using ref::check;

bool is_suggestion(std::string_view p) {
    return p == "log4om" || p == "hrd" || p == "generic";
}

// A field name to look up, taken from the text itself: what stands between its first "<"
// and the ":" after it, so that the fuzzer's own tags get looked up.
std::string name_from(std::string_view text) {
    const std::size_t lt = text.find('<');
    if (lt == std::string_view::npos) return "CALL";
    const std::size_t colon = text.find(':', lt + 1);
    if (colon == std::string_view::npos || colon - lt - 1 > 40) return "CALL";
    return std::string(text.substr(lt + 1, colon - lt - 1));
}

void check_text(std::string_view text) {
    const std::vector<char32_t> cps = ref::code_points(text);
    check(adif::code_point_count(text) == cps.size(), "code_point_count differs from reference");
    for (char32_t c : cps)
        check(adif::is_trim_space(c) == ref::is_space(c), "is_trim_space differs from reference");

    const std::string_view t = adif::trim(text);
    const std::string_view want = ref::trim(text);
    check(t == want && (t.empty() || t.data() == want.data()), "trim differs from reference");

    const std::string up = adif::to_upper(text);
    const std::string low = adif::to_lower(text);
    check(ref::is_valid_utf8(up) && ref::is_valid_utf8(low), "case mapping gave invalid UTF-8");

    check(adif::strip_bom(text) == ref::strip_bom(text), "strip_bom differs from reference");
    check(adif::guess_profile_from_text(text) == ref::guess_profile(text),
          "guess_profile_from_text differs from the upper-case-and-search reference");

    for (const std::string& name : {std::string("ADIF_VER"), name_from(text)}) {
        check(adif::extract_header_value(text, name) == ref::header_value(text, name),
              "extract_header_value differs from reference");
    }
    std::optional<std::string> ver = ref::header_value(text, "ADIF_VER");
    if (ver && ref::trim(*ver).empty()) ver.reset();
    if (ver) ver = std::string(ref::trim(*ver));
    check(adif::extract_adif_ver_from_header(text) == ver,
          "extract_adif_ver_from_header differs from reference");
}

// ISO-8859-1 transliteration, also of the text's characters beyond it repeated into one run
// longer than ICU is given at once: valid UTF-8 of characters up to U+00FF, which a second
// transliteration leaves as it is.
void check_transliteration(std::string_view text) {
    // In valid UTF-8 a character beyond U+00FF starts with a byte from C4 on.
    std::string beyond;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead >= 0xC4) beyond += text.substr(i, n);
        i += n;
    }
    std::string long_run;
    while (!beyond.empty() && long_run.size() < 6000) long_run += beyond;
    for (std::string_view t : {text, std::string_view(long_run)}) {
        const std::string out = adif::transliterate_latin1(t);
        check(ref::is_valid_utf8(out), "transliterate_latin1: output is not valid UTF-8");
        for (char32_t c : ref::code_points(out))
            check(c <= 0xFF, "transliterate_latin1: a character beyond ISO-8859-1 is left");
        check(adif::transliterate_latin1(out) == out,
              "transliterate_latin1: changes text that is all ISO-8859-1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = adif::decode_text(bytes);
    check(ref::is_valid_utf8(text), "decode_text: output is not valid UTF-8");
    check(text == ref::decode(bytes), "decode_text differs from the maximal-subpart reference");
    if (ref::is_valid_utf8(bytes)) check(text == bytes, "decode_text changed valid input");
    check_text(text);
    check_transliteration(text);

    // Functions that take unchecked bytes must not crash on them.
    const std::string suggested = adif::guess_profile_from_text(bytes);
    check(is_suggestion(suggested), "guess_profile: unknown result");
    // The same suggestion while the bytes arrive, in parts of a size the input picks.
    adif::ProfileSuggestion arriving;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 128;
    for (std::size_t end = step; end < bytes.size(); end += step)
        arriving.arrived(std::string_view(bytes).substr(0, end));
    check(arriving.result(bytes) == suggested, "ProfileSuggestion differs from the whole search");
    adif::ArrivingInput input(true);
    for (std::size_t end = step; end < bytes.size(); end += step)
        input.arrived(std::string_view(bytes).substr(0, end));
    const adif::ArrivingInput::Findings found = input.finish(bytes);
    check(found.valid_utf8 == ref::is_valid_utf8(bytes), "ArrivingInput: wrong UTF-8 verdict");
    check(found.profile == suggested, "ArrivingInput: wrong suggestion");
    (void)adif::trim(bytes);
    (void)adif::to_upper(bytes);
    (void)adif::to_lower(bytes);
    (void)adif::code_point_count(bytes);
    (void)adif::count_eor_fast(bytes);
    return 0;
}
