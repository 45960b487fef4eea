/*
 * Supplies the transport-free pieces of an HTTP exchange: looking up request headers, handing out
 * a body in portions, building error pages and writing JSON. JsonTextWriter appends straight to a
 * string owned by its caller and tracks open containers itself, so separators come out right as
 * long as begin, key, value and end calls are properly nested. json_text runs a whole document
 * through that same writer, which keeps both ways of producing JSON identical in format.
 */
#include "web/http_message.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>

#include "core/text.h"
#include "platform/files.h"

namespace faehre::web {

std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted = casefold_ascii(name);
  for (const auto& [key, value] : headers) {
    if (casefold_ascii(key) == wanted) return value;
  }
  return std::nullopt;
}

std::string Request::header_or_empty(std::string_view name) const {
  return header(name).value_or("");
}

// Without a question mark find gives npos, and substr then returns the whole target.
std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string StringBodySource::read(std::size_t count) {
  // substr shortens the last portion by itself, and offset_ never passes the end, so reading on
  // yields empty strings. With "abcde" and a count of 3 the reads give "abc", "de" and "".
  const std::string part = body_.substr(offset_, count);
  offset_ += part.size();
  return part;
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    default:
      return "Unknown";
  }
}

namespace {

std::string german_error_text(unsigned status) {
  switch (status) {
    case 400:
      return "Die Anfrage ist fehlerhaft.";
    case 403:
      return "Der Zugriff ist nicht erlaubt.";
    case 404:
      return "Die Datei wurde nicht gefunden.";
    case 431:
      return "Die Kopfzeilen der Anfrage sind zu groß.";
    case 501:
      return "Diese Anfragemethode wird nicht unterstützt.";
    default:
      return "Die Anfrage konnte nicht bearbeitet werden.";
  }
}

}  // namespace

Response plain_error(unsigned status, bool head) {
  Response response;
  response.status = status;
  response.error_page = true;
  const std::string body =
      "Fehler " + std::to_string(status) + ": " + german_error_text(status) + "\n";
  // Content-Length is the byte length of the full text even for HEAD, where the body itself is
  // left out.
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Length", std::to_string(body.size())},
                      {"X-Content-Type-Options", "nosniff"}};
  if (!head) response.body = body;
  return response;
}

// One serializer for the whole answer: a serializer (and its locale look-up)
// per value and a string per nesting level made large answers slow.
JsonTextWriter::JsonTextWriter(std::string& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                  nlohmann::ordered_json::error_handler_t::replace) {}

// Every key and value passes through here to get its comma. A value right after a key only clears
// after_key_, since the key has already taken the comma; the first item of a container writes
// none. At top level first_ is empty and nothing is added.
void JsonTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ", ";
    first_.back() = false;
  }
}

void JsonTextWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

// Needs a matching begin_object, as pop_back on an empty first_ is undefined. The enclosing
// container was marked as non-empty at the begin, so a following sibling gets its comma.
void JsonTextWriter::end_object() {
  first_.pop_back();
  out_ += '}';
}

void JsonTextWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonTextWriter::end_array() {
  first_.pop_back();
  out_ += ']';
}

void JsonTextWriter::key(std::string_view name) {
  before_value();
  string(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonTextWriter::string(std::string_view text) {
  // Plain printable ASCII needs no escaping; everything else goes through the
  // library's escaping with its replacement of invalid UTF-8.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out_ += '"';
    out_ += text;
    out_ += '"';
    return;
  }
  // scratch_ must remain a JSON string, or get_ref would throw. Reusing it saves building a new
  // JSON value for each text.
  scratch_.get_ref<std::string&>().assign(text);
  serializer_.dump(scratch_, false, false, 0);
}

void JsonTextWriter::value(std::string_view text) {
  before_value();
  string(text);
}

void JsonTextWriter::value(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
}

// The text is inserted unchecked, so it must be exactly one complete JSON value.
void JsonTextWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

// Character pointers have their own overload in the class; without it a literal would convert to
// bool and land here.
void JsonTextWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

// Containers are walked here rather than dumped, because the library's compact form puts no spaces
// after commas and colons. Numbers, booleans and null go to the serializer.
void JsonTextWriter::value(const nlohmann::ordered_json& document) {
  if (document.is_object()) {
    begin_object();
    for (const auto& [name, item] : document.items()) {
      key(name);
      value(item);
    }
    end_object();
  } else if (document.is_array()) {
    begin_array();
    for (const auto& item : document) value(item);
    end_array();
  } else if (document.is_string()) {
    value(document.get_ref<const std::string&>());
  } else {
    before_value();
    serializer_.dump(document, false, false, 0);
  }
}

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  JsonTextWriter(out).value(value);
  return out;
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign, so "100%" and "%zz" pass through
    // unchanged. Decoding happens once: "%2541" becomes "%41". A plus sign stays a plus.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text has to be written before sealing, since F_SEAL_WRITE blocks later writes.
// MFD_ALLOW_SEALING is needed for adding seals at all. Any failure returns an empty Fd.
platform::Fd sealed_memory_file(std::string_view text) {
  platform::Fd file(::memfd_create("kojenwacht-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.valid()) return {};
  if (platform::write_all(file.get(), text) != 0) return {};
  // Sealed, the pages lent to sockets can never change under an answer.
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    return {};
  }
  return file;
}

}  // namespace faehre::web
