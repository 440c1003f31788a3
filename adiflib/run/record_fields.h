// The record at hand, as the stages of a conversion pass it along: its fields as views into
// the input text (or into storage the run keeps for the record), its number in the input, and
// room for values and fields that a stage makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/profiles_internal.h"

namespace adif::run {

using detail::Role;
using detail::RoleTable;

// A hash for maps keyed by names that are looked up by views.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// Where each of a list of distinct names stands in it (a record's fields, a run's counts), for
// lists too long to search: open addressing over a table that is kept from use to use, so that
// adding a name allocates nothing once the table has grown. The list itself stays the caller's;
// `name_at(position)` reads a name from it.
class NameIndex {
public:
    // Forgets every name; the table is sized for `expected` names (it grows past them).
    void clear(std::size_t expected) {
        std::size_t capacity = MIN_CAPACITY;
        while (capacity < 2 * expected) capacity *= 2;
        slots_.assign(capacity, Slot{});
        used_ = 0;
    }

    // The position of `name`, or, when it is not there yet, npos, and `name` is taken to stand
    // at `position` from now on.
    // Positions past 2^32 - 2 (a list of more names than any memory holds the fields of) are
    // refused as std::bad_alloc.
    template <class NameAt>
    std::size_t find_or_add(std::string_view name, std::size_t position, NameAt&& name_at) {
        return find_or_add(name, hash(name), position, name_at);
    }

    // The same, for a name whose hash() the caller has already computed.
    template <class NameAt>
    std::size_t find_or_add(std::string_view name, std::uint32_t h, std::size_t position,
                            NameAt&& name_at) {
        if (slots_.empty()) clear(0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = h & mask; slots_[s].at != 0; s = (s + 1) & mask)
            if (slots_[s].hash == h && name_at(slots_[s].at - 1) == name) return slots_[s].at - 1;
        if (position >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
        if (2 * (used_ + 1) > slots_.size()) grow();
        place(h, static_cast<std::uint32_t>(position));
        return std::string_view::npos;
    }

    // Grows the table at once to room for `names` names, as adding them one by one would.
    void reserve(std::size_t names) {
        if (slots_.empty()) clear(0);
        std::size_t capacity = slots_.size();
        while (capacity < 2 * names) capacity *= 2;
        if (capacity > slots_.size()) grow_to(capacity);
    }

    static std::uint32_t hash(std::string_view name) noexcept {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    }

    // Asks for the slot where a look-up of a name of hash `h` starts to be brought into the
    // cache, so that a look-up made a little later does not wait for memory.
    void prefetch(std::uint32_t h) const noexcept {
#if defined(__GNUC__) || defined(__clang__)
        if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
#else
        (void)h;
#endif
    }

private:
    // Eight bytes a slot: a table of many names stays small in the caches.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t at = 0;  // the position + 1; 0 for an empty slot
    };
    static constexpr std::size_t MIN_CAPACITY = 64;

    void place(std::uint32_t h, std::uint32_t position) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = h & mask;
        while (slots_[s].at != 0) s = (s + 1) & mask;
        slots_[s] = {h, position + 1};
        ++used_;
    }

    void grow() {
        grow_to(slots_.size() * 2);
    }

    void grow_to(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& slot : old)
            if (slot.at != 0) place(slot.hash, slot.at - 1);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Look-ups in a NameIndex too large for the caches, made a few names after each name arrives:
// the caller prefetches a name's slot as it queues the name, and by the time the name leaves
// the queue its slot is in the cache. Names leave in the order they came.
template <class Item>
class LookupQueue {
public:
    static constexpr std::size_t DEPTH = 16;
    // The names an index holds before its look-ups are worth queuing: a smaller table stays
    // in the caches, where the queue would only cost.
    static constexpr std::size_t FROM_NAMES = 4096;

    // Queues `item`; when the queue is full, the oldest item leaves first through `take`.
    template <class Take>
    void push(const Item& item, Take&& take) {
        if (size_ == DEPTH) {
            Item oldest = items_[head_];
            items_[head_] = item;
            head_ = (head_ + 1) % DEPTH;
            take(oldest);
            return;
        }
        items_[(head_ + size_) % DEPTH] = item;
        ++size_;
    }

    // Hands every queued item to `take`, oldest first.
    template <class Take>
    void drain(Take&& take) {
        while (size_ > 0) {
            Item oldest = items_[head_];
            head_ = (head_ + 1) % DEPTH;
            --size_;
            take(oldest);
        }
    }

    void clear() noexcept { head_ = size_ = 0; }
    bool empty() const noexcept { return size_ == 0; }

private:
    Item items_[DEPTH] = {};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// A set of roles, one bit each.
using RoleSet = std::uint32_t;

constexpr RoleSet role_bit(Role r) noexcept {
    return RoleSet{1} << static_cast<unsigned>(r);
}

inline constexpr RoleSet DROPPED_ROLES =
    role_bit(Role::drop_by_name) | role_bit(Role::drop_by_prefix);

struct FieldView {
    std::string_view name;   // upper-case
    std::string_view value;  // as read; from the normalisation on, normalised
    std::size_t length = 0;  // the length written before the value (the output stage sets it)
    bool ascii = false;      // the value is plain ASCII: its length in code points is its size
    Role role = Role::keep;  // what the run does with the field, decided from its name
};

// What the record at hand may keep beside the input text: values made by the stages, and its
// fields once a stage adds one. Reused from record to record, so that no record allocates once
// the buffers have grown.
class RecordWorkspace {
public:
    explicit RecordWorkspace(const RoleTable& roles) : roles_(roles) {}

private:
    friend class RecordFields;
    const RoleTable& roles_;
    std::vector<FieldView> grown_;    // the fields of a record that a stage added a field to
    std::deque<std::string> values_;  // a deque: a value keeps its place while others are added
    std::size_t values_used_ = 0;
};

// One record on its way through the stages. A stage may change values (set_value), remove
// fields (remove_if) and add fields (append); names and values it makes must stay valid until
// the record is written: constants, or buffers from new_value().
class RecordFields {
public:
    RecordFields(std::uint64_t number, std::span<FieldView> fields, RoleSet roles,
                 RecordWorkspace& workspace) noexcept
        : number_(number), fields_(fields), roles_(roles), workspace_(workspace) {
        workspace.values_used_ = 0;
    }

    // The record's number in the input, counting from 1.
    std::uint64_t number() const noexcept { return number_; }

    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }
    FieldView* begin() const noexcept { return fields_.data(); }
    FieldView* end() const noexcept { return fields_.data() + fields_.size(); }
    FieldView& operator[](std::size_t i) const noexcept { return fields_[i]; }
    std::span<FieldView> fields() const noexcept { return fields_; }

    // The roles the record's fields have; holds(Role::call) says whether it has a CALL.
    RoleSet roles() const noexcept { return roles_; }
    bool holds(Role r) const noexcept { return (roles_ & role_bit(r)) != 0; }

    // The field of the given name (upper-case), or nullptr; the field of a role the run looks
    // for (CALL, QSO_DATE, TIME_ON, TIME_OFF) the same way.
    FieldView* find(std::string_view name) const noexcept {
        for (FieldView& f : fields_)
            if (f.name == name) return &f;
        return nullptr;
    }
    FieldView* find(Role r) const noexcept {
        if (!holds(r)) return nullptr;
        for (FieldView& f : fields_)
            if (f.role == r) return &f;
        return nullptr;
    }
    // The values that name a QSO in messages; empty when the field is missing.
    std::string_view call() const noexcept { return value_of(Role::call); }
    std::string_view qso_date() const noexcept { return value_of(Role::qso_date); }
    std::string_view time_on() const noexcept { return value_of(Role::time_on); }

    // An empty buffer for a value a stage makes; it stays in place until the next record.
    std::string& new_value() {
        std::deque<std::string>& values = workspace_.values_;
        if (workspace_.values_used_ == values.size()) values.emplace_back();
        std::string& v = values[workspace_.values_used_++];
        v.clear();
        return v;
    }

    // Gives `f` a new value, keeping its ASCII flag right.
    static void set_value(FieldView& f, std::string_view value) noexcept {
        f.value = value;
        f.ascii = detail::is_ascii(value);
    }

    // Adds a field at the end. The record must not hold `name` already (a record's names are
    // distinct); its role is the one the run gives that name.
    void append(std::string_view name, std::string_view value) { insert(size(), name, value); }

    // Adds a field at position `at` (at most size()), by the rules of append().
    void insert(std::size_t at, std::string_view name, std::string_view value) {
        std::vector<FieldView>& grown = workspace_.grown_;
        if (fields_.data() == grown.data())
            grown.resize(fields_.size());  // grown already; fields may have been removed since
        else
            grown.assign(fields_.begin(), fields_.end());
        FieldView f;
        f.name = name;
        f.role = workspace_.roles_.role(name);
        set_value(f, value);
        grown.insert(grown.begin() + static_cast<std::ptrdiff_t>(at), f);
        fields_ = grown;
        roles_ |= role_bit(f.role);
    }

    // Removes every field for which `drop(field)` is true, keeping the order of the others.
    template <class Drop>
    void remove_if(Drop&& drop) {
        RoleSet kept_roles = 0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            FieldView& f = fields_[i];
            if (drop(f)) continue;
            kept_roles |= role_bit(f.role);
            if (kept != i) fields_[kept] = f;
            ++kept;
        }
        fields_ = fields_.first(kept);
        roles_ = kept_roles;
    }

    // The size of the record's text in the output, once the output stage has laid it out.
    std::size_t text_size = 0;

private:
    std::string_view value_of(Role r) const noexcept {
        const FieldView* f = find(r);
        return f ? f->value : std::string_view();
    }

    std::uint64_t number_;
    std::span<FieldView> fields_;
    RoleSet roles_;
    RecordWorkspace& workspace_;
};

}  // namespace adif::run
