// adiflib: reading, normalising and writing ADIF logs in their ADI text form.
//
// The core is a set of pure functions over text and records. It never opens a file and
// keeps no state between calls. Text is UTF-8 held in std::string / std::string_view; it
// is valid UTF-8 whenever it came through decode_text(). Every position and length that
// ADI syntax talks about counts Unicode code points, never bytes or UTF-16 units.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace adif {

// ---------------------------------------------------------------------------------------
// Program identity
// ---------------------------------------------------------------------------------------

inline constexpr std::string_view APP_NAME = "TREVANIX";
inline constexpr std::string_view APP_VERSION = "1.1.0";
inline constexpr std::string_view ORG_NAME = "TREVANIX";

// ---------------------------------------------------------------------------------------
// Text rules
// ---------------------------------------------------------------------------------------

// Decodes file bytes as UTF-8. Every maximal subpart of an ill-formed sequence becomes one
// U+FFFD (Unicode's recommended practice); everything else, byte-order marks and line ends
// included, is kept. Valid input is returned as is, without a copy.
std::string decode_text(std::string bytes);

// True when decode_text() would return `bytes` unchanged: they are valid UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// True for the 29 white-space code points that trimming removes: U+0009..U+000D,
// U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_trim_space(char32_t c) noexcept;

// `s` without leading and trailing white space (is_trim_space). Never copies.
std::string_view trim(std::string_view s) noexcept;

// Unicode default full case mapping, locale independent (ß -> SS, ﬁ -> FI, İ -> i̇).
// ASCII text takes a fast path.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// Number of code points in valid UTF-8 text.
std::size_t code_point_count(std::string_view s) noexcept;

// ---------------------------------------------------------------------------------------
// Record
// ---------------------------------------------------------------------------------------

struct Field {
    std::string name;
    std::string value;
    bool operator==(const Field&) const = default;
};

// One log entry: an ordered map from field name to value. Fields keep the order in which
// each name first arrived; storing under a name already present replaces the value in
// place. Lookups go through a hash index, so a record with very many fields stays linear.
class Record {
public:
    Record() = default;
    // Stores each pair in turn by the rules of set().
    Record(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

    // Stores `value` under `name` (taken exactly as given): replaces the value of an
    // existing field with that name, or appends a new field.
    void set(std::string name, std::string value);

    // The value stored under exactly `name`, or nullptr.
    const std::string* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }
    const std::vector<Field>& fields() const noexcept { return fields_; }
    const Field& operator[](std::size_t i) const noexcept { return fields_[i]; }
    // Values may be changed in place; names may not (they key the index).
    std::string& value_at(std::size_t i) noexcept { return fields_[i].value; }
    auto begin() const noexcept { return fields_.begin(); }
    auto end() const noexcept { return fields_.end(); }

    void clear() noexcept;
    void reserve(std::size_t n) { fields_.reserve(n); }

    // Same fields, same values, same order.
    bool operator==(const Record& other) const { return fields_ == other.fields_; }

private:
    friend struct RecordAccess;
    std::size_t find_index(std::string_view name, std::size_t hash) const noexcept;
    void index_insert(std::size_t field_index, std::size_t hash);
    void rebuild_index();

    std::vector<Field> fields_;
    // Open-addressing table of field index + 1 (0 = free slot); empty while the record is
    // small enough for a linear scan.
    std::vector<std::uint32_t> slots_;
};

// ---------------------------------------------------------------------------------------
// ADI text: reading and writing
// ---------------------------------------------------------------------------------------

// `s` without the U+FEFF characters at its start.
std::string_view strip_bom(std::string_view s) noexcept;

// The value of the first data specifier "<NAME:digits[:anything]>" for `field_name` (ASCII
// letters compared case-blind) in `header_text`: as many code points as the digits say,
// or what remains. No value when there is none of that exact form.
std::optional<std::string> extract_header_value(std::string_view header_text,
                                                std::string_view field_name);

// The trimmed ADIF_VER value of a header; never the empty text.
std::optional<std::string> extract_adif_ver_from_header(std::string_view header);

// How many times "<EOR>" (either case) stands anywhere in `text`.
std::uint64_t count_eor_fast(std::string_view text) noexcept;

// Hands over the records of an ADI body one at a time, on request. It shares the text it
// was made from (never changed by anyone), so it outlives the caller's copy.
class RecordSource {
public:
    RecordSource(std::shared_ptr<const std::string> text, std::size_t body_begin);

    // The next record, or no value once the body is exhausted (and on every later call).
    std::optional<Record> next();
    // Same, reading into `rec` (its old content is discarded); false at the end.
    bool next(Record& rec);

private:
    std::shared_ptr<const std::string> text_;
    std::size_t pos_;
    bool ended_ = false;
};

struct AdiSplit {
    std::string header;    // through the first "<EOH>", or empty
    RecordSource records;  // over everything after it
};

// Removes byte-order marks, splits header from body and returns a record source over the
// body. Reads no record. Passing the text by rvalue (or shared) avoids any copy of the body.
AdiSplit iter_adi_records(std::string text);
AdiSplit iter_adi_records(std::shared_ptr<const std::string> text);

// Whether `value` can stand in a header line as written: it holds no '<' or '>', which a reader
// would take for the edge of a tag (an "<EOH>" ends the header early), and no line break. A
// front-end checks a forced ADIF_VER with this; make_header writes any value as given.
bool fits_header_line(std::string_view value) noexcept;

// The five header lines of an output file, each ending in a line feed.
std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version);

struct UserDefinedField;

// One "<NAME:len>value" line per field (name upper-cased, value trimmed), then "<EOR>".
std::string record_to_adi_lines(const Record& rec);
// Same, appended to `out`.
void append_adi_lines(std::string& out, const Record& rec);

// ---------------------------------------------------------------------------------------
// Output text
// ---------------------------------------------------------------------------------------

// How an output file is encoded and what its lengths count. The ADIF rule (UTF-8, lengths in
// code points) is the default; many importers count UTF-8 bytes instead, and some read every
// file as ISO-8859-1.
enum class OutputText {
    utf8_chars,  // UTF-8, every length in code points (ADIF, Log4OM)
    utf8_bytes,  // UTF-8, every length in bytes (LoTW, QRZ, Cloudlog, WSJT-X)
    latin1,      // ISO-8859-1, lengths in bytes, which are its characters (HRD, ADIF Master)
};

// What the lengths before the values count.
enum class LengthRule : std::uint8_t {
    code_points,  // characters: the ADIF rule
    bytes,        // bytes of the encoded text
};

// How the characters of an output file are stored.
enum class TextEncoding : std::uint8_t {
    utf8,
    latin1,  // one byte a character; characters outside ISO-8859-1 are transliterated first
};

// One output text: its names for people and programs, and the rules its writer follows.
struct OutputTextRow {
    OutputText text;
    std::string_view name;    // stable: settings, command lines, the JSON report
    std::string_view label;   // Italian, for the log and the reports
    std::string_view choice;  // Italian, with the programs it suits, for a list of choices
    TextEncoding encoding;
    std::string_view encoding_name;  // the encoding as a command line names it
    LengthRule lengths;
    std::string_view lengths_name;  // the length rule as a command line names it
};

// The output texts, in the order of the OutputText values and of every list of them.
inline constexpr std::array<OutputTextRow, 3> OUTPUT_TEXT_ROWS{{
    {OutputText::utf8_chars, "utf8_chars", "UTF-8, lunghezze in caratteri",
     "UTF-8, lunghezze in caratteri (ADIF, Log4OM)", TextEncoding::utf8, "utf-8",
     LengthRule::code_points, "chars"},
    {OutputText::utf8_bytes, "utf8_bytes", "UTF-8, lunghezze in byte",
     "UTF-8, lunghezze in byte (LoTW, QRZ, Cloudlog, WSJT-X)", TextEncoding::utf8, "utf-8",
     LengthRule::bytes, "bytes"},
    {OutputText::latin1, "latin1", "ISO-8859-1, lunghezze in byte",
     "ISO-8859-1 (HRD, ADIF Master, Swisslog)", TextEncoding::latin1, "iso-8859-1",
     LengthRule::bytes, "bytes"},
}};

inline constexpr std::array<OutputText, OUTPUT_TEXT_ROWS.size()> OUTPUT_TEXTS = [] {
    std::array<OutputText, OUTPUT_TEXT_ROWS.size()> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = OUTPUT_TEXT_ROWS[i].text;
    return texts;
}();

// The row of `text`; the first row for a value outside the enumeration.
constexpr const OutputTextRow& output_text_row(OutputText text) noexcept {
    const auto i = static_cast<std::size_t>(text);
    return i < OUTPUT_TEXT_ROWS.size() ? OUTPUT_TEXT_ROWS[i] : OUTPUT_TEXT_ROWS[0];
}

// A stable name for settings, command lines and the JSON report: "utf8_chars", "utf8_bytes"
// or "latin1".
std::string_view output_text_name(OutputText text) noexcept;
// The text that output_text_name gives `name`, or no value.
std::optional<OutputText> output_text_from_name(std::string_view name) noexcept;
// The Italian label users see, e.g. "UTF-8, lunghezze in byte".
std::string_view output_text_label(OutputText text) noexcept;

// UTF-8 `text` with every character outside ISO-8859-1 transliterated into Latin letters
// (Иван -> Ivan, 公里 -> gong li, Š -> S); ISO-8859-1 characters (é, ß, ü) stay as they are.
// A character with no transliteration becomes "[U+XXXX]" and a variation selector or joiner
// is left out: never a "?" nor a silently lost letter. The result is UTF-8 text that holds
// ISO-8859-1 characters only. Its time grows with the length of the text, whatever the
// text; a raised `stop` ends it early with Stopped.
std::string transliterate_latin1(std::string_view text, const std::atomic<bool>* stop = nullptr);

// record_to_adi_lines and make_header in the given output text. The latin1 results hold
// ISO-8859-1 bytes, not UTF-8; utf8_chars gives exactly the functions above.
std::string record_to_adi_lines(const Record& rec, OutputText text);
std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version, OutputText text);
// The same header with the declarations of user-defined fields after PROGRAMVERSION, numbered
// from 1 in the order given, each with its type indicator and its value as declared
// ("<USERDEF1:32:E>MY_POWER_CATEGORY,{QRPP,QRP,QRO}"). With none, the header above.
std::string make_header(std::string_view adif_ver, std::string_view program_id,
                        std::string_view program_version, OutputText text,
                        std::span<const UserDefinedField> user_fields);

// ---------------------------------------------------------------------------------------
// Profiles and normalisation
// ---------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 1> PROFILE_LOG4OM_DROP_FIELDS{
    "APP_HAMRADIODELUXE_LICENSE",
};
inline constexpr std::array<std::string_view, 14> PROFILE_HRD_DROP_FIELDS{
    "PROGRAMID",
    "PROGRAMVERSION",
    "CLUBLOG_QSO_DOWNLOAD_STATUS",
    "HAMQTH_QSO_DOWNLOAD_STATUS",
    "HRDLOG_QSO_DOWNLOAD_STATUS",
    "MY_DXCC",
    "MY_LAT",
    "MY_LON",
    "MY_CNTY",
    "MY_SIG_INFO",
    "SFI",
    "SWL",
    "ANT_EL",
    "IOTA_ISLAND_ID",
};
inline constexpr std::array<std::string_view, 2> PROFILE_GENERIC_DROP_FIELDS{
    "PROGRAMID",
    "PROGRAMVERSION",
};
inline constexpr std::array<std::string_view, 1> PROFILE_GENERIC_DROP_PREFIXES{"APP_"};

// One profile: the fields it drops and the ADIF version it writes when none is forced or
// found in the input header. Under a profile with both lists, the drop by name comes first.
struct ProfileRow {
    std::string_view name;                            // lower-case, as users choose it
    std::span<const std::string_view> drop_fields;    // dropped by name
    std::span<const std::string_view> drop_prefixes;  // dropped by the start of the name
    std::string_view default_adif_ver;
};

// The profiles, in the order the options page and the command line's help list them.
inline constexpr std::array<ProfileRow, 3> PROFILES{{
    {"log4om", PROFILE_LOG4OM_DROP_FIELDS, {}, "3.1.0"},
    {"hrd", PROFILE_HRD_DROP_FIELDS, {}, "3.1.5"},
    {"generic", PROFILE_GENERIC_DROP_FIELDS, PROFILE_GENERIC_DROP_PREFIXES, "3.1.0"},
}};

// The ADIF version for a name that is no profile.
inline constexpr std::string_view FALLBACK_ADIF_VER = "3.1.0";

// The profile names, in the order of PROFILES.
inline constexpr std::array<std::string_view, PROFILES.size()> PROFILE_NAMES = [] {
    std::array<std::string_view, PROFILES.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = PROFILES[i].name;
    return names;
}();

// `profile` lower-cased then trimmed: the form every profile comparison uses.
std::string normalize_profile_name(std::string_view profile);

// The profile that `profile` names (compared as normalize_profile_name leaves it), or nullptr.
const ProfileRow* find_profile(std::string_view profile);

// The default version of the profile `profile` names ("3.1.5" for hrd, "3.1.0" for log4om and
// generic), FALLBACK_ADIF_VER for any other text.
std::string default_adif_ver_for_profile(std::string_view profile);

// "log4om", "hrd" or "generic", from plain substring searches in the upper-cased text.
// One linear pass; does not build the upper-cased copy.
std::string guess_profile_from_text(std::string_view text);

// The same suggestion for a text that is still arriving (a file being read): each part that
// arrives is searched at once, so that little is left to search when the text is whole.
class ProfileSuggestion {
public:
    ProfileSuggestion() noexcept;
    // `so_far`: the text's first bytes, all that has arrived; the calls come in order of
    // arrival, each with more of the same text.
    void arrived(std::string_view so_far);
    // guess_profile_from_text(text), where every earlier `so_far` was a start of `text`.
    std::string result(std::string_view text);

private:
    std::size_t searched_ = 0;  // every match starting before this has been seen
    int best_;
};

// A copy with every value trimmed and QSO_DATE, TIME_ON, TIME_OFF reduced to ASCII digits.
Record normalize_common(const Record& rec);

// The record with names upper-cased and the listed names (compared upper-cased) removed,
// plus the upper-cased names removed, in record order.
std::pair<Record, std::vector<std::string>> drop_fields(
    const Record& rec, std::span<const std::string_view> fields_to_drop);
// Same, removing fields whose upper-cased name begins with any upper-cased prefix.
std::pair<Record, std::vector<std::string>> drop_prefixes(
    const Record& rec, std::span<const std::string_view> prefixes);

// ---------------------------------------------------------------------------------------
// Conversion run
// ---------------------------------------------------------------------------------------

using LogLevel = std::string_view;
inline constexpr LogLevel LOG_INFO = "INFO";
inline constexpr LogLevel LOG_WARN = "WARNING";
inline constexpr LogLevel LOG_ERROR = "ERROR";

// Receives whole percentages; may exceed 100, and gets 100 once more at the end of a run.
using ProgressSink = std::function<void(std::int64_t percent)>;

// A log line receiver in one of two forms: (level, message) or (line), where the line is
// "[LEVEL] message". A default-constructed sink is absent.
class LogSink {
public:
    using LevelForm = std::function<void(LogLevel level, std::string_view message)>;
    using LineForm = std::function<void(std::string_view line)>;

    LogSink() = default;
    LogSink(std::nullptr_t) {}
    LogSink(LevelForm f) : level_form_(std::move(f)) {}
    LogSink(LineForm f) : line_form_(std::move(f)) {}
    // Any callable: the (level, message) form when it takes two arguments.
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, LogSink> &&
             !std::is_same_v<std::decay_t<F>, LevelForm> &&
             !std::is_same_v<std::decay_t<F>, LineForm> &&
             !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
             (std::is_invocable_v<F&, LogLevel, std::string_view> ||
              std::is_invocable_v<F&, std::string_view>)) LogSink(F&& f) {
        if constexpr (std::is_invocable_v<F&, LogLevel, std::string_view>)
            level_form_ = std::forward<F>(f);
        else
            line_form_ = std::forward<F>(f);
    }

    explicit operator bool() const noexcept { return level_form_ || line_form_; }
    bool takes_level() const noexcept { return static_cast<bool>(level_form_); }

private:
    friend void _call_log(const LogSink& sink, LogLevel level, std::string_view message) noexcept;
    LevelForm level_form_;
    LineForm line_form_;
};

// Delivers one log line. An absent sink does nothing; a two-argument sink that throws is
// tried once more; no exception ever leaves this function.
void _call_log(const LogSink& sink, LogLevel level, std::string_view message) noexcept;

// Insertion-ordered name -> count map.
using CountMap = std::vector<std::pair<std::string, std::uint64_t>>;

// ---------------------------------------------------------------------------------------
// Checking values against the ADIF tables, and fixing what is certain (opt-in: a conversion
// runs them only when ConversionOptions asks)
// ---------------------------------------------------------------------------------------
//
// The core carries the ADIF tables of one version (adif_tables_version(), "3.1.6"): every
// field with its data type, enumeration and range, every enumeration's values with their
// import-only and deleted marks, the bands with their limits, each submode's mode and each
// subdivision's DXCC entity. ValueChecker checks one record at a time against them, with the
// user-defined fields that the file's header declares; it also rewrites the values whose
// correct form is certain. Both are pure: they read views of the record and return what they
// found, so a conversion can call them between its own stages.
//
// A front-end uses them like this:
//   adif::ValueChecker checker(adif::parse_userdefs(header));
//   // Fixing: first a pass over the file's date values as read, to learn its day order.
//   adif::DateOrderVote vote;
//   for each record: checker.vote_dates(fields_as_read, vote);
//   for each record (numbered from 1):
//       adif::RecordCheck c = checker.check(fields_as_written, number, findings);
//       if (fixing && (c.fixable || a QSO_DATE, TIME_ON or TIME_OFF lost non-digits)) {
//           adif::RecordFix f = checker.fix(fields_as_read, vote.order());
//           ... write f.fixes into the record, count them by field and from -> to,
//           ... drop this record's findings and check it again as written now
//       }
// "As read" is trimmed, with dates and times still as written (2024-01-02, 10:05); "as
// written" is what the conversion writes (QSO_DATE, TIME_ON and TIME_OFF reduced to their
// digits, names upper-cased, after the profile's drops and the fixes). Calling fix() on every
// record first and checking after gives the same result at about twice the cost.

// The ADIF version of the tables in the core, "3.1.6".
std::string_view adif_tables_version() noexcept;

// One field of a record as the check and the fixes see it: views the caller keeps alive.
struct FieldRef {
    std::string_view name;
    std::string_view value;
};

// A user-defined field declared in a header: "<USERDEF2:32:E>MY_POWER_CATEGORY,{QRPP,QRP,QRO}"
// or "<USERDEF3:35:N>MY_TEMPERATURE_FAHRENHEIT,{-50:150}".
struct UserDefinedField {
    std::uint64_t number = 0;  // n in USERDEFn
    std::string name;          // the field's name: the value up to its first comma, trimmed
    char type = 0;             // the data type indicator, upper-cased ('N', 'E', ...); 0: none
    std::vector<std::string> values;  // the values an enumeration allows ({QRPP,QRP,QRO})
    std::string minimum;              // a Number's range ({-50:150}); "" when none
    std::string maximum;
    std::string value;      // the declaration's value, exactly as in the header
    std::string specifier;  // the whole data specifier and value, exactly as in the header
    bool operator==(const UserDefinedField&) const = default;
};

// The USERDEFn declarations of a header, in the order they stand there. Tags are read as the
// header lookup reads them (name in either case, a length in code points, an optional type);
// a declaration without a name is left out. Never fails.
std::vector<UserDefinedField> parse_userdefs(std::string_view header);

enum class Severity : std::uint8_t { warning, error };

// The rule a finding breaks. Warnings: unknown_field, import_only_field, import_only_value,
// deleted_dxcc; every other rule is an error, a value the ADIF tables do not allow.
enum class CheckRule : std::uint8_t {
    unknown_field,      // neither an ADIF field, nor APP_..., nor declared with USERDEFn
    import_only_field,  // a field ADIF keeps only for importing old files (VE_PROV, GUEST_OP)
    boolean,            // not Y or N
    number,             // not a Number (digits, an optional minus, at most one point)
    integer,            // not an Integer
    positive_integer,   // not a PositiveInteger
    minimum,            // below the field's minimum
    maximum,            // above the field's maximum
    date,               // not a real date written YYYYMMDD
    date_before_1930,   // a date before 1930-01-01
    time,               // not HHMM or HHMMSS in range
    grid_square,        // not a locator of 2, 4, 6 or 8 characters (or an item of a list)
    grid_square_ext,    // not the 2 or 4 characters that extend a locator
    location,           // not XDDD MM.MMM
    iota,               // not an IOTA reference CC-NNN
    sota,               // not a SOTA reference
    pota,               // not a POTA reference (or an item of a list)
    wwff,               // not a WWFF reference
    list,               // a list type whose items are not in its form
    enumeration,        // not a value of the field's enumeration (or an item of a list)
    import_only_value,  // a value ADIF keeps only for importing old files (MODE PSK31)
    deleted_dxcc,       // a DXCC entity that no longer exists
    subdivision,        // a subdivision that is not one of the record's DXCC entity
    submode,            // a SUBMODE that belongs to another MODE
    freq_band,          // FREQ outside BAND, FREQ_RX outside BAND_RX
};

inline constexpr std::size_t CHECK_RULE_COUNT = 25;

// A stable name for reports and JSON, e.g. "freq_band".
std::string_view check_rule_name(CheckRule rule) noexcept;
// The Italian label of a rule for counts in a report, e.g. "Frequenza fuori banda".
std::string_view check_rule_label(CheckRule rule) noexcept;
Severity check_rule_severity(CheckRule rule) noexcept;

// One value that breaks a rule.
struct ValueFinding {
    std::uint64_t record = 0;  // the record's number, as the caller gave it
    std::string call;          // the record's CALL, QSO_DATE and TIME_ON ("" when absent)
    std::string qso_date;
    std::string time_on;
    std::string field;  // the field's name and value, as given
    std::string value;
    Severity severity = Severity::error;
    CheckRule rule = CheckRule::enumeration;
    // What is wrong, in Italian, naming the field, the value (cut after 40 characters) and the
    // rule: "SWL «1»: non è un booleano (Y o N)".
    std::string message;
    bool operator==(const ValueFinding&) const = default;
};

// What the check of one record found besides its findings.
struct RecordCheck {
    std::uint32_t errors = 0;
    std::uint32_t warnings = 0;
    // Values of String fields holding letters outside ASCII: not findings (ADI strings are
    // ASCII, but real programs write and read such letters), for a note counted per file.
    std::uint32_t non_ascii_values = 0;
    // fix() may have something to rewrite, as the values checked show: false means it has
    // nothing, unless a value as read was not what was checked (a QSO_DATE, TIME_ON or
    // TIME_OFF that the conversion reduced to its digits), so a caller can spare the fixes
    // for every other record.
    bool fixable = false;
    bool operator==(const RecordCheck&) const = default;
};

// How a value was rewritten.
enum class FixKind : std::uint8_t {
    enumeration_case,  // an enumeration value in the tables' spelling: 20M -> 20m, y -> Y
    boolean,           // 1, 0, true, false -> Y, N
    import_only_mode,  // MODE PSK31 -> PSK (and SUBMODE PSK31, a fix of its own)
    submode,           // SUBMODE set from an import-only MODE
    freq_unit,         // FREQ or FREQ_RX in Hz or kHz -> MHz
    power_unit,        // TX_PWR or RX_PWR with a unit (50W, 1KW) -> watts
    date_form,         // 2024-01-02, 2024/01/02 -> 20240102
    date_order,        // 02/01/2024 -> 20240102 where the file settles the day order
    time_form,         // 10:05, 10:05:30 -> 1005, 100530
};

inline constexpr std::size_t FIX_KIND_COUNT = 9;

// A stable name for reports and JSON, e.g. "freq_unit".
std::string_view fix_kind_name(FixKind kind) noexcept;
// The Italian label of a kind for a report, e.g. "Frequenza in Hz o kHz portata in MHz".
std::string_view fix_kind_label(FixKind kind) noexcept;

// One rewrite of a value.
struct ValueFix {
    // `index` of a field that the record does not hold yet: append it.
    static constexpr std::size_t NEW_FIELD = static_cast<std::size_t>(-1);
    std::size_t index = NEW_FIELD;  // the field's position in the span given to fix()
    std::string field;              // its name as given (SUBMODE for a new field)
    std::string from;               // the value before ("" for a new field)
    std::string to;                 // the value to write
    FixKind kind = FixKind::enumeration_case;
    bool operator==(const ValueFix&) const = default;
};

// Why a value that looked fixable was left as it was.
enum class LeftReason : std::uint8_t {
    date_order,     // a day/month date (02/01/2024) in a file that does not settle the order
    several_bands,  // a FREQ without BAND that, read in Hz or kHz, lies in two bands
};

struct LeftValue {
    std::size_t index = 0;
    std::string field;
    std::string value;
    LeftReason reason = LeftReason::date_order;
    bool operator==(const LeftValue&) const = default;
};

struct RecordFix {
    std::vector<ValueFix> fixes;  // in field order; a new SUBMODE right after its MODE
    std::vector<LeftValue> left;
    bool operator==(const RecordFix&) const = default;
};

// The order of day and month in the dates a file writes with both before the year
// (02/01/2024, 02.01.2024, 02-01-2024).
enum class DateOrder : std::uint8_t {
    unknown,      // not settled: every such date would have to be guessed
    day_first,    // some first part above 12, no second part above 12
    month_first,  // some second part above 12, no first part above 12
};

// The file-wide decision on the day order: fed every date value of a file as read, queried
// once they are all in.
class DateOrderVote {
public:
    // Takes one date value as written in the file; anything but D/M/YYYY forms is ignored.
    void add(std::string_view date_value) noexcept;
    DateOrder order() const noexcept;

private:
    bool first_above_12_ = false;
    bool second_above_12_ = false;
};

// The ADIF form (YYYYMMDD) of a date written YYYYMMDD, YYYY-MM-DD, YYYY/MM/DD or YYYY.MM.DD,
// or, under a settled `order`, D/M/YYYY with "/", "." or "-"; no value when `text` is none of
// these or no real date from 1930-01-01 on.
std::optional<std::string> adif_date(std::string_view text, DateOrder order);
// The ADIF form (HHMM or HHMMSS) of a time written so or as H:MM, HH:MM or HH:MM:SS; no value
// when `text` is none of these or out of range.
std::optional<std::string> adif_time(std::string_view text);

// Takes the findings of check() one at a time, in the order a findings vector would hold them.
// Where the whole finding is not wanted (a caller past the findings it lists, or one that only
// counts), only the rule and the field's name are passed on and no text is built.
class FindingSink {
public:
    virtual ~FindingSink() = default;
    // Whether the next finding is to be built whole and passed to found().
    virtual bool wants_whole() const = 0;
    virtual void found(ValueFinding&& finding) = 0;
    virtual void counted(CheckRule rule, std::string_view field) = 0;
};

// The check and the fixes for the records of one file.
class ValueChecker {
public:
    // A file without user-defined fields.
    ValueChecker();
    // A file whose header declares `user_fields` (parse_userdefs); the first declaration of a
    // name counts, an ADIF field's own name keeps its ADIF rules.
    explicit ValueChecker(std::vector<UserDefinedField> user_fields);

    // Checks one record (`fields` as written) and appends what breaks a rule to `findings`,
    // in field order, the checks across fields (a SUBMODE against its MODE, a STATE against
    // the DXCC entity, FREQ against BAND) after the others. An empty value breaks no rule.
    // Allocates nothing when the record breaks no rule.
    RecordCheck check(std::span<const FieldRef> fields, std::uint64_t record,
                      std::vector<ValueFinding>& findings) const;
    // The same, handing the findings to `sink` as they are found: a record that breaks a rule
    // in a million fields needs no million findings at once.
    RecordCheck check(std::span<const FieldRef> fields, std::uint64_t record,
                      FindingSink& sink) const;

    // The rewrites of one record (`fields` as read) whose result is certain, and the values
    // that looked fixable but were left. Changes nothing else: applied, the record re-checks
    // with no finding on a rewritten field, other than those of its value before (an
    // import-only QSL_RCVD stays import-only in either case).
    RecordFix fix(std::span<const FieldRef> fields, DateOrder order) const;

    // Adds the values of the record's Date fields (ADIF's and user-defined ones) to `vote`.
    void vote_dates(std::span<const FieldRef> fields, DateOrderVote& vote) const;

    const std::vector<UserDefinedField>& user_fields() const noexcept { return user_fields_; }

private:
    const UserDefinedField* find_user_field(std::string_view name) const noexcept;

    std::vector<UserDefinedField> user_fields_;
};

// How a conversion checks the values of the records it writes.
enum class ValueCheck : std::uint8_t {
    off,      // not at all
    counted,  // counts by severity, rule and record, for a hint: no finding kept or logged
    listed,   // counts, the first findings kept for the report and logged
};

// The findings a report keeps, and the distinct rewrites (field, from, to) it lists.
inline constexpr std::size_t MAX_REPORTED_FINDINGS = 100000;
inline constexpr std::size_t MAX_LISTED_FIXES = 10000;
// The findings a conversion logs, one line each, before a line with the totals.
inline constexpr std::size_t MAX_LOGGED_FINDINGS = 100;

// How often a field's value was rewritten from one text to another.
struct ValueFixCount {
    std::string field;
    std::string from;
    std::string to;
    FixKind kind = FixKind::enumeration_case;
    std::uint64_t count = 0;
    bool operator==(const ValueFixCount&) const = default;
};

// The value check of a conversion, for its report. Its counts are its own: the report's
// warnings and errors keep counting records without CALL or QSO_DATE and failed records.
struct ValueCheckReport {
    std::string adif_version;  // of the tables checked against
    bool listed = false;       // the findings were kept (ValueCheck::listed)
    bool fixing = false;       // certain values were rewritten before the check
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    std::uint64_t records_with_errors = 0;
    std::uint64_t records_with_warnings = 0;
    // Values of String fields holding letters outside ASCII: a note, not findings.
    std::uint64_t non_ascii_values = 0;
    std::array<std::uint64_t, CHECK_RULE_COUNT> by_rule{};  // findings, indexed by CheckRule
    CountMap by_field;                   // findings per field, in the order first met
    std::vector<ValueFinding> findings;  // the first MAX_REPORTED_FINDINGS, in record order
    std::uint64_t values_fixed = 0;      // rewrites, SUBMODEs added included
    std::uint64_t records_fixed = 0;     // records with at least one
    CountMap fixed_by_field;             // rewrites per field, in the order first made
    std::vector<ValueFixCount> fixes;    // per field and from -> to, the first
                                         // MAX_LISTED_FIXES distinct ones, in the order first made
    std::uint64_t fixes_not_listed = 0;  // rewrites of the distinct ones past that limit
    std::uint64_t left_date_order = 0;   // day/month dates the file does not settle
    std::uint64_t left_several_bands = 0;  // FREQs that could lie in two bands
    bool findings_truncated() const noexcept { return errors + warnings > findings.size(); }
    bool operator==(const ValueCheckReport&) const = default;
};

// ---------------------------------------------------------------------------------------
// Reading other programs' text: repair and diagnosis (opt-in; the default path never calls
// these)
// ---------------------------------------------------------------------------------------
//
// Logging programs write ADI text that the ADIF rule reads wrongly: legacy code pages
// instead of UTF-8, lengths counted in UTF-8 bytes or with a CRLF as one character, text
// that was decoded wrongly once before, trailer tags after the last record. repair_text() is
// a text-to-text step in front of the unchanged conversion: it turns the file's bytes into
// clean ADI text (valid UTF-8, every length the code-point count of the value the producer
// meant) and says what it changed. diagnose_text() runs the same analysis without changing
// anything, so that a front-end can tell the user what the default reading would lose.
//
// A front-end uses them like this:
//   std::string bytes = <the file, read whole>;
//   adif::ConversionOptions opts;  // profile, keep_all, ..., output_text
//   std::string text;
//   if (repair) {
//       adif::RepairResult r = adif::repair_text(std::move(bytes), {encoding_or_empty});
//       opts.repair = std::move(r.summary);
//       text = std::move(r.text);
//   } else {
//       adif::Diagnosis d = adif::diagnose_text(bytes);  // hints: diagnosis_findings(d)
//       text = adif::decode_text(std::move(bytes));
//   }
//   adif::ConversionResult result = adif::convert_stream(std::move(text), opts, progress, log);
//   // result.report.repairs is present when repair or another output text was on.

// The code pages the repair reads the text that is not UTF-8 with (ICU converter names).
// Any alias ICU knows for one of them ("cp1252", "latin1", "cp936", "sjis") names it too.
inline constexpr std::array<std::string_view, 29> INPUT_ENCODINGS{
    "windows-1252", "iso-8859-1",  "iso-8859-15",  "windows-1250", "iso-8859-2",   "windows-1251",
    "koi8-r",       "koi8-u",      "ibm866",       "iso-8859-5",   "windows-1253", "iso-8859-7",
    "windows-1254", "iso-8859-9",  "windows-1255", "iso-8859-8",   "windows-1256", "iso-8859-6",
    "windows-1257", "iso-8859-13", "iso-8859-4",   "windows-1258", "macintosh",    "gbk",
    "gb18030",      "big5",        "shift_jis",    "euc-jp",       "euc-kr",
};

// The INPUT_ENCODINGS entry that `name` names (any case, or an alias ICU knows for it), or
// no value. A front-end checks a user's name with this before passing it on.
std::optional<std::string> canonical_input_encoding(std::string_view name);

// Whether `name` names the encoding `encoding` (any case, or an alias ICU knows for it, e.g.
// "latin1" for "iso-8859-1", "utf8" for "utf-8"). A front-end matches a user's name for an output
// encoding with this.
bool names_encoding(std::string_view name, std::string_view encoding);

// The length conventions the repair can read besides the code-point count.
enum class LengthKind {
    utf8_bytes,              // UTF-8 bytes
    codepage_bytes,          // bytes of a multi-byte code page
    crlf_as_one,             // a CRLF counted as one character
    lf_as_two,               // a line feed counted as two (a CRLF length on LF-only text)
    utf8_bytes_crlf_as_one,  // the combinations of the above
    utf8_bytes_lf_as_two,
    codepage_bytes_crlf_as_one,
    codepage_bytes_lf_as_two,
    // a length that runs into the next tag in no convention: the value ends in front of it
    overrun,
};

inline constexpr std::array<LengthKind, 9> LENGTH_KINDS{
    LengthKind::utf8_bytes,
    LengthKind::codepage_bytes,
    LengthKind::crlf_as_one,
    LengthKind::lf_as_two,
    LengthKind::utf8_bytes_crlf_as_one,
    LengthKind::utf8_bytes_lf_as_two,
    LengthKind::codepage_bytes_crlf_as_one,
    LengthKind::codepage_bytes_lf_as_two,
    LengthKind::overrun,
};

// A stable name for the JSON report: "utf8_bytes", "codepage_bytes", "crlf_as_one",
// "lf_as_two", and the combinations "utf8_bytes+crlf_as_one", "utf8_bytes+lf_as_two",
// "codepage_bytes+crlf_as_one" and "codepage_bytes+lf_as_two"; "overrun" for a length that
// runs into the next tag.
std::string_view length_kind_name(LengthKind kind) noexcept;
// The Italian wording for messages, e.g. "in byte" or "con CRLF contato come 1".
std::string_view length_kind_label(LengthKind kind) noexcept;

// Lengths read by another convention, by kind, each kind where it was first met.
using LengthCounts = std::vector<std::pair<LengthKind, std::uint64_t>>;

struct RepairOptions {
    // The code page of the text that is not UTF-8: an INPUT_ENCODINGS name or alias. Empty:
    // detected from the text. Valid UTF-8 is read as UTF-8 whatever is named here.
    std::string encoding;
    // Raised by another thread, it ends the repair early with Stopped.
    const std::atomic<bool>* stop = nullptr;
};

// A record whose reading the repair changed: its number and the fields that tell which QSO it
// is, as the converted log holds them (trimmed; the date and time reduced to their digits), ""
// where the record has none.
struct ChangedRecord {
    std::uint64_t number = 0;
    std::string call;
    std::string qso_date;
    std::string time_on;
    bool operator==(const ChangedRecord&) const = default;
};

// What the repair changed (repair_text) or would change (diagnose_text).
struct RepairSummary {
    std::string encoding;              // code page of the text that is not UTF-8; "" when none
    bool encoding_given = false;       // named in RepairOptions rather than detected
    std::uint64_t values_decoded = 0;  // values decoded from `encoding`
    std::uint64_t values_cut = 0;      // values cut inside a character: broken tail left out
    LengthCounts lengths;              // lengths read by another convention, by kind
    // The code page of text decoded wrongly once before: "windows-1251" (and the like), read
    // as Latin-1, or "utf-8" (UTF-8 read as Latin-1); "" when none.
    std::string restored_from;
    std::uint64_t values_restored = 0;   // values given back their original text
    std::uint64_t trailers_skipped = 0;  // trailer records (only tags without a length) left out
    // What the standard reading loses to the lengths read by another convention: the fields
    // their values swallow, by name (upper-cased, in order of first loss), and the QSOs whose
    // <EOR> they swallow.
    CountMap lost_fields;
    std::uint64_t lost_qsos = 0;
    // The first value restored from a wrong decoding, as it stands and as restored.
    std::string restored_example_from;
    std::string restored_example_to;
    std::uint64_t records_changed = 0;           // records whose reading changed
    std::vector<ChangedRecord> changed_records;  // the first 20 of them
    // Whether anything was (or would be) changed in what the records hold.
    bool changed() const noexcept;
    bool operator==(const RepairSummary&) const = default;
};

// What the default reading of an ADI file's bytes would lose, found without changing
// anything: the same analysis as repair_text, plus the losses no repair mends.
struct Diagnosis {
    RepairSummary repair;              // what repair_text would change
    std::uint64_t records = 0;         // records the repaired reading gives
    std::uint64_t merged_records = 0;  // record ends (<EOR>) swallowed by a value, e.g. behind
                                       // a length of 2^64+1: that many QSOs merged into others
    std::uint64_t binary_names = 0;    // field names holding NUL or control bytes (binary data)
    bool no_qso = false;               // empty, header only, or no record with CALL or QSO_DATE
    bool last_record_cut = false;      // the text ends inside the last record's tag or value
    // Lengths that the code-point count and another convention both end in front of a tag
    // (the value may hold tag text on purpose): read as the file's other lengths are, by
    // code points unless more of them need another convention. Not a loss in itself.
    std::uint64_t ambiguous_lengths = 0;
    // Whether a loss was found: anything above but the ambiguous lengths.
    bool found() const noexcept;
    // The losses a repair mends (`repair` alone), and the others, which no repair mends: each
    // a Diagnosis of its own, for found() and diagnosis_notice().
    Diagnosis mendable() const;
    Diagnosis unmendable() const;
    bool operator==(const Diagnosis&) const = default;
};

struct RepairResult {
    std::string text;  // valid UTF-8 in the ADIF rule, ready for convert_stream
    RepairSummary summary;
    // What diagnose_text finds in the same bytes (its `repair` is `summary`), for the losses
    // that no repair mends.
    Diagnosis diagnosis;
};

// Reads the bytes of an ADI file as their producer wrote them and returns clean ADI text:
// - text that is not valid UTF-8 is decoded from a legacy code page (RepairOptions, else
//   detected with ICU's charset detector weighed by how plausible each candidate's text
//   is), value by value, since files mix UTF-8 and legacy values; a file in a multi-byte
//   code page (GBK, Shift_JIS, ...) is decoded whole;
// - a length is read by another convention (UTF-8 bytes, code-page bytes, CRLF as one, LF as
//   two) only where the code-point count swallows the start of a well-formed tag, or cuts a
//   multi-line value short of one, and the other convention ends the value exactly in front
//   of that tag (blanks aside), while the code-point count does not; where no convention
//   does and the tag names a field (ADIF, APP_, declared in the header) or is <EOR>, the value
//   ends in front of it when the rest of the record then reads cleanly; a value cut inside a
//   character by its producer loses only the broken tail;
// - UTF-8 read as Windows-1252 or ISO-8859-1 and stored again (once or twice) is given back
//   its original value by value, where the value encoded back is UTF-8 that reads as text;
//   another script's code page read so, only when every such value of the file agrees on it;
// - a record made only of data specifiers without a length (<APP_LoTW_EOF>, <EOF>) is left
//   out.
// Valid UTF-8 that needs none of this is returned as it came, without a copy. Linear in the
// size of the text; a text of 1 MiB or more is scanned in two halves on two threads, with the
// same result. No input makes it fail; it throws ConversionError ("Codifica non valida:
// ...") when RepairOptions names a code page outside INPUT_ENCODINGS, Stopped soon after
// RepairOptions::stop is raised (the flag is looked at every MiB of text or so), and
// std::bad_alloc when memory runs out.
RepairResult repair_text(std::string bytes, const RepairOptions& options = {});

// The analysis of repair_text without its output: as cheap, and it throws as repair_text.
Diagnosis diagnose_text(std::string_view bytes, const RepairOptions& options = {});

// One short Italian sentence per finding, in a fixed order, e.g. "Testo non UTF-8
// (windows-1252) in 150 valori", "2 lunghezze in byte", "1 record di chiusura senza dati",
// "3 QSO uniti ad altri da una lunghezza che ingloba <EOR>". Empty when nothing was found.
std::vector<std::string> diagnosis_findings(const Diagnosis& d);
// The findings joined with "; ": the notice under a preview, e.g. "Testo non UTF-8
// (windows-1252) in 150 valori; 2 lunghezze in byte". Empty when nothing was found.
std::string diagnosis_notice(const Diagnosis& d);
// What the repair does (or would do), one Italian sentence without a final stop, e.g.
// "decodifica 150 valori da windows-1252, rilegge 2 lunghezze"; "" when it changes nothing.
std::string repair_effect(const RepairSummary& s);

// ---- The front half of a run -------------------------------------------------------------
//
// What every front end does between reading an input file and converting it: the bytes,
// read whole by the caller, become the text the conversion reads (repaired, or decoded by the
// ADIF rule), and, when asked, the diagnosis behind the hints looks at the bytes as they came.
// On valid UTF-8, which is the text itself, the diagnosis runs on a thread of its own beside
// whatever the caller does next (the profile suggestion, the conversion); on other bytes it
// runs first, before decoding replaces what it finds. The repair diagnoses as it reads.

struct InputPreparation {
    bool repair = false;    // read the bytes as their producer meant them (repair_text)
    std::string encoding;   // the repair's code page, as in RepairOptions; "" detects
    bool diagnose = false;  // diagnose the bytes when they are not repaired
    // Raised by another thread, it ends the repair early with Stopped.
    const std::atomic<bool>* stop = nullptr;
    // The bytes are known to be valid UTF-8 (ArrivingInput found them so while they were
    // read): they are not checked again.
    bool valid_utf8_known = false;
    // The profile ArrivingInput suggested for the bytes while they were read, or empty: it
    // holds for the text when the text is the bytes (see PreparedInput::suggested_profile).
    std::string suggested_profile;
    // With `diagnose`, on valid UTF-8: the diagnosis waits to be begun or told (a run along
    // the reading may tell it: ConversionOptions::watch_damage); diagnosis() begins it at the
    // latest. Other bytes are diagnosed first, as without it.
    bool diagnose_later = false;
};

// An input made ready for a conversion. The text is kept once, shared with the diagnosis's
// thread; the object waits for that thread when it goes, so the text outlives every reader.
class PreparedInput {
public:
    PreparedInput(PreparedInput&&) noexcept;
    PreparedInput& operator=(PreparedInput&&) noexcept;
    ~PreparedInput();

    // The text a conversion reads: valid UTF-8, lengths by the ADIF rule; empty once released.
    std::string_view text() const noexcept;
    // The same text in shared ownership, for a reader that keeps it (a record source).
    std::shared_ptr<const std::string> shared_text() const noexcept;
    // True when the text is the bytes prepare_input was given, unchanged (valid UTF-8 that
    // the repair, if on, left as it was): what was learnt from them while they were read
    // holds for the text.
    bool text_as_read() const noexcept;
    // guess_profile_from_text(text()): the suggestion made while the bytes were read when it
    // holds for the text (InputPreparation::suggested_profile), else a search of the text.
    std::string suggested_profile() const;
    // What the repair changed, for ConversionOptions::repair; no value without the repair.
    const std::optional<RepairSummary>& repair() const noexcept;
    // A diagnosis that waits (InputPreparation::diagnose_later) begins now, beside the caller.
    void begin_diagnosis();
    // A diagnosis that waits is `told`, diagnose_text() of the bytes made elsewhere (a run's
    // reading: RunOutput::diagnosis); one already begun is kept instead, as it gives the same.
    void take_diagnosis(Diagnosis told);
    // The diagnosis, waited for when it is still running: the repair's, or the one asked for;
    // no value when neither. Throws what the diagnosis threw (std::bad_alloc, say), each time.
    const std::optional<Diagnosis>& diagnosis();
    // Lets the text go (its memory is freed when no shared owner keeps it); the diagnosis,
    // which reads it, is waited for first.
    void release_text();

private:
    struct State;
    explicit PreparedInput(std::unique_ptr<State> state) noexcept;
    friend PreparedInput prepare_input(std::string bytes, const InputPreparation& how);
    std::unique_ptr<State> state_;
};

// Makes `bytes` (an ADI file, read whole) ready for a conversion, as `how` says. Throws what
// repair_text throws (ConversionError for an unknown code page, Stopped, std::bad_alloc).
PreparedInput prepare_input(std::string bytes, const InputPreparation& how);

// What a run can learn from an input's bytes while they are still being read (a file read in
// chunks, another thread following): whether they are valid UTF-8 and, when asked, the
// profile's suggestion. Each part is looked at as it arrives, so that little is left to look
// at once the whole input is there.
class ArrivingInput {
public:
    explicit ArrivingInput(bool suggest_profile) noexcept;
    // `so_far`: all the bytes read so far; the calls come in order of arrival, each with more
    // of the same bytes.
    void arrived(std::string_view so_far);
    // The two looks of arrived() one at a time, for two threads to share: each may be called
    // on a thread of its own, beside the other, with the parts in order.
    void check_utf8(std::string_view so_far) noexcept { check_utf8(so_far, false); }
    void search_profile(std::string_view so_far);

    struct Findings {
        bool valid_utf8 = false;  // for InputPreparation::valid_utf8_known
        std::string profile;      // guess_profile_from_text(bytes), when asked; else empty:
                                  // for InputPreparation::suggested_profile
    };
    // The findings for `bytes`, the whole input, of which every `so_far` was a start.
    Findings finish(std::string_view bytes);

private:
    void check_utf8(std::string_view bytes, bool whole) noexcept;

    bool suggest_;
    ProfileSuggestion suggestion_;
    // The bytes before are valid UTF-8 and end a character; npos once they are not valid.
    std::size_t valid_to_ = 0;
};

// An ArrivingInput that follows a reading: reading leaves a core free, so a thread of its own
// searches each part for the profile's suggestion as it arrives, while the reading thread
// checks the UTF-8 between its reads (without a suggestion to make, the thread checks it).
// Every front end reads its input through one, with arrived() as the reader's callback.
class FollowedInput {
public:
    explicit FollowedInput(bool suggest_profile);
    // Waits for the thread.
    ~FollowedInput();
    FollowedInput(const FollowedInput&) = delete;
    FollowedInput& operator=(const FollowedInput&) = delete;

    // On the reading thread, after each part: all the bytes read so far. An empty view says
    // the reading failed and its bytes are about to go: the thread is done with them when
    // the call returns.
    void arrived(std::string_view so_far);
    // The findings for `whole`, the bytes read, every part that arrived being a start of them.
    // Without a thread to be had, or when the thread failed, the whole is looked at here.
    ArrivingInput::Findings finish(std::string_view whole);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A text that a run reads while it is still arriving: a file being read, each part a longer
// start of the same memory, which stays where it is. The run converts what has arrived and
// waits for the rest; once told the whole, it ends as over the whole text given at once.
// Abandoned, the run ends with Stopped at its next wait. The bytes must stay until the run has
// returned. One reading side and any number of runs' threads may share it.
class ArrivingText {
public:
    ArrivingText();
    ~ArrivingText();
    ArrivingText(const ArrivingText&) = delete;
    ArrivingText& operator=(const ArrivingText&) = delete;

    // The reading side: all the bytes so far, a start of every later view.
    void arrived(std::string_view so_far);
    // The whole text, of which every part that arrived was a start, in the same memory.
    void complete(std::string_view whole);
    // No more comes: the reading failed, or what was read is not the text to convert.
    void abandon() noexcept;
    // The size the whole text is expected to have (a file's size), when known: a hint that
    // only sizes the run's storage.
    void expect(std::size_t size) noexcept;

    // The run's side: the text so far, whether it is the whole text, and the size expected
    // of the whole (0: not known).
    struct View {
        std::string_view text;
        bool complete = false;
        std::size_t expected = 0;
    };
    View now() const;
    // Whether the whole has arrived: a look that takes no lock, for a run to make often.
    bool whole() const noexcept;
    // Waits until more than `size` bytes have arrived, or the whole has; Stopped once abandoned.
    View wait_beyond(std::size_t size) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The front half of a run that need not wait for the whole input. The input is read on a
// thread of its own by `read`, and followed as it arrives (FollowedInput: the UTF-8 check and,
// when asked, the profile's suggestion); a run may convert what has arrived through text()
// once a large enough part is there; once read, the input is prepared on the same thread
// (prepare_input), so that the diagnosis starts beside the run at once. The run holds only if
// the whole text is the text to convert: the bytes as read (valid UTF-8, left as they were),
// under the profile the whole text suggests when the run's profile is the suggestion.
// Otherwise text() is abandoned and the run ends with Stopped, before anything of its log or
// progress was delivered. Every front end reads its input through one; the object waits for
// its thread when it goes, after telling a run still going to stop.
class ReadBeside {
public:
    // Reads the whole input, telling `on_read`, after each part, all the bytes read so far (an
    // empty view, on a failure, before the bytes go), as trevanix::fileio::read_all does for a
    // regular file; a stream may tell nothing. Throws what fails.
    using OnRead = std::function<void(std::string_view so_far)>;
    using Reader = std::function<std::string(OnRead on_read)>;

    // A run may begin once this much has arrived: a smaller input is read whole first.
    static constexpr std::size_t RUN_FROM_BYTES = std::size_t{1} << 20;

    // `how`: as prepare_input takes it (what the reading finds is added). `suggest_profile`:
    // the run's profile is the suggestion. `expected_size`: the input's size when known, or 0.
    // Throws std::system_error when no thread can be had: the caller then reads first.
    ReadBeside(Reader read, InputPreparation how, bool suggest_profile,
               std::size_t expected_size = 0);
    ~ReadBeside();
    ReadBeside(const ReadBeside&) = delete;
    ReadBeside& operator=(const ReadBeside&) = delete;

    // Waits until a run may begin (true), or the reading is over first (false).
    bool wait_for_start();
    // The profile of the run about to begin: `given`, else the suggestion for what has
    // arrived so far (the whole text's once the reading is over). Stopped once abandoned.
    std::string run_profile(const std::optional<std::string>& given);
    // The text a run converts while it arrives.
    ArrivingText& text() noexcept;
    // A diagnosis that waits (InputPreparation::diagnose_later) begins as soon as the input is
    // prepared: now, if it is. From any thread, until finish().
    void begin_diagnosis();
    // Waits for the reading and the preparation: the input prepared, or what either threw
    // (a failed reading first). `held`: whether a run over text() holds. Only once, after any
    // run over text() has returned.
    PreparedInput finish(bool& held);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The repair and output-text part of a report: present only when either was on.
struct RepairReport {
    bool repaired = false;  // the input went through repair_text
    RepairSummary input;    // what repair_text changed (empty when not repaired)
    OutputText output_text = OutputText::utf8_chars;
    std::uint64_t values_transliterated = 0;  // latin1: values holding a transliteration
    bool operator==(const RepairReport&) const = default;
};

struct ConversionReport {
    std::string profile;  // lower-cased and trimmed
    bool keep_all = false;
    std::string adif_ver;
    std::uint64_t records_processed = 0;
    std::uint64_t warnings = 0;
    std::uint64_t errors = 0;
    CountMap dropped_fields;    // in order of first drop
    CountMap dropped_prefixes;  // keyed by the full field name
    // Present when repair or another output text was on; report_text and report_json add
    // their repair section only then.
    std::optional<RepairReport> repairs;
    // Present when the values were checked; report_text and report_json add their value
    // check section only then.
    std::optional<ValueCheckReport> validation;
    bool operator==(const ConversionReport&) const = default;
};

struct ConversionResult {
    std::string header;
    std::string body;
    ConversionReport report;
};

// The one error a run fails with (an invalid profile).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when the caller's stop flag was raised during a run, a repair or a transliteration.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("Conversione interrotta.") {}
};

inline constexpr std::string_view INVALID_PROFILE_MESSAGE = "Profilo non valido";

// Whether `e` means that memory ran out: std::bad_alloc, or a thread that the system refused to
// start (std::system_error with resource_unavailable_try_again), as under a memory limit. The
// front-ends give both the same message.
inline bool is_out_of_memory(const std::exception& e) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
    const auto* refused = dynamic_cast<const std::system_error*>(&e);
    return refused && refused->code() == std::errc::resource_unavailable_try_again;
}

// Converts the whole text of an ADI file under `profile`. Throws ConversionError
// ("Profilo non valido") before doing anything else when the profile names none of the
// three; trouble inside one record is counted, logged and the record left out. An
// exception thrown by the progress sink ends the run. Pass the text by rvalue to avoid
// copying it. `body_buffer`, when given, lends its storage to the returned body (a caller
// may prepare a large buffer, e.g. backed by huge pages).
ConversionResult convert_stream(std::string input_text, std::string_view profile, bool keep_all,
                                const std::optional<std::string>& adif_ver_forced,
                                std::string_view program_id, std::string_view program_version,
                                const ProgressSink& progress_cb = {}, const LogSink& log_cb = {},
                                std::string body_buffer = {});

// Everything a conversion can be asked for, the options beyond the ADIF rule included.
struct ConversionOptions {
    std::string profile;  // lower-cased and trimmed before use
    bool keep_all = false;
    std::optional<std::string> adif_ver_forced;  // absent or empty: not forced
    std::string program_id{APP_NAME};
    std::string program_version{APP_VERSION};
    OutputText output_text = OutputText::utf8_chars;
    // What repair_text changed in the input text, for the report and the log; absent when
    // the input was not repaired.
    std::optional<RepairSummary> repair;
    // The check of every record's values as written (after the normalisation, the profile and
    // the fixes), with the user-defined fields the input header declares.
    ValueCheck value_check = ValueCheck::off;
    // Rewrites the values whose correct form is certain (ValueChecker::fix) before they are
    // checked, deciding on the text as read; implies ValueCheck::listed.
    bool fix_values = false;
    // Raised by another thread, it ends the run early with Stopped: nothing is returned.
    const std::atomic<bool>* stop = nullptr;
    // Makes the diagnosis of the input (diagnose_text) along the run's reading of the records,
    // for an input text that is the bytes as read (valid UTF-8, not repaired): where the
    // reading can tell it, RunOutput::diagnosis holds it; where the text shows something only
    // the diagnosis itself can tell, `damage_seen` is called once, on the thread that reads
    // the records, as soon as it shows.
    bool watch_damage = false;
    std::function<void()> damage_seen;
};

// The same run, with its options in one place. With the output text utf8_chars and no
// repair it gives exactly what the function above gives. Otherwise the report carries
// `repairs`, a log line after the count line says what the repair changed and which output
// text is written, and for latin1 the header and body hold ISO-8859-1 bytes.
ConversionResult convert_stream(std::string input_text, const ConversionOptions& options,
                                const ProgressSink& progress_cb = {}, const LogSink& log_cb = {},
                                std::string body_buffer = {});

// The same run over text the caller owns and keeps unchanged until the call returns, so that
// other read-only passes (diagnose_text() on another thread) can share it meanwhile.
ConversionResult convert_stream_view(std::string_view input_text, const ConversionOptions& options,
                                     const ProgressSink& progress_cb = {},
                                     const LogSink& log_cb = {}, std::string body_buffer = {});

// Receives the output of a run while it is made, so that the body need never be held whole: the
// header first, then the body in blocks that the sink hands out and the run fills, in order.
// The run asks for a block, fills it from its start and says how much of it holds output before
// it asks for the next one; what the sink does with a finished block (keep it, or write it out
// while the run fills the next) is its own business, but it must not touch a block while the run
// fills it. A sink that throws ends the run with its exception.
class OutputSink {
public:
    virtual ~OutputSink() = default;

    // The output's header, once, before the first block (it stands before the body in a file).
    virtual void start(std::string_view header) { (void)header; }
    // Room for at least `min_size` bytes after everything written so far.
    virtual std::span<char> next_block(std::size_t min_size) = 0;
    // The block handed out last holds `used` bytes of output at its start; the rest of it is
    // not part of the output.
    virtual void block_done(std::size_t used) = 0;
};

// An OutputSink that passes the output on to `target`, any object with the same next_block and
// block_done (a file writer, say): the header first, as a block of its own, then the body.
template <class Target>
class SinkTo final : public OutputSink {
public:
    explicit SinkTo(Target& target) : target_(target) {}

    void start(std::string_view header) override {
        if (header.empty()) return;
        const std::span<char> block = target_.next_block(header.size());
        header.copy(block.data(), header.size());
        target_.block_done(header.size());
    }
    std::span<char> next_block(std::size_t min_size) override {
        return target_.next_block(min_size);
    }
    void block_done(std::size_t used) override { target_.block_done(used); }

private:
    Target& target_;
};

// What a run into an OutputSink returns besides the body it gave the sink.
struct RunOutput {
    std::string header;  // as given to OutputSink::start
    ConversionReport report;
    // With ConversionOptions::watch_damage: diagnose_text() of the input, when the run's
    // reading could tell it.
    std::optional<Diagnosis> diagnosis;
};

// The run over text the caller keeps unchanged until the call returns, its header and body
// given to `output` as they are made: the same bytes, calls of the sinks and report as
// convert_stream, whatever the sizes of the blocks.
RunOutput convert_into(std::string_view input_text, const ConversionOptions& options,
                       const ProgressSink& progress_cb, const LogSink& log_cb, OutputSink& output);

// The same run over a text still arriving, begun before the whole is there: the same bytes,
// calls of the sinks and report as over the whole text. What comes before the records is
// waited for whole: the header, and the whole text when the value fixes need it (the
// file-wide order of dates). The log and the progress, which open with the count of the whole
// text's records, are held until the whole has arrived, then delivered in order, on the
// calling thread. Stopped when the text is abandoned, before anything held was delivered if
// it is abandoned before it is whole; what was given to `output` by then is to be thrown away.
RunOutput convert_into(ArrivingText& input_text, const ConversionOptions& options,
                       const ProgressSink& progress_cb, const LogSink& log_cb, OutputSink& output);

// ---------------------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------------------

// 3 for ERROR, 2 for WARNING (after upper-casing, no trimming), 1 for anything else.
int level_to_rank(std::optional<std::string_view> level);

// The report text: lines joined by line feeds, no line end after the last one. With
// `report.repairs` present, a final section says what the repair changed and which output
// text was written.
std::string report_text(const ConversionReport& report, std::string_view output_path);

// The JSON report file: two-blank indentation, non-ASCII unescaped, no final line end. With
// `report.repairs` present, a last member "repairs" holds the same figures.
std::string report_json(const ConversionReport& report);

}  // namespace adif
