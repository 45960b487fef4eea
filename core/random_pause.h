#pragma once
// The production draw of the pauses between requests.

#include <functional>

namespace faehre {

// A value drawn uniformly between the two bounds, in seconds.
using PauseDraw = std::function<double(double low, double high)>;

// A draw on a generator of its own, seeded once from the system; an empty or
// inverted range gives low.
PauseDraw uniform_pause_draw();

}  // namespace faehre
