#include "core/gateway_client.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors.h"
#include "core/credentials.h"
#include "core/json_text.h"
#include "core/random_id.h"
#include "core/random_pause.h"
#include "core/service_policy.h"
#include "core/text.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

const char* const TIMETABLE_FORMAT = "Die Fahrplanantwort hat ein unbekanntes Format.";
const char* const BOOKINGS_FORMAT = "Die Buchungsantwort hat ein unbekanntes Format.";
const char* const NO_SESSION = "Das Gateway hat keine Sitzung freigegeben.";
const char* const LOGIN_FAILED = "Die Anmeldung bei meineFähre ist fehlgeschlagen.";
const char* const DIRECTION_REFUSED = "Die Verbindung ist nicht freigegeben.";
const char* const BAD_DAY = "Das Reisedatum ist kein gültiges Datum.";

// The four role messages from here on are thrown as RoleViolation before any login or request, so
// a wrong role causes no network traffic.
const char* const SCHEDULE_ONLY =
    "Das Buchungskonto darf niemals für Fahrplanabfragen verwendet werden.";
const char* const BOOKED_NEEDS_PERSONAL =
    "Der gebuchte Fahrplan muss mit dem persönlichen Konto gelesen werden.";
const char* const BOOKED_NEEDS_VERIFIED =
    "Das persönliche Konto darf nur den Fahrplan einer exakt gespeicherten Buchung lesen.";
const char* const BOOKINGS_NEED_PERSONAL =
    "Online-Buchungen dürfen nur mit dem Buchungskonto gelesen werden.";

// Identifiers the gateway may send as text or as a whole number; anything
// else (and the empty text) counts as not given.
std::optional<std::string> identifier_text(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  // The integer is turned into its decimal digits, so 4711 reads as "4711". A value such as 4711.0
  // is a float to the JSON library and counts as not given.
  if (it->is_number_integer()) return it->dump();
  return std::nullopt;
}

// A text member of a timetable item: missing or null reads as empty; any
// other type is a changed answer format and must not slip into the store as
// a guessed text.
std::string item_text(const ordered_json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || it->is_null()) return "";
  if (!it->is_string()) throw Error(TIMETABLE_FORMAT);
  return it->get<std::string>();
}

// Whole minutes; a fraction is cut off. Negative values, texts that are no
// whole number and other types fail the answer.
int item_duration(const ordered_json& item) {
  const auto it = item.find("duration_min");
  if (it == item.end() || it->is_null()) return 0;
  if (it->is_number_unsigned() || it->is_number_integer()) {
    // is_number_integer() is true for signed and unsigned storage alike. The sign is tested before
    // the value is read as unsigned, because -5 would turn into a number close to 2^64.
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) {
      throw Error(TIMETABLE_FORMAT);
    }
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      throw Error(TIMETABLE_FORMAT);
    }
    return static_cast<int>(value);
  }
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    // The test is written as a negation so that NaN, for which every comparison is false, fails as
    // well. It must come before the cast, since converting a double outside the range of int is
    // undefined. 95.7 has become 95 by now.
    if (!(value >= 0.0) || value > static_cast<double>(std::numeric_limits<int>::max())) {
      throw Error(TIMETABLE_FORMAT);
    }
    return static_cast<int>(value);
  }
  if (it->is_string()) {
    const std::string text = trim(it->get_ref<const std::string&>());
    if (text.empty()) return 0;
    long long value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') throw Error(TIMETABLE_FORMAT);
      value = value * 10 + (c - '0');
      // Checking after each digit keeps the sum far below the limit of long long, however long the
      // text is. "95" runs through 9 and 95; "1:35" and "+95" fail at the first character that is
      // no digit.
      if (value > std::numeric_limits<int>::max()) throw Error(TIMETABLE_FORMAT);
    }
    return static_cast<int>(value);
  }
  throw Error(TIMETABLE_FORMAT);
}

// Returns the day as ISO text after a calendar check: 2025-02-30 has the right pattern but is no
// day, so it throws InvalidInput.
std::string checked_day(std::string_view travel_date) {
  const auto day = parse_iso_day(travel_date);
  if (!day) throw InvalidInput(BAD_DAY);
  return iso_day(*day);
}

void default_wait(std::chrono::duration<double> pause) { std::this_thread::sleep_for(pause); }

}  // namespace

// Every role other than SCHEDULE gets the second text, so a new enumerator needs its own case here
// and in parse_account_role.
std::string_view account_role_text(AccountRole role) {
  return role == AccountRole::SCHEDULE ? "schedule" : "booking_readonly";
}

AccountRole parse_account_role(std::string_view text) {
  if (text == "schedule") return AccountRole::SCHEDULE;
  if (text == "booking_readonly") return AccountRole::BOOKING_READONLY;
  throw InvalidInput("Unbekannte Kontorolle.");
}

// The day and direction are copied from the request, not read from the item. A single malformed
// member throws, so no half-filled row is returned.
GatewayTimetableRow timetable_row_from_item(const ordered_json& item, std::string_view travel_date,
                                            std::string_view origin, std::string_view destination) {
  if (!item.is_object()) throw Error(TIMETABLE_FORMAT);
  GatewayTimetableRow row;
  row.date = std::string(travel_date);
  row.origin = std::string(origin);
  row.destination = std::string(destination);
  row.departure_time = trim(item_text(item, "departure_time"));
  row.arrival_time = trim(item_text(item, "arrival_time"));
  row.duration_min = item_duration(item);
  row.vessel_code = trim(item_text(item, "vessel"));
  row.vessel_name = trim(item_text(item, "vessel_name"));
  if (row.vessel_name.empty()) row.vessel_name = "Fähre";
  row.voyage_number = trim(item_text(item, "voyage_number"));
  // The code is kept untrimmed, unlike the other texts, and status_label compares exactly. "OK"
  // finds its label, while "OK " with a trailing blank falls through to the message or the code
  // itself.
  row.status_code = item_text(item, "status");
  const std::string message = trim(item_text(item, "status_message"));
  // A known code outranks the message of the gateway: DEP30 shows "ausgebucht" whatever the
  // message says. An unknown code X1 shows the message if there is one, else "X1".
  if (auto label = status_label(row.status_code)) {
    row.status = *label;
  } else if (!message.empty()) {
    row.status = message;
  } else if (!row.status_code.empty()) {
    row.status = row.status_code;
  } else {
    row.status = "Ohne Angabe";
  }
  return row;
}

GatewayClient::GatewayClient(AccountRole role, std::string credential_target,
                             GatewayClientOptions options)
    : role_(role),
      credential_target_(std::move(credential_target)),
      device_uid_(random_uuid4()),
      options_(std::move(options)) {
  if (!options_.wait) options_.wait = default_wait;
  if (!options_.random_pause) options_.random_pause = uniform_pause_draw();
  if (!options_.check_policy) options_.check_policy = [] { assert_remote_online_allowed(); };
}

GatewayClient::~GatewayClient() = default;

// Requires session_ to be set. The count runs on across logins, so the first request of a second
// login is paced too.
HttpResponse GatewayClient::_send(std::string_view endpoint, const FieldList& fields) {
  if (!policy_checked_) {
    options_.check_policy();
    // Set only after the check has returned: if it throws, nothing is sent and the next request
    // runs the check again.
    policy_checked_ = true;
  }
  if (request_count_ > 0) {
    const auto [low, high] = FAST_CLICK_DELAY_SECONDS;
    options_.wait(std::chrono::duration<double>(options_.random_pause(low, high)));
  }
  // A request that failed on the way may still have reached the gateway, so
  // it counts for the pacing as well.
  try {
    HttpResponse response = post_multipart(*session_, endpoint, fields, options_.timeout);
    ++request_count_;
    return response;
  } catch (...) {
    ++request_count_;
    throw;
  }
}

void GatewayClient::login() {
  auth_.reset();
  platform::CredentialStore& store = options_.credential_store != nullptr
                                         ? *options_.credential_store
                                         : platform::default_credential_store();
  auto credential = read_generic_credential(credential_target_, store);
  ordered_json request = ordered_json::object();

  session_ = std::make_unique<HttpSession>();
  session_->set_stop(options_.stop);
  const HttpResponse entry = _send(ENTER_PATH, {{ENTER_FIELD, random_uuid4()}});
  raise_for_status(entry);
  const ordered_json granted = parse_json_body(entry);
  if (!granted.is_object()) throw Error(NO_SESSION);
  const auto allowed = granted.find("enter_allowed");
  if (allowed == granted.end() || !allowed->is_boolean() || !allowed->get<bool>()) {
    throw Error(NO_SESSION);
  }
  if (!granted.contains("session_id")) {
    throw JsonError("Die Antwort der Sitzungsfreigabe enthält keinen Schlüssel \"session_id\".");
  }
  const auto session_id = identifier_text(granted, "session_id");
  if (!session_id) throw Error(NO_SESSION);

  request["sessionId"] = *session_id;
  request["name"] = credential.first;
  request["password"] = "";
  request["device_UDID"] = device_uid_;
  request["hash_valid_seconds"] = LOGIN_HASH_VALID_SECONDS;
  HttpResponse answer;
  {
    SecretFields form;
    add_login_field(form, std::move(request), credential.second);
    credential.second.clear();
    answer = _send(LOGIN_PATH, form.fields);
  }

  raise_for_status(answer);
  const ordered_json data = parse_json_body(answer);
  if (!data.is_object()) throw LoginRefused(LOGIN_FAILED);
  auto client_number = identifier_text(data, "client_number");
  auto token = identifier_text(data, "token");
  if (!client_number || !token) throw LoginRefused(LOGIN_FAILED);
  auth_ = GatewayAuth{*session_id, std::move(*client_number), std::move(*token)};
}

// A held login is reused whatever its age. Only a direct call of login() replaces it.
void GatewayClient::_ensure_login() {
  if (!auth_) login();
}

std::vector<GatewayTimetableRow> GatewayClient::fetch_timetable(std::string_view origin,
                                                                std::string_view destination,
                                                                std::string_view travel_date) {
  if (role_ != AccountRole::SCHEDULE) throw RoleViolation(SCHEDULE_ONLY);
  return _timetable(origin, destination, travel_date);
}

std::vector<GatewayTimetableRow> GatewayClient::fetch_timetable(std::string_view origin,
                                                                std::string_view destination,
                                                                const Day& travel_date) {
  return fetch_timetable(origin, destination, iso_day(travel_date));
}

// The role is tested before booking_verified, so a client with the wrong role gets the role
// message even if the flag is also false. The flag is the caller's statement; no booking is looked
// up here.
std::vector<GatewayTimetableRow> GatewayClient::fetch_timetable_for_booked_journey(
    std::string_view origin, std::string_view destination, std::string_view travel_date,
    bool booking_verified) {
  if (role_ != AccountRole::BOOKING_READONLY) throw RoleViolation(BOOKED_NEEDS_PERSONAL);
  if (!booking_verified) throw RoleViolation(BOOKED_NEEDS_VERIFIED);
  return _timetable(origin, destination, travel_date);
}

std::vector<GatewayTimetableRow> GatewayClient::fetch_timetable_for_booked_journey(
    std::string_view origin, std::string_view destination, const Day& travel_date,
    bool booking_verified) {
  return fetch_timetable_for_booked_journey(origin, destination, iso_day(travel_date),
                                            booking_verified);
}

std::vector<GatewayTimetableRow> GatewayClient::_timetable(std::string_view origin,
                                                           std::string_view destination,
                                                           std::string_view travel_date) {
  // Direction and day are checked before _ensure_login, so bad input costs neither a login nor a
  // request.
  if (!is_served_direction(origin, destination)) throw Error(DIRECTION_REFUSED);
  const std::string day = checked_day(travel_date);
  _ensure_login();

  ordered_json trip = ordered_json::object();
  trip["departure_harbor"] = std::string(origin);
  trip["arrival_harbor"] = std::string(destination);
  trip["date"] = day;
  trip["date_open"] = false;
  ordered_json ticket = ordered_json::object();
  ticket["ticket_type"] = "ERW";
  ticket["is_vehicle"] = false;
  ticket["ticket_quantity"] = 1;
  ticket["ticket_quantity2"] = nullptr;
  ticket["line_id"] = "0";
  ordered_json form = ordered_json::object();
  form["booking_number"] = "";
  form["sessionId"] = auth_->session_id;
  form["client_number"] = auth_->client_number;
  form["client_password"] = auth_->token;
  // Trips and tickets are objects with the key "0", not arrays: the form carries {"0": {...}} for
  // the single trip and the single ticket.
  form["trips"] = ordered_json::object({{"0", std::move(trip)}});
  form["tickets"] = ordered_json::object({{"0", std::move(ticket)}});

  const HttpResponse response = _send(TIMETABLE_PATH, {{TIMETABLE_FIELD, compact_json(form)}});
  raise_for_status(response);
  const ordered_json data = parse_json_body(response);
  if (!data.is_object()) throw Error(TIMETABLE_FORMAT);
  // An empty "out" array is a valid answer and gives an empty vector; a missing "out" or one of
  // another type fails.
  const auto out = data.find("out");
  if (out == data.end() || !out->is_array()) throw Error(TIMETABLE_FORMAT);

  std::vector<GatewayTimetableRow> rows;
  rows.reserve(out->size());
  for (const auto& item : *out) {
    // One bad item throws and discards the rows read so far, so a caller gets the whole day or
    // none of it.
    rows.push_back(timetable_row_from_item(item, day, origin, destination));
  }
  return rows;
}

ordered_json GatewayClient::fetch_bookings_readonly() {
  if (role_ != AccountRole::BOOKING_READONLY) throw RoleViolation(BOOKINGS_NEED_PERSONAL);
  _ensure_login();

  ordered_json sections = ordered_json::object();
  sections["vehicle_list"] = false;
  sections["address"] = false;
  sections["booking_list"] = true;
  sections["employee_discount_list"] = false;
  sections["multicard_list"] = false;
  ordered_json form = ordered_json::object();
  form["sessionId"] = auth_->session_id;
  form["client_number"] = auth_->client_number;
  form["client_password"] = auth_->token;
  form["sections"] = std::move(sections);

  const HttpResponse response = _send(CLIENT_DATA_PATH, {{CLIENT_FIELD, compact_json(form)}});
  raise_for_status(response);
  ordered_json data = parse_json_body(response);
  // Only the outer object is checked here; the caller has to test the members it reads.
  if (!data.is_object()) throw Error(BOOKINGS_FORMAT);
  return data;
}

}  // namespace faehre
