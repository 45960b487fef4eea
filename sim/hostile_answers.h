#pragma once
// Answers a hostile server gives, for the tests of the size, depth and status
// checks: "huge" announces and starts to send a gigabyte, "endless" streams a
// chunked body that never ends, "deep" is JSON nested 100,000 levels deep,
// "redirect" is a 302 carrying the answer that would otherwise count as success.

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace faehre::sim {

enum class HostileMode { none, huge, endless, deep, redirect };

// "huge", "endless", "deep", "redirect"; std::invalid_argument for anything else.
HostileMode parse_hostile_mode(std::string_view text);
std::string_view hostile_mode_name(HostileMode mode);

inline constexpr std::size_t HUGE_ANSWER_BYTES = std::size_t{1} << 30;
inline constexpr std::size_t DEEP_ANSWER_LEVELS = 100'000;
inline constexpr const char* REDIRECT_TARGET = "http://127.0.0.1:9/anderswo";

std::string deep_json(std::size_t levels = DEEP_ANSWER_LEVELS);

// The head (and for endless the first chunk) of a huge or endless answer, then
// 64 KiB pieces of padding (chunk-framed for endless).
std::string streamed_head(HostileMode mode);
const std::string& streamed_piece(HostileMode mode);

// Writes such an answer until its body is complete (huge), `go_on` says stop,
// or a write fails because the client hung up.
template <typename Stream>
void write_streamed(Stream& stream, HostileMode mode, const std::function<bool()>& go_on) {
  boost::system::error_code ec;
  boost::asio::write(stream, boost::asio::buffer(streamed_head(mode)), ec);
  std::size_t sent = 0;
  const std::string& piece = streamed_piece(mode);
  while (!ec && go_on()) {
    if (mode == HostileMode::huge && sent + piece.size() > HUGE_ANSWER_BYTES) break;
    boost::asio::write(stream, boost::asio::buffer(piece), ec);
    sent += piece.size();
  }
}

}  // namespace faehre::sim
