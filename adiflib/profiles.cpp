// Profiles: default versions, the profile suggestion, normalisation and field dropping.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"
#include "adiflib/detail/profiles_internal.h"
#include "adiflib/detail/record_access.h"
#include "adiflib/detail/simd.h"

namespace adif {

namespace {

constexpr bool is_upper_ascii_name(std::string_view s) {
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return !s.empty();
}

constexpr bool is_profile_name(std::string_view s) {
    for (const ProfileRow& p : PROFILES)
        if (p.name == s) return true;
    return false;
}

}  // namespace

static_assert(
    [] {
        for (const ProfileRow& p : PROFILES) {
            for (std::string_view n : p.drop_fields)
                if (!is_upper_ascii_name(n)) return false;
            for (std::string_view n : p.drop_prefixes)
                if (!is_upper_ascii_name(n)) return false;
        }
        return true;
    }(),
    "drop tables hold upper-case ASCII field names (no ':', no blank)");

static_assert(
    [] {
        for (std::size_t i = 0; i < PROFILES.size(); ++i) {
            const std::string_view name = PROFILES[i].name;
            if (name.empty() || PROFILES[i].default_adif_ver.empty()) return false;
            for (char c : name)
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
            for (std::size_t j = 0; j < i; ++j)
                if (PROFILES[j].name == name) return false;
        }
        return true;
    }(),
    "profile names are distinct, lower-case ASCII, as normalize_profile_name leaves them");

// Non-ASCII code points whose full upper-case mapping contains ASCII, with that mapping;
// '\0' stands for the non-ASCII characters of the mapping.
constexpr std::array<UpperWithAscii, 17> UPPER_WITH_ASCII{{
    {0x00DF, "SS"},        // ß
    {0x0131, "I"},         // dotless i
    {0x0149, {"\0N", 2}},  // ŉ -> ʼN
    {0x017F, "S"},         // long s
    {0x01F0, {"J\0", 2}},  // ǰ -> J + combining caron
    {0x1E96, {"H\0", 2}},  // ẖ
    {0x1E97, {"T\0", 2}},  // ẗ
    {0x1E98, {"W\0", 2}},  // ẘ
    {0x1E99, {"Y\0", 2}},  // ẙ
    {0x1E9A, {"A\0", 2}},  // ẚ -> A + modifier half ring
    {0xFB00, "FF"},        // ligatures
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
}};

namespace {

// A character of UPPER_WITH_ASCII in UTF-8: all take two or three bytes.
struct Utf8 {
    std::array<char, 3> bytes{};
    std::size_t size = 0;
};

constexpr Utf8 utf8_of(char32_t c) {
    if (c < 0x800)
        return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))}, 2};
    return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))},
            3};
}

// The first two bytes of each of them, where the search looks for them.
constexpr auto SPECIAL_LEADS = [] {
    std::array<std::array<char, 2>, UPPER_WITH_ASCII.size()> leads{};
    for (std::size_t i = 0; i < leads.size(); ++i) {
        const Utf8 u = utf8_of(UPPER_WITH_ASCII[i].code_point);
        leads[i] = {u.bytes[0], u.bytes[1]};
    }
    return leads;
}();
constexpr auto SPECIAL_PAIRS = detail::pair_table<SPECIAL_LEADS>();

}  // namespace

namespace {

// ---- Profile suggestion -----------------------------------------------------------------
//
// The rules search the upper-cased text for ASCII strings. Instead of building that
// upper-cased copy, one pass feeds each upper-cased character to an Aho-Corasick automaton
// over all the search strings. ASCII upper-cases to ASCII; a non-ASCII character breaks any
// match unless its full upper-case mapping contains ASCII letters (ß -> SS, ſ -> S,
// ﬁ -> FI, ...). Those few are listed below; a unit test checks the list against ICU over
// every code point.

struct SearchText {
    std::string_view text;
    int rule;
};

constexpr std::array<SearchText, 10> SEARCH_TEXTS{{
    {"HAM RADIO DELUXE", 1},
    {"HRD LOGBOOK", 1},
    {"<APP_HAMRADIODELUXE_LICENSE", 2},
    {"LOG4OM", 3},
    {"<CLUBLOG_QSO_DOWNLOAD_STATUS", 4},
    {"<HAMQTH_QSO_DOWNLOAD_STATUS", 4},
    {"<HRDLOG_QSO_DOWNLOAD_STATUS", 4},
    {"<MY_LAT", 5},
    {"<MY_LON", 5},
    {"<SFI", 5},
}};

constexpr std::array<std::string_view, 6> RULE_RESULT{"generic", "log4om", "log4om",
                                                      "hrd",     "hrd",    "hrd"};
static_assert(std::all_of(RULE_RESULT.begin(), RULE_RESULT.end(), is_profile_name),
              "every suggestion names a profile");

constexpr int NO_RULE = 6;

// Characters of a search text that the fast scan looks for together (see
// guess_profile_from_text): its first is '<' or an ASCII letter, the second an ASCII letter.
constexpr std::size_t PREFIX_LENGTH = 2;
static_assert(std::all_of(SEARCH_TEXTS.begin(), SEARCH_TEXTS.end(), [](const SearchText& st) {
    auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    return st.text.size() >= PREFIX_LENGTH && (st.text[0] == '<' || letter(st.text[0])) &&
           letter(st.text[1]);
}));

// The first two characters of the search texts, in lower case as Block::starts_of folds them
// ('<' is its own lower case).
constexpr auto START_LEADS = [] {
    std::array<std::array<char, 2>, SEARCH_TEXTS.size()> leads{};
    for (std::size_t i = 0; i < leads.size(); ++i)
        leads[i] = {static_cast<char>(SEARCH_TEXTS[i].text[0] | 0x20),
                    static_cast<char>(SEARCH_TEXTS[i].text[1] | 0x20)};
    return leads;
}();
constexpr auto START_PAIRS = detail::pair_table<START_LEADS>();

// A character of UPPER_WITH_ASCII takes at most 3 bytes; a match may hold PREFIX_LENGTH - 1
// characters before one among its first PREFIX_LENGTH.
constexpr std::size_t SPECIAL_REACH = 8;
static_assert(SPECIAL_REACH >= 3 * (PREFIX_LENGTH - 1));

class Matcher {
public:
    Matcher() {
        next_.push_back({});
        rule_.push_back(NO_RULE);
        for (const SearchText& st : SEARCH_TEXTS) {
            std::size_t s = 0;
            for (char c : st.text) {
                const auto ascii = static_cast<unsigned char>(c);
                if (next_[s][ascii] == 0) {
                    // Index first: push_back may move the rows.
                    next_[s][ascii] = static_cast<std::uint16_t>(next_.size());
                    next_.push_back({});
                    rule_.push_back(NO_RULE);
                }
                s = next_[s][ascii];
            }
            rule_[s] = std::min(rule_[s], st.rule);
        }
        // Breadth-first: turn the trie into the full transition table.
        std::vector<std::uint16_t> fail(next_.size(), 0);
        std::vector<std::size_t> queue;
        for (std::size_t c = 0; c < 128; ++c)
            if (next_[0][c] != 0) queue.push_back(next_[0][c]);
        for (std::size_t qi = 0; qi < queue.size(); ++qi) {
            std::size_t s = queue[qi];
            rule_[s] = std::min(rule_[s], rule_[fail[s]]);
            for (std::size_t c = 0; c < 128; ++c) {
                std::uint16_t& t = next_[s][c];
                if (t != 0) {
                    fail[t] = next_[fail[s]][c];
                    queue.push_back(t);
                } else {
                    t = next_[fail[s]][c];
                }
            }
        }
        // Lower-case input letters move like their capitals.
        for (auto& row : next_)
            for (std::size_t c = 'a'; c <= 'z'; ++c) row[c] = row[c - 'a' + 'A'];
        for (const SearchText& st : SEARCH_TEXTS) {
            const char first = st.text[0];
            auto it = std::find_if(starts_.begin(), starts_.end(),
                                   [&](const Start& s) { return s.first == first; });
            if (it == starts_.end()) it = starts_.insert(it, Start{first, {}});
            it->texts.push_back(&st);
        }
        for (std::size_t t = 0; t < SEARCH_TEXTS.size(); ++t) {
            long_[t] = Prefix<std::uint64_t>(SEARCH_TEXTS[t].text);
            quick_[t] = Prefix<std::uint32_t>(SEARCH_TEXTS[t].text);
        }
        lead_.fill(NO_TEXT);
        for (std::size_t g = 0; g < LEADS; ++g) {
            const auto lower = static_cast<unsigned char>(START_PAIRS.firsts[g]);
            lead_[lower] = static_cast<std::uint8_t>(g);
            if (lower >= 'a' && lower <= 'z') lead_[lower & ~0x20u] = static_cast<std::uint8_t>(g);
        }
        for (TextPair& texts : by_start_) texts.fill(NO_TEXT);
        for (std::size_t t = 0; t < SEARCH_TEXTS.size(); ++t) {
            const auto first = static_cast<unsigned char>(SEARCH_TEXTS[t].text[0]);
            TextPair& texts = by_start_[lead_[first] * LETTERS + (SEARCH_TEXTS[t].text[1] - 'A')];
            (texts[0] == NO_TEXT ? texts[0] : texts[1]) = static_cast<std::uint8_t>(t);
        }
        for (const UpperWithAscii& u : UPPER_WITH_ASCII) {
            const Utf8 bytes = utf8_of(u.code_point);
            specials_.emplace_back(std::string(bytes.bytes.data(), bytes.size), &u);
        }
    }

    // The first characters of the search texts, each with the search texts it starts.
    struct Start {
        char first;
        std::vector<const SearchText*> texts;
    };

    // Looks for the search texts at p[i], a start, while the text there is ASCII: lowers
    // `best` by the rule of each found; false when a non-ASCII byte makes that undecided
    // (the automaton decides then).
    bool ascii_match(const std::uint8_t* p, std::size_t i, std::size_t n, int& best) const {
        // Most starts begin no search text in their first characters, all ASCII: one word
        // compared with the first word of each text that shares the start's first two
        // characters (two at most) settles those. The longer word tells apart the many tags
        // that share a text's first four characters ("<APP_" and the like); the shorter one,
        // compared with every text, settles a start that a character outside ASCII follows
        // closely.
        if (n - i >= sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                // Only the texts that share the start's first two characters can match.
                const TextPair& texts = texts_starting(p[i], p[i + 1]);
                if ((texts[0] == NO_TEXT || !long_[texts[0]].may_start(word)) &&
                    (texts[1] == NO_TEXT || !long_[texts[1]].may_start(word)))
                    return true;
            }
        }
        if (none_starts(quick_, p + i, n - i)) return true;
        const char first = p[i] == '<' ? '<' : static_cast<char>(p[i] & ~0x20);
        for (const Start& s : starts_) {
            if (s.first != first) continue;
            for (const SearchText* st : s.texts) {
                // Most starts differ from a text in their second byte (a start has two).
                if ((p[i + 1] & ~0x20) != st->text[1] && p[i + 1] != st->text[1]) continue;
                std::size_t k = 0;
                for (; k < st->text.size() && i + k < n; ++k) {
                    const std::uint8_t b = p[i + k];
                    if (b >= 0x80) return false;
                    const auto upper = static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
                    if (upper != st->text[k]) break;
                }
                if (k == st->text.size()) best = std::min(best, st->rule);
            }
        }
        return true;
    }

    // The entry of UPPER_WITH_ASCII whose UTF-8 form stands at p[i], with its length in
    // bytes, or nullptr. A lead byte is never a trail byte, so wherever such a sequence
    // stands, a decoder reading the text from the start decodes it as that character.
    const UpperWithAscii* special_at(const std::uint8_t* p, std::size_t i, std::size_t n,
                                     std::size_t& len) const noexcept {
        for (const auto& [bytes, entry] : specials_) {
            if (n - i >= bytes.size() && p[i] == static_cast<std::uint8_t>(bytes[0]) &&
                p[i + 1] == static_cast<std::uint8_t>(bytes[1]) &&
                std::memcmp(p + i, bytes.data(), bytes.size()) == 0) {
                len = bytes.size();
                return entry;
            }
        }
        return nullptr;
    }

    std::uint16_t step(std::uint16_t s, unsigned char ascii) const noexcept {
        return next_[s][ascii];
    }
    int rule(std::uint16_t s) const noexcept { return rule_[s]; }

private:
    // A search text's first characters, as many as a Word holds, as a word of the text holds
    // them: its letters in lower case, the bits that fold a letter of the text's word to that
    // case, and the bytes a text shorter than the word compares.
    template <class Word>
    struct Prefix {
        Word fold = 0;
        Word bytes = 0;
        Word mask = 0;

        Prefix() = default;
        explicit Prefix(std::string_view text) noexcept {
            std::array<char, sizeof(Word)> f{}, b{}, m{};
            for (std::size_t k = 0; k < sizeof(Word) && k < text.size(); ++k) {
                const bool letter = text[k] >= 'A' && text[k] <= 'Z';
                f[k] = letter ? 0x20 : 0;
                b[k] = letter ? static_cast<char>(text[k] | 0x20) : text[k];
                m[k] = static_cast<char>(0xFF);
            }
            std::memcpy(&fold, f.data(), sizeof(Word));
            std::memcpy(&bytes, b.data(), sizeof(Word));
            std::memcpy(&mask, m.data(), sizeof(Word));
        }
        bool may_start(Word word) const noexcept { return ((word | fold) & mask) == bytes; }
    };

    // Whether the `avail` bytes at `at` hold a word of ASCII that starts none of the texts.
    template <class Word>
    static bool none_starts(const std::array<Prefix<Word>, SEARCH_TEXTS.size()>& prefixes,
                            const std::uint8_t* at, std::size_t avail) noexcept {
        if (avail < sizeof(Word)) return false;
        Word word;
        std::memcpy(&word, at, sizeof(Word));
        constexpr auto high = static_cast<Word>(0x8080808080808080u);
        return (word & high) == 0 &&
               std::none_of(prefixes.begin(), prefixes.end(),
                            [&](const Prefix<Word>& q) { return q.may_start(word); });
    }

    // The search texts, by their first two characters: the first's place among the texts'
    // first characters, START_PAIRS.firsts (lead_, by byte, in either case for a letter), and
    // the second letter.
    static constexpr std::uint8_t NO_TEXT = 0xFF;
    static constexpr std::size_t LETTERS = 26;
    static constexpr std::size_t LEADS = START_PAIRS.firsts.size();
    using TextPair = std::array<std::uint8_t, 2>;  // at most two texts share a start
    static_assert(std::all_of(SEARCH_TEXTS.begin(), SEARCH_TEXTS.end(), [](const SearchText& a) {
        return std::count_if(SEARCH_TEXTS.begin(), SEARCH_TEXTS.end(), [&](const SearchText& b) {
                   return a.text.substr(0, 2) == b.text.substr(0, 2);
               }) <= 2;
    }));

    const TextPair& texts_starting(std::uint8_t first, std::uint8_t second) const noexcept {
        static constexpr TextPair none{NO_TEXT, NO_TEXT};
        const std::uint8_t lead = lead_[first];
        const auto letter = static_cast<unsigned>((second | 0x20) - 'a');
        if (lead == NO_TEXT || letter >= LETTERS) return none;
        return by_start_[lead * LETTERS + letter];
    }

    std::array<std::uint8_t, 256> lead_{};
    std::array<TextPair, LEADS * LETTERS> by_start_{};
    std::array<Prefix<std::uint64_t>, SEARCH_TEXTS.size()> long_{};
    std::array<Prefix<std::uint32_t>, SEARCH_TEXTS.size()> quick_{};
    std::vector<std::array<std::uint16_t, 128>> next_;
    std::vector<int> rule_;
    std::vector<Start> starts_;
    std::vector<std::pair<std::string, const UpperWithAscii*>> specials_;
};

const Matcher& matcher() {
    static const Matcher m;
    return m;
}

}  // namespace

std::string normalize_profile_name(std::string_view profile) {
    return std::string(trim(to_lower(profile)));
}

const ProfileRow* find_profile(std::string_view profile) {
    const std::string name = normalize_profile_name(profile);
    for (const ProfileRow& p : PROFILES)
        if (p.name == name) return &p;
    return nullptr;
}

std::string default_adif_ver_for_profile(std::string_view profile) {
    const ProfileRow* p = find_profile(profile);
    return std::string(p ? p->default_adif_ver : FALLBACK_ADIF_VER);
}

namespace {

// Runs the automaton from its start state at `i` until it is back in that state at or past
// `until` (or rule 1 matched, or the text ended); returns where it stopped. Starting in the
// middle of a character is harmless: its trail bytes break every match, as any other
// non-ASCII byte that is no character of UPPER_WITH_ASCII.
std::size_t run_matcher(const Matcher& m, const std::uint8_t* p, std::size_t i, std::size_t until,
                        std::size_t n, int& best) {
    std::uint16_t s = 0;
    auto feed = [&](unsigned char c) {
        s = m.step(s, c);
        best = std::min(best, m.rule(s));
    };
    while (i < n) {
        if (p[i] < 0x80) {
            feed(p[i++]);
        } else {
            // A character whose upper-case form holds ASCII letters continues (or starts) a
            // match with them; any other non-ASCII character (or ill-formed byte) breaks
            // every match.
            std::size_t len = 0;
            const UpperWithAscii* u = m.special_at(p, i, n, len);
            if (!u) {
                s = 0;
                ++i;
            } else {
                i += len;
                for (char a : u->upper) {
                    if (a == '\0')
                        s = 0;
                    else
                        feed(static_cast<unsigned char>(a));
                }
            }
        }
        if (best == 1) return n;
        if (s == 0 && i >= until) return i;
    }
    return i;
}

// The rules search the upper-cased text; the automaton reads it character by character, which
// is slow beside the rest of a run. A match can only start where the upper-cased text holds
// the first PREFIX_LENGTH characters of a search text: as ASCII letters (either case) or '<'
// there, or as characters of which one is in UPPER_WITH_ASCII. So 16-byte blocks without such
// a start, and without one of those characters within SPECIAL_REACH bytes after a byte of the
// block, are skipped whole; from a start the automaton runs until it is back in its start
// state, where no match that began before can go on. Every match is met, so the result is the
// automaton's over the whole text.
//
// Returns the lowest of `best` and the rules of the matches in `text`. A match never reaches
// back before `text` begins: starting in the middle of a character breaks matches, as said at
// run_matcher, and a text cut short only loses the matches that would have gone past its end.
int search_rules(std::string_view text, int best) {
    const Matcher& m = matcher();
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    constexpr std::size_t BLOCK = 16;
    // Bytes a block's test reads from its start: up to the characters' ahead.
    constexpr std::size_t READ = 2 * BLOCK;
    static_assert(READ >= SPECIAL_REACH + 1 + BLOCK && READ >= BLOCK + PREFIX_LENGTH - 1);
    // Bit j: a character of UPPER_WITH_ASCII starts at from + j. Its first two bytes single
    // out the few places worth comparing.
    auto specials = [&](std::size_t from) {
        const detail::Block b(text.data() + from);
        std::uint32_t found = 0;
        if (b.high() == 0) return found;
        std::uint32_t candidates =
            b.starts_of<SPECIAL_PAIRS>(detail::Block(text.data() + from + 1), false);
        for (; candidates != 0; candidates &= candidates - 1) {
            const unsigned j = detail::lowest_bit(candidates);
            std::size_t len = 0;
            if (m.special_at(p, from + j, n, len)) found |= 1u << j;
        }
        return found;
    };
    std::size_t i = 0;
    while (best != 1 && i < n) {
        if (n - i < READ) {
            run_matcher(m, p, i, n, n, best);
            break;
        }
        // Bit j of `starts`: a start at i + j, as ASCII.
        const detail::Block low(text.data() + i);
        const std::uint32_t starts =
            low.starts_of<START_PAIRS>(detail::Block(text.data() + i + 1), true);
        // Bit j: such a character within SPECIAL_REACH bytes after i + j. The ones before
        // i + SPECIAL_REACH all make i a possible start: what came before i is settled.
        std::uint32_t near = 0;
        if ((low.high() | detail::Block(text.data() + i + BLOCK).high()) != 0) {
            near = specials(i + SPECIAL_REACH);
            if ((specials(i) & ((1u << SPECIAL_REACH) - 1)) != 0) near |= 1u;
        }
        // The starts in order. A start in ASCII is decided by comparing; a run of the
        // automaton settles every start before its end, but not a character of
        // UPPER_WITH_ASCII past it.
        std::size_t settled = i;
        for (std::uint32_t any = (starts | near) & 0xFFFFu; any != 0 && best != 1; any &= any - 1) {
            const unsigned j = detail::lowest_bit(any);
            const bool special = (near >> j & 1u) != 0;
            std::size_t from = i + j;
            if (from < settled) {
                if (!special || from + SPECIAL_REACH < settled) continue;
                from = settled;
            } else if (!special && m.ascii_match(p, from, n, best)) {
                continue;
            }
            settled =
                run_matcher(m, p, from, special ? i + j + SPECIAL_REACH + 1 : from + 1, n, best);
        }
        i = std::max(i + BLOCK, settled);
    }
    return best;
}

std::string rule_result(int best) {
    return std::string(RULE_RESULT[static_cast<std::size_t>(best == NO_RULE ? 0 : best)]);
}

// The bytes a match can span: a character of UPPER_WITH_ASCII takes at most 3 bytes and
// gives at least one of the match's characters; one more may stand before the match's start.
constexpr std::size_t MATCH_REACH = [] {
    std::size_t longest = 0;
    for (const SearchText& st : SEARCH_TEXTS) longest = std::max(longest, st.text.size());
    return 3 * (longest + 1);
}();

}  // namespace

std::string guess_profile_from_text(std::string_view text) {
    return rule_result(search_rules(strip_bom(text), NO_RULE));
}

ProfileSuggestion::ProfileSuggestion() noexcept : best_(NO_RULE) {}

// A leading byte order mark is not skipped here as guess_profile_from_text skips it: its bytes
// break every match, as any other character outside UPPER_WITH_ASCII does, so the result is
// the same.
void ProfileSuggestion::arrived(std::string_view so_far) {
    if (best_ == 1 || so_far.size() <= searched_ + MATCH_REACH) return;
    best_ = search_rules(so_far.substr(searched_), best_);
    // Every match starting before the new mark ends within what was searched; one starting
    // after it may go on past it, and is met by the next search.
    searched_ = so_far.size() - MATCH_REACH;
}

std::string ProfileSuggestion::result(std::string_view text) {
    if (best_ != 1 && searched_ < text.size()) best_ = search_rules(text.substr(searched_), best_);
    searched_ = text.size();
    return rule_result(best_);
}

// ---- Normalisation and dropping -----------------------------------------------------------

void detail::normalize_in_place(Record& rec) {
    std::string digits;
    for (Field& f : RecordAccess::fields(rec)) {
        const std::string_view v =
            detail::normalized_value(f.value, detail::is_date_or_time(f.name), digits);
        if (v.size() != f.value.size()) f.value = std::string(v);
    }
}

Record normalize_common(const Record& rec) {
    Record copy = rec;
    detail::normalize_in_place(copy);
    return copy;
}

void detail::drop_in_place(Record& rec, const RoleTable& table, Role dropped,
                           const std::function<void(std::string&&)>& on_drop) {
    auto& fields = RecordAccess::fields(rec);
    const bool all_upper = std::all_of(fields.begin(), fields.end(), [](const Field& f) {
        return detail::is_ascii(f.name) && std::none_of(f.name.begin(), f.name.end(), [](char c) {
                   return c >= 'a' && c <= 'z';
               });
    });
    if (!all_upper) {
        // Walk the record, upper-casing each name: every dropped field is reported, and
        // kept names that become equal merge by the record rules.
        Record kept;
        kept.reserve(fields.size());
        for (Field& f : fields) {
            std::string upper = to_upper(f.name);
            if (table.role(upper) == dropped)
                on_drop(std::move(upper));
            else
                kept.set(std::move(upper), std::move(f.value));
        }
        rec = std::move(kept);
        return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (table.role(fields[i].name) == dropped) {
            on_drop(std::move(fields[i].name));
            continue;
        }
        if (kept != i) fields[kept] = std::move(fields[i]);
        ++kept;
    }
    if (kept != fields.size()) {
        fields.resize(kept);
        RecordAccess::reindex(rec);
    }
}

namespace {

std::pair<Record, std::vector<std::string>> drop_with(const Record& rec,
                                                      const detail::RoleTable& table,
                                                      detail::Role drop_role) {
    Record kept = rec;
    std::vector<std::string> dropped;
    detail::drop_in_place(kept, table, drop_role,
                          [&](std::string&& name) { dropped.push_back(std::move(name)); });
    return {std::move(kept), std::move(dropped)};
}

}  // namespace

std::pair<Record, std::vector<std::string>> drop_fields(
    const Record& rec, std::span<const std::string_view> fields_to_drop) {
    return drop_with(rec, detail::RoleTable(fields_to_drop, {}), detail::Role::drop_by_name);
}

std::pair<Record, std::vector<std::string>> drop_prefixes(
    const Record& rec, std::span<const std::string_view> prefixes) {
    return drop_with(rec, detail::RoleTable({}, prefixes), detail::Role::drop_by_prefix);
}

}  // namespace adif
