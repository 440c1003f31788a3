// Counting the dropped fields.
#include "adiflib/run/drop_by_profile.h"

namespace adif::run {

void Counter::add(std::string_view name) {
    if (index_.empty()) {
        for (auto& [key, count] : counts_) {
            if (detail::equal_short(key, name)) {
                ++count;
                return;
            }
        }
    } else if (auto it = index_.find(name); it != index_.end()) {
        ++counts_[it->second].second;
        return;
    }
    counts_.emplace_back(std::string(name), 1);
    if (!index_.empty()) {
        index_.emplace(counts_.back().first, counts_.size() - 1);
    } else if (counts_.size() > LINEAR_LIMIT) {
        for (std::size_t i = 0; i < counts_.size(); ++i) index_.emplace(counts_[i].first, i);
    }
}

}  // namespace adif::run
