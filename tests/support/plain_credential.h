#pragma once
// Credential read results in plain text, for comparing them in tests.

#include <string>
#include <utility>

#include "platform/secret.h"

namespace faehre::testing {

inline std::pair<std::string, std::string> plain(const std::pair<std::string, Secret>& value) {
  return {value.first, std::string(value.second.view())};
}

}  // namespace faehre::testing
