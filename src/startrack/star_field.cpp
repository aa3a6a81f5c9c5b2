/*
 * Picks the value of a given rank by partial selection rather than a full sort, leaving the vector
 * reordered.
 */
#include "startrack/star_field.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace orvanta::startrack {

float rankElement(std::vector<float>& values, std::size_t k) {
    assert(k < values.size());
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace orvanta::startrack
