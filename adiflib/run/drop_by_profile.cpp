// Counting the dropped fields.
#include "adiflib/run/drop_by_profile.h"

namespace adif::run {

void Counter::add(std::string_view name) {
    flush();
    if (indexed_) {
        add_indexed(name, NameIndex::hash(name));
        return;
    }
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        if (detail::equal_short(name_at(i), name)) {
            ++counts_[i];
            return;
        }
    }
    add_new(name);
    if (counts_.size() > LINEAR_LIMIT) {
        index_.clear(2 * LINEAR_LIMIT);
        auto at = [this](std::size_t i) { return name_at(i); };
        for (std::size_t i = 0; i < counts_.size(); ++i) index_.find_or_add(name_at(i), i, at);
        indexed_ = true;
    }
}

void Counter::add_later(std::string_view name) {
    if (!indexed_) {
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

CountMap Counter::take() {
    flush();
    index_ = NameIndex();
    CountMap map;
    map.reserve(counts_.size());
    for (std::size_t i = 0; i < counts_.size(); ++i)
        map.emplace_back(std::string(name_at(i)), counts_[i]);
    *this = Counter();
    return map;
}

}  // namespace adif::run
