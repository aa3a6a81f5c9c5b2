#include "startrack/star_field.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace orvanta::startrack {

void TStars::add(const TStar& star) {
    count = std::max(count, 0);
    if (count >= size) {
        size += kGrowth;
        items.resize(static_cast<std::size_t>(size));
    }
    items[static_cast<std::size_t>(count)] = star;
    ++count;
}

void TStars::removeAt(std::int32_t i) {
    assert(i >= 0 && i < count);
    items[static_cast<std::size_t>(i)] = items[static_cast<std::size_t>(count - 1)];
    --count;
}

void TStars::reset() {
    count = 0;
    size = 0;
    items.clear();
}

float rankElement(std::vector<float>& values, std::size_t k) {
    assert(k < values.size());
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace orvanta::startrack
