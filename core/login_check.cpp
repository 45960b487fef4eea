/*
 * Runs two requests over one HttpSession: the first proposes a random session identifier, the
 * second logs in under the identifier the gateway answered with. The login answer is then reduced
 * to flags and field names, so neither the client number nor the token itself reaches the result.
 * Failures before the login throw, while a refused login is an ordinary result.
 */
#include "core/login_check.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "core/credentials.h"
#include "core/json_input.h"
#include "core/json_text.h"
#include "core/random_id.h"
#include "core/text.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// A missing token is tolerated but one of the wrong type is not, so the two cases stay apart.
enum class Field { absent, given, wrong_type };

// An identifier as the gateway sends it: a non-empty text or a whole number.
// Null and "" count as absent; any other type is no login answer we accept.
Field identifier_field(const ordered_json& object, const char* key) {
  if (!object.is_object()) return Field::absent;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Field::absent;
  if (it->is_string()) {
    return it->get_ref<const std::string&>().empty() ? Field::absent : Field::given;
  }
  // The number 0 counts as given, while 12.5 falls through to wrong_type.
  if (it->is_number_integer()) return Field::given;
  return Field::wrong_type;
}

}  // namespace

ordered_json verify_login(const std::string& target, platform::CredentialStore& store,
                          std::chrono::milliseconds timeout) {
  auto credential = read_generic_credential(target, store);
  const std::string& username = credential.first;
  ordered_json login = ordered_json::object();

  const std::string proposed_session = random_uuid4();
  const std::string device = random_uuid4();
  HttpSession session;

  const HttpResponse entry =
      post_multipart(session, ENTER_PATH, {{ENTER_FIELD, proposed_session}}, timeout);
  raise_for_status(entry);
  const ordered_json granted = parse_json_body(entry);
  const auto allowed = granted.is_object() ? granted.find("enter_allowed") : granted.end();
  // Only the boolean true opens the session; the text "true" or the number 1 is refused like a
  // missing key.
  if (!granted.is_object() || allowed == granted.end() || !allowed->is_boolean() ||
      !allowed->get<bool>()) {
    throw Error("Das Gateway hat keine Sitzung freigegeben.");
  }
  const auto session_id = granted.find("session_id");
  if (session_id == granted.end()) {
    throw JsonError("Die Antwort der Sitzungsfreigabe enthält keinen Schlüssel \"session_id\".");
  }
  if (!session_id->is_string() && !session_id->is_number_integer()) {
    throw JsonError("Die Antwort der Sitzungsfreigabe enthält keine gültige Sitzungskennung.");
  }

  // Passed on in the type it came in, so a number stays a number.
  login["sessionId"] = *session_id;
  login["name"] = username;
  // Holds the key's place, since ordered_json keeps insertion order. The password itself goes to
  // add_login_field separately.
  login["password"] = "";
  login["device_UDID"] = device;
  login["hash_valid_seconds"] = LOGIN_CHECK_HASH_VALID_SECONDS;
  HttpResponse answer;
  {
    // The block ends the life of the filled form before the answer is evaluated.
    SecretFields form;
    add_login_field(form, std::move(login), credential.second);
    credential.second.clear();
    answer = post_multipart(session, LOGIN_PATH, form.fields, timeout);
  }

  ordered_json result = ordered_json::object();
  result["http_status"] = answer.status;
  result["username"] = username;
  // Preset for the early return below.
  result["login_ok"] = false;

  const ordered_json data =
      read_json_or_discarded(answer.body, answer.peer.answer, answer.peer.max_answer_bytes);
  // A redirect's body is not the login answer, whatever it holds.
  const bool redirected = answer.status >= 300 && answer.status < 400;
  if (data.is_discarded() || redirected) {
    result["response_type"] = answer.content_type();
    return result;
  }
  const Field client_number = identifier_field(data, "client_number");
  const Field token = identifier_field(data, "token");
  // A client number without a token is a login with token_present false; a token sent as a list
  // makes login_ok false.
  const bool login_ok = client_number == Field::given && token != Field::wrong_type;
  result["login_ok"] = login_ok;
  result["client_number_present"] = login_ok;
  result["token_present"] = token == Field::given;
  if (!login_ok && data.is_object()) {
    const auto form = data.find("formData");
    if (form != data.end() && form->is_object()) {
      std::vector<std::string> keys;
      // Only the names of the fields are reported, not their values, and sorting makes the list
      // independent of the gateway's order.
      for (const auto& item : form->items()) keys.push_back(item.key());
      std::sort(keys.begin(), keys.end());
      result["error_fields"] = keys;
    }
  }
  return result;
}

}  // namespace faehre
