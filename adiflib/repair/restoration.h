// Text decoded wrongly once: a value that another program read as Latin-1 (or Windows-1252)
// though it was UTF-8 or another code page, and stored again as UTF-8 (Íèêîëàé for Николай,
// JÃ¶rg for Jörg). Deciding whether a file holds such text, in which code page it was
// written, and giving a value back its original.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/repair/code_pages.h"

namespace adif::detail {

class StopCheck;

// The bytes that a Windows-1252 (or Latin-1) decoder read `utf8` from, or no value when a
// character is in neither.
std::optional<std::string> reverse_latin1(std::string_view utf8);

// What text decoded wrongly once was written in: UTF-8, or a single-byte code page of another
// script. Empty: no text of the file is restored.
struct Restoration {
    bool utf8 = false;
    const CodePage* cp = nullptr;
    explicit operator bool() const noexcept { return utf8 || cp; }
    // The name the reports give it: "utf-8" or the code page's.
    std::string_view name() const noexcept { return utf8 ? std::string_view("utf-8") : cp->name; }
};

// Which code page, if any, the values read wrongly once as Latin-1 were really in: "utf-8"
// when every sample reverses to multi-byte UTF-8; else the detector's first candidate for
// the reversed bytes when it is a non-Latin single-byte code page, rated above every Latin
// one, and every sample decodes plausibly in its script. `given` replaces the detector.
// Empty when the evidence is not unambiguous.
Restoration choose_restoration(std::span<const std::string> reversed, const CodePage* given);

// Whether the reversed bytes of one value read well in the restoration's code page; sets
// `text` to that reading.
bool restores_cleanly(const Restoration& r, LegacyDecoder* decoder, std::string_view reversed,
                      std::string& text);

// One value of valid UTF-8 given back its original: true, with `text` set, when its Latin-1
// reversal reads well in the restoration's code page.
bool restore_value(const Restoration& r, LegacyDecoder* decoder, std::string_view value,
                   std::string& text);

// How many pieces of a file may have been decoded wrongly once (they reverse to bytes), and how
// many of those read badly as they stand (Íèêîëàé, JÃ¶rg).
struct MisreadEvidence {
    std::size_t candidates = 0;
    std::size_t misread = 0;
    // Counts one piece that reverses to bytes.
    void add(std::string_view piece);
    // At least half of the candidates read badly: a lone é among plain names proves nothing,
    // and a file whose every accented value reads well holds none decoded wrongly.
    bool evident() const noexcept { return misread > 0 && 2 * misread >= candidates; }
};

// The restoration of a whole file from its samples (`reversed`, every candidate piece when
// `sampled_all`, and what they show): chosen from the samples when they are evident, then, when
// the samples were not all, confirmed on every other candidate piece of `text` (`valid`: the
// text is valid UTF-8; else its pieces that are not are no candidates).
Restoration plan_restoration(std::string_view text, bool valid,
                             std::span<const std::string> reversed, MisreadEvidence evidence,
                             bool sampled_all, const CodePage* given, StopCheck& stop);

}  // namespace adif::detail
