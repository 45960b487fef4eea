#pragma once
// Reads multipart/form-data bodies as a browser or libcurl sends them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faehre::sim {

struct FormPart {
  std::string name;  // the name parameter of Content-Disposition
  std::vector<std::pair<std::string, std::string>> headers;
  std::string value;
};

// The boundary parameter of a multipart Content-Type, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Throws std::invalid_argument for a body that does not follow the framing.
std::vector<FormPart> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace faehre::sim
