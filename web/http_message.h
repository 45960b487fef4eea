#pragma once
// Requests and responses as the request handler sees them, free of the
// transport, so guards and routes are testable without sockets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fd.h"

namespace faehre::web {

struct Request {
  std::string method;
  std::string target;        // as received: path and query
  std::string request_line;  // the first line, for the request log
  std::vector<std::pair<std::string, std::string>> headers;
  std::string client_host = "127.0.0.1";

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::string header_or_empty(std::string_view name) const;
  std::string path() const;  // target without the query, still percent-encoded
};

// Text shared with whoever made it, e.g. a cache; sent without a copy.
using SharedText = std::shared_ptr<const std::string>;

// Text sent after an answer's body. A part that also lies in a sealed memory
// file goes out by sendfile: the kernel lends the file's pages to the socket
// instead of copying a large cached text into fresh buffers for every answer.
struct BodyPart {
  BodyPart(SharedText shared) : text(std::move(shared)) {}  // NOLINT(google-explicit-constructor)
  BodyPart(SharedText shared, std::shared_ptr<const platform::Fd> mirror)
      : text(std::move(shared)), file(std::move(mirror)) {}
  SharedText text;
  std::shared_ptr<const platform::Fd> file;  // the same bytes as text, or empty
};

// A sealed memory file holding text; empty when the system gives none.
platform::Fd sealed_memory_file(std::string_view text);

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
  // Sent after body, in order; the answer's body is all of them together.
  std::vector<BodyPart> body_after;
  // A plain error page of the HTTP layer; the request log names those twice.
  bool error_page = false;
};

// The request body, read only when a route asks for it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to count bytes; fewer only when the client stopped sending.
  virtual std::string read(std::size_t count) = 0;
};

class StringBodySource : public BodySource {
 public:
  explicit StringBodySource(std::string body) : body_(std::move(body)) {}
  std::string read(std::size_t count) override;

 private:
  std::string body_;
  std::size_t offset_ = 0;
};

// The short error page of the HTTP layer; no body when answering HEAD.
Response plain_error(unsigned status, bool head = false);

std::string_view reason_phrase(unsigned status);

// One line, ", " between items and ": " after keys, non-ASCII as it is;
// invalid UTF-8 in strings is replaced rather than sent.
std::string json_text(const nlohmann::ordered_json& value);

// Writes the same text as json_text piece by piece, so that a large answer
// need not be built as a document first.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out);
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the key of the next value.
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::int64_t number);
  void value(bool flag);
  void value(const nlohmann::ordered_json& document);
  // A value already written as JSON text.
  void raw(std::string_view json);

 private:
  void before_value();
  void string(std::string_view text);

  std::string& out_;
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer_;
  nlohmann::ordered_json scratch_ = std::string();
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// "%41" → "A"; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace faehre::web
