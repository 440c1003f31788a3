// Record: an insertion-ordered map with a hash index for large records.
#include "adiflib/detail/internal.h"
#include "adiflib/detail/record_access.h"

namespace adif {

namespace {

// Records up to this size are searched linearly; a real log record has about 20 fields,
// a hostile one may have hundreds of thousands.
constexpr std::size_t LINEAR_LIMIT = 12;

// Seeding with the length keeps apart names that differ only in trailing zero bytes, which the
// zero-padded tail word below would otherwise hash alike.
std::size_t hash_name(std::string_view s) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ detail::load64(p + i)) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, n - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
    }
    // The table index is taken from the low bits, so the high ones are folded down into them.
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

}  // namespace

Record::Record(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    fields_.reserve(fields.size());
    for (const auto& [name, value] : fields) set(std::string(name), std::string(value));
}

void Record::clear() noexcept {
    fields_.clear();
    slots_.clear();
}

// Returns fields_.size() when the name is absent. `hash` is ignored while slots_ is empty, so
// callers may then pass 0.
std::size_t Record::find_index(std::string_view name, std::size_t hash) const noexcept {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].name == name) return i;
        return fields_.size();
    }
    const std::size_t mask = slots_.size() - 1;
    // Linear probing ends because set() and rebuild_index() keep at least half the slots free.
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        std::uint32_t slot = slots_[s];
        if (slot == 0) return fields_.size();
        if (fields_[slot - 1].name == name) return slot - 1;
    }
}

// Does not look for duplicates: the name must be new to the table, and a slot must be free.
void Record::index_insert(std::size_t field_index, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    // Stored plus one, since 0 marks a free slot.
    slots_[s] = static_cast<std::uint32_t>(field_index + 1);
}

void Record::rebuild_index() {
    slots_.clear();
    if (fields_.size() <= LINEAR_LIMIT) return;
    // A power of two, as the masks require, and at least twice the field count: 13 fields get 32
    // slots, 17 get 64.
    std::size_t cap = 32;
    while (cap < fields_.size() * 2) cap *= 2;
    slots_.assign(cap, 0);
    for (std::size_t i = 0; i < fields_.size(); ++i) index_insert(i, hash_name(fields_[i].name));
}

const std::string* Record::find(std::string_view name) const noexcept {
    std::size_t i = find_index(name, slots_.empty() ? 0 : hash_name(name));
    return i < fields_.size() ? &fields_[i].value : nullptr;
}

void Record::set(std::string name, std::string value) {
    // Taken before `name` is moved into the new field.
    const std::size_t hash = slots_.empty() ? 0 : hash_name(name);
    std::size_t i = find_index(name, hash);
    if (i < fields_.size()) {
        fields_[i].value = std::move(value);
        return;
    }
    fields_.push_back(Field{std::move(name), std::move(value)});
    if (slots_.empty()) {
        if (fields_.size() > LINEAR_LIMIT) rebuild_index();
    } else if (fields_.size() * 2 > slots_.size()) {
        // Indexes the field just pushed as well, so no index_insert() follows.
        rebuild_index();
    } else {
        index_insert(fields_.size() - 1, hash);
    }
}

std::vector<Field>& RecordAccess::fields(Record& r) noexcept {
    return r.fields_;
}

// Slots hold positions in fields_, so removing, reordering or renaming fields through fields()
// requires this call before the next lookup.
void RecordAccess::reindex(Record& r) {
    r.rebuild_index();
}

}  // namespace adif
