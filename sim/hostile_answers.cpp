/*
 * Builds the texts of the faulty answers and maps their modes to and from names. For a huge or
 * endless answer streamed_head goes out once and streamed_piece then repeatedly, while deep_json
 * is a complete body by itself.
 */
#include "sim/hostile_answers.h"

#include <cstdio>
#include <stdexcept>

namespace faehre::sim {
namespace {
constexpr std::size_t PIECE_BYTES = 64 * 1024;
}

HostileMode parse_hostile_mode(std::string_view text) {
  // The names come from hostile_mode_name, so both directions agree; "none" is not in the list and
  // therefore throws.
  for (const HostileMode mode :
       {HostileMode::huge, HostileMode::endless, HostileMode::deep, HostileMode::redirect}) {
    if (text == hostile_mode_name(mode)) return mode;
  }
  throw std::invalid_argument("unknown hostile answer mode: " + std::string(text));
}

std::string_view hostile_mode_name(HostileMode mode) {
  switch (mode) {
    case HostileMode::huge:
      return "huge";
    case HostileMode::endless:
      return "endless";
    case HostileMode::deep:
      return "deep";
    case HostileMode::redirect:
      return "redirect";
    case HostileMode::none:
      break;
  }
  return "none";
}

std::string deep_json(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string streamed_head(HostileMode mode) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n";
  if (mode == HostileMode::huge) {
    // The announced 2^30 bytes are exactly 16,384 pieces of 64 KiB, so the length can be met
    // without a partial piece.
    head +=
        "Content-Length: " + std::to_string(HUGE_ANSWER_BYTES) + "\r\nConnection: close\r\n\r\n";
    return head;
  }
  // The opening of a JSON text, as its own first chunk.
  return head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n8\r\n{\"pad\":\"\r\n";
}

const std::string& streamed_piece(HostileMode mode) {
  static const std::string raw(PIECE_BYTES, 'x');
  static const std::string chunk = [] {
    char size[16];
    // Chunk sizes are hexadecimal: 65,536 bytes are announced as 10000.
    std::snprintf(size, sizeof size, "%zx\r\n", PIECE_BYTES);
    return std::string(size) + raw + "\r\n";
  }();
  return mode == HostileMode::endless ? chunk : raw;
}

}  // namespace faehre::sim
