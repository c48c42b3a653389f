// The median of a list of doubles, found by partial sorting (the list is reordered): the
// middle value, or the mean of the two middle values for an even count; 0 for an empty list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zembrok {

inline double median_in_place(std::vector<double>& v) {
    if (v.empty()) return 0.0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    double m = *middle;
    if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), middle)) / 2.0;
    return m;
}

}  // namespace zembrok
