#pragma once
// One desktop window, one web-app server per user session.

#include <cstdint>
#include <optional>
#include <string_view>

namespace faehre {

// A handle when this process is now the only holder of name (a "Local\..."
// mutex name), nothing when another holder exists. The name stays held until
// the process ends, however it ends. Writes no message.
std::optional<std::intptr_t> acquire_single_instance(std::string_view name);

}  // namespace faehre
