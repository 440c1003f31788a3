// Counting the dropped fields.
#include "adiflib/run/drop_by_profile.h"

namespace adif::run {

// Waiting names are counted first, so the names keep the order in which they were handed in.
void Counter::add(std::string_view name) {
    flush();
    if (indexed_) {
        add_indexed(name, NameIndex::hash(name));
        return;
    }
    // Records usually drop the same fields in the same order: the names are tried from the one
    // after the name counted last on, round to it.
    const std::size_t names = counts_.size();
    // Goes once round the list: with three names and next_ at 1, it tries 1, 2, 0. Names that
    // repeat in the same order match at the first try.
    for (std::size_t k = 0, i = next_; k < names; ++k, i = i + 1 == names ? 0 : i + 1) {
        if (detail::equal_short(name_at(i), name)) {
            ++counts_[i];
            next_ = i + 1 == names ? 0 : i + 1;
            return;
        }
    }
    add_new(name);
    next_ = 0;
    // The 17th distinct name starts the index, with room for 32.
    if (counts_.size() > LINEAR_LIMIT) start_index(2 * LINEAR_LIMIT);
}

void Counter::start_index(std::size_t names) {
    index_.clear(names);
    // Each name is entered under its position in counts_, the number add_indexed() later counts
    // by.
    for (std::size_t i = 0; i < counts_.size(); ++i)
        index_.find_or_add(name_at(i), i, [this](std::size_t j) { return name_at(j); });
    indexed_ = true;
}

void Counter::add_later(std::string_view name) {
    // Without an index there is no slot to fetch ahead, and with few names and nothing waiting the
    // name is counted directly.
    if (!indexed_ || (pending_.empty() && counts_.size() < LookupQueue<Pending>::FROM_NAMES)) {
        add(name);
        return;
    }
    const std::uint32_t h = NameIndex::hash(name);
    index_.prefetch(h);
    pending_.push({name, h}, [this](const Pending& p) { add_indexed(p.name, p.hash); });
}

void Counter::flush() {
    pending_.drain([this](const Pending& p) { add_indexed(p.name, p.hash); });
}

void Counter::add_indexed(std::string_view name, std::uint32_t hash) {
    // The number offered for a new name is the position add_new() is about to fill, so the two
    // must stay together.
    const std::size_t at = index_.find_or_add(name, hash, counts_.size(),
                                              [this](std::size_t i) { return name_at(i); });
    if (at != std::string_view::npos)
        ++counts_[at];
    else
        add_new(name);
}

void Counter::add_new(std::string_view name) {
    names_ += name;
    ends_.push_back(names_.size());
    counts_.push_back(1);
}

// `names` is an upper bound, as repeats are included. With 10 names counted and 20 expected, the
// index starts at once, sized for 30.
void Counter::expect(std::size_t names, std::size_t bytes) {
    if (names == 0) return;
    names_.reserve(names_.size() + bytes);
    ends_.reserve(ends_.size() + names);
    counts_.reserve(counts_.size() + names);
    if (indexed_)
        index_.reserve(counts_.size() + names);
    else if (counts_.size() + names > LINEAR_LIMIT)
        start_index(counts_.size() + names);
}

CountMap Counter::take() {
    flush();
    // The names are read through names_ and ends_ alone, so the index can be released before the
    // map is built.
    index_ = NameIndex();
    CountMap map;
    map.reserve(counts_.size());
    for (std::size_t i = 0; i < counts_.size(); ++i)
        map.emplace_back(std::string(name_at(i)), counts_[i]);
    *this = Counter();
    return map;
}

}  // namespace adif::run

namespace adif::run {

void DropByProfile::expect_drops(const RecordFields& rec) {
    std::size_t by_name = 0, by_name_bytes = 0, by_prefix = 0, by_prefix_bytes = 0;
    for (const FieldView& f : rec) {
        if (f.role == Role::drop_by_name) {
            ++by_name;
            by_name_bytes += f.name.size();
        } else if (f.role == Role::drop_by_prefix) {
            ++by_prefix;
            by_prefix_bytes += f.name.size();
        }
    }
    by_name_.expect(by_name, by_name_bytes);
    by_prefix_.expect(by_prefix, by_prefix_bytes);
}

}  // namespace adif::run
