/*
 * Splits a form body into its parts in one forward pass. multipart_boundary takes the boundary
 * from the Content-Type, parse_multipart looks for it in the body, and both use header_parameter
 * to read values inside a header. Broken framing throws, while a part without a name parameter is
 * kept with an empty name.
 */
#include "sim/multipart.h"

#include <stdexcept>

#include "core/text.h"

namespace faehre::sim {
namespace {

// Value of a parameter such as name="x" or boundary=x in a header value.
std::optional<std::string> header_parameter(std::string_view value, std::string_view parameter) {
  std::size_t pos = 0;
  // The text before the first semicolon is the main value and is skipped. Only the header's side
  // is folded to lower case, so callers must pass the parameter name in lower case.
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = value.substr(pos);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    if (casefold_ascii(trim(rest.substr(0, eq))) != parameter) continue;
    std::string_view raw = rest.substr(eq + 1);
    while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
    if (!raw.empty() && raw.front() == '"') {
      const std::size_t close = raw.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      // Inside quotes a semicolon belongs to the value: form-data; name="a;b" gives a;b.
      return std::string(raw.substr(1, close - 1));
    }
    return trim(raw.substr(0, raw.find(';')));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (casefold_ascii(trim(content_type.substr(0, content_type.find(';')))) !=
      "multipart/form-data") {
    return std::nullopt;
  }
  auto boundary = header_parameter(content_type, "boundary");
  if (boundary && boundary->empty()) return std::nullopt;
  return boundary;
}

std::vector<FormPart> parse_multipart(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a boundary is part of the boundary, so it stays out of the value, and a
  // delimiter in the middle of a line does not end the part.
  const std::string between = "\r\n" + delimiter;
  std::vector<FormPart> parts;
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) throw std::invalid_argument("no opening boundary");
  pos += delimiter.size();
  for (;;) {
    // For boundary X, pos is now just behind --X. Two dashes end the body and whatever follows is
    // ignored; a line break opens another part.
    if (body.substr(pos, 2) == "--") return parts;
    if (body.substr(pos, 2) != "\r\n") throw std::invalid_argument("bad boundary line");
    pos += 2;
    const std::size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) throw std::invalid_argument("part without head");
    FormPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      const std::size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) throw std::invalid_argument("bad part header");
      part.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      if (casefold_ascii(part.headers.back().first) == "content-disposition") {
        part.name = header_parameter(part.headers.back().second, "name").value_or("");
      }
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    }
    const std::size_t content = head_end + 4;
    const std::size_t end = body.find(between, content);
    if (end == std::string_view::npos) throw std::invalid_argument("part without end");
    part.value = std::string(body.substr(content, end - content));
    parts.push_back(std::move(part));
    pos = end + between.size();
  }
}

}  // namespace faehre::sim
