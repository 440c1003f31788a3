// Counting the dropped fields.
#include "adiflib/run/drop_by_profile.h"

namespace adif::run {

void Counter::add(std::string_view name) {
    auto name_at = [this](std::size_t i) -> std::string_view { return counts_[i].first; };
    if (indexed_) {
        const std::size_t at = index_.find_or_add(name, counts_.size(), name_at);
        if (at != std::string_view::npos) {
            ++counts_[at].second;
            return;
        }
        counts_.emplace_back(std::string(name), 1);
        return;
    }
    for (auto& [key, count] : counts_) {
        if (detail::equal_short(key, name)) {
            ++count;
            return;
        }
    }
    counts_.emplace_back(std::string(name), 1);
    if (counts_.size() > LINEAR_LIMIT) {
        index_.clear(2 * LINEAR_LIMIT);
        for (std::size_t i = 0; i < counts_.size(); ++i)
            index_.find_or_add(counts_[i].first, i, name_at);
        indexed_ = true;
    }
}

}  // namespace adif::run
