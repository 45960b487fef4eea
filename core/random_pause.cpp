/*
 * Builds a draw function whose copies share one generator, so they continue a single sequence of
 * pauses.
 */
#include "core/random_pause.h"

#include <memory>
#include <random>

namespace faehre {

PauseDraw uniform_pause_draw() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](double low, double high) {
    return low < high ? std::uniform_real_distribution<double>(low, high)(*engine) : low;
  };
}

}  // namespace faehre
