#include "sim/gateway_simulator.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/timestamps.h"
#include "core/gateway_requests.h"
#include "core/harbors.h"
#include "core/random_id.h"
#include "core/text.h"
#include "sim/loopback_server.h"

namespace faehre::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::ordered_json;
using Response = http::response<http::string_body>;

constexpr const char* COOKIE_NAME = "fe_typo_user";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// enter creates the session with no account and an empty token; login fills both in. The cookie
// stays the same for the life of the session.
struct SimSession {
  std::string cookie;
  int account = -1;  // index of the logged-in account
  std::string token;
};

struct Answer {
  int status = 200;
  std::string content_type = JSON_TYPE;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A normal answer, or a streamed hostile one written straight to the socket.
struct Reply {
  Response response;
  HostileMode streamed = HostileMode::none;
};

Answer json_answer(int status, const ordered_json& body) {
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // handler would throw inside a connection thread.
  return {status, JSON_TYPE, body.dump(-1, ' ', false, ordered_json::error_handler_t::replace), {}};
}

Answer error_answer(int status, const std::string& message) {
  return json_answer(status, {{"success", false}, {"message", message}});
}

// Session identifiers arrive as text or number; both name the same session.
std::string session_key(const ordered_json& id) {
  // The number 12 dumps as "12" and so equals the text "12"; dumping a text would add quotes and
  // break the match.
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// Walks through the pairs between semicolons. For "a=1; b=x=y" the name b gives "x=y", as only the
// first "=" separates. A missing cookie gives empty text.
std::string cookie_value(const RecordedRequest& request, const std::string& name) {
  const std::string header = request.header("Cookie").value_or("");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    const std::string pair = trim(std::string_view(header).substr(pos, end - pos));
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

std::string clock_text(int minutes) {
  // The remainder is made non-negative before formatting: -30 becomes 1410 and prints "23:30",
  // while 1470 becomes 30 and prints "00:30".
  minutes = ((minutes % 1440) + 1440) % 1440;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes / 60, minutes % 60);
  return buffer;
}

int local_minutes_now() { return local_minute_of_day(system_clock().now()); }

// Gives texts such as "A>B@2025-01-02#08:30". The date must already be resolved, because lookups
// use the ISO day of a request.
std::string status_key(const std::string& origin, const std::string& destination,
                       const std::string& date, const std::string& departure_time) {
  return origin + ">" + destination + "@" + date + "#" + departure_time;
}

// The endpoint a path ends with, so that a gateway base with a path prefix works too.
std::string endpoint_of(const std::string& path) {
  // Controls are looked up by the text returned here, so a canned answer, delay or hostile mode
  // for a known endpoint must be set under the bare endpoint, without a prefix.
  for (const char* endpoint : {ENTER_PATH, LOGIN_PATH, TIMETABLE_PATH, CLIENT_DATA_PATH}) {
    const std::string e = endpoint;
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) {
      return e;
    }
  }
  // An unknown path comes back whole, so a canned answer can still be set for it.
  return path;
}

bool same_name(std::string_view a, std::string_view b) {
  return casefold_ascii(a) == casefold_ascii(b);
}

}  // namespace

// HTTP header names ignore case. If a header occurs more than once, the first value is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::field(std::string_view name) const {
  for (const auto& part : parts) {
    if (part.name == name) return part.value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::field_names() const {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  return names;
}

struct GatewaySimulator::Impl {
  Scenario scenario;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> log;
  std::map<std::string, SimSession> sessions;
  std::map<std::string, std::string> statuses;  // status_key → status
  std::vector<StatusChange> pending;
  std::vector<TimetableFailure> failures;
  int timetable_requests = 0;
  std::size_t granted_logins = 0;
  long long next_numeric_session = 4711;
  // A counter instead of a flag: one release frees the requests held at that moment, while later
  // ones are held again.
  std::uint64_t release_generation = 0;
  bool stopping = false;

  // Last, so that its threads are joined before the state they use goes.
  LoopbackServer server{[this](tcp::socket& socket) { serve(socket); }};

  explicit Impl(Scenario s) : scenario(std::move(s)) {
    // Changes with after_requests 0 take effect here, before any request.
    pending = scenario.status_changes;
    apply_due_changes();
  }

  // Called with mu held.
  void apply_due_changes() {
    const auto today = local_today();
    // An applied change is removed, so it takes effect once and does not overwrite a status set
    // later by hand. A relative day is fixed at the moment of applying.
    std::erase_if(pending, [&](const StatusChange& c) {
      if (c.after_requests > timetable_requests) return false;
      statuses[status_key(c.origin, c.destination, resolve_day(c.date, today), c.departure_time)] =
          c.status;
      return true;
    });
  }

  void serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(4 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      http::request<http::string_body> request = parser.release();
      std::optional<Reply> reply = respond(request);
      if (!reply) break;
      if (reply->streamed != HostileMode::none) {
        write_streamed(socket, reply->streamed, [this] {
          std::lock_guard lock(mu);
          return !stopping;
        });
        break;
      }
      http::write(socket, reply->response, ec);
      if (ec || !reply->response.keep_alive()) break;
    }
  }

  // Logs the request, holds it if a delay is set, chooses the answer and then lets a hostile mode
  // change it. All of this runs under mu; only the final HTTP message is built without it.
  std::optional<Reply> respond(const http::request<http::string_body>& request) {
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.version = request.version();
    for (const auto& f : request) {
      record.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    record.body = request.body();
    bool readable = true;
    if (auto boundary = multipart_boundary(record.header("Content-Type").value_or(""))) {
      try {
        record.parts = parse_multipart(record.body, *boundary);
      } catch (const std::invalid_argument&) {
        // Only remembered here, so that an unreadable form is still logged and can still get a
        // canned answer.
        readable = false;
      }
    }
    const std::string endpoint = endpoint_of(record.target.substr(0, record.target.find('?')));

    std::unique_lock lock(mu);
    // Other connections may append to the log while this one is held, so the position is kept
    // instead of taking the last entry later.
    const std::size_t index = log.size();
    log.push_back(record);
    // Signalled before the hold, so a test can wait until a request has arrived and act while it
    // is still unanswered.
    changed.notify_all();

    if (auto hold = scenario.controls.delays.find(endpoint);
        hold != scenario.controls.delays.end()) {
      const auto generation = release_generation;
      // Waiting releases mu, so other requests and the control methods go on. The hold ends after
      // its time, on release_held or on stop.
      changed.wait_for(lock, hold->second,
                       [&] { return stopping || release_generation != generation; });
    }
    if (stopping) return std::nullopt;

    Answer answer;
    // Looked up after the hold, so a canned answer set meanwhile counts. It wins over the
    // handlers, so a canned login leaves the session unchanged.
    if (auto canned = scenario.controls.answers.find(endpoint);
        canned != scenario.controls.answers.end()) {
      answer = {canned->second.status, canned->second.content_type, canned->second.body, {}};
    } else if (record.method != "POST") {
      answer = error_answer(405, "Nur POST ist erlaubt.");
    } else if (!readable) {
      answer = error_answer(400, "Das Formular ist nicht lesbar.");
    } else if (endpoint == ENTER_PATH) {
      answer = enter(record);
    } else if (endpoint == LOGIN_PATH) {
      answer = login(record);
    } else if (endpoint == TIMETABLE_PATH) {
      answer = timetable(record);
    } else if (endpoint == CLIENT_DATA_PATH) {
      answer = client_data(record);
    } else {
      answer = error_answer(404, "Unbekannter Pfad.");
    }
    HostileMode streamed = HostileMode::none;
    // The handler has already run, so its effects, such as a new session or login, remain even if
    // the client receives something else.
    if (auto hostile = scenario.controls.hostile.find(endpoint);
        hostile != scenario.controls.hostile.end()) {
      switch (hostile->second) {
        case HostileMode::deep:
          answer = {200, JSON_TYPE, deep_json(), {}};
          break;
        case HostileMode::redirect:
          // Unlike the other modes, a redirect keeps the body and headers of the normal answer and
          // changes just the status and the target.
          answer.status = 302;
          answer.headers.emplace_back("Location", REDIRECT_TARGET);
          break;
        case HostileMode::huge:
        case HostileMode::endless:
          // serve writes the streamed bytes later, so the log records status 200 with an empty
          // body.
          streamed = hostile->second;
          answer = {200, JSON_TYPE, "", {}};
          break;
        case HostileMode::none:
          break;
      }
    }
    if (index < log.size()) {  // the log may have been cleared meanwhile
      log[index].response_status = answer.status;
      log[index].response_body = answer.body;
    }
    // The answer is now a local copy, so the rest needs no shared state and other connections need
    // not wait for it.
    lock.unlock();

    Response response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::server, "gateway-simulator");
    response.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response.insert(name, value);
    response.body() = std::move(answer.body);
    response.keep_alive(request.keep_alive());
    // Derives Content-Length from the body, so it must come after the body is set.
    response.prepare_payload();
    return Reply{std::move(response), streamed};
  }

  // The JSON of a form field, or nothing.
  static std::optional<ordered_json> form_json(const RecordedRequest& request, const char* field) {
    const auto value = request.field(field);
    if (!value) return std::nullopt;
    // With exceptions turned off, broken JSON gives a discarded value. Arrays and plain values are
    // refused too, because callers look up members by name.
    ordered_json data = ordered_json::parse(*value, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
  }

  // Needs both the session id from the form and the cookie granted with it. The pointer leads into
  // the sessions map, so it may be used only while mu is held.
  SimSession* known_session(const RecordedRequest& request, const ordered_json& data) {
    if (!data.contains("sessionId")) return nullptr;
    const auto it = sessions.find(session_key(data["sessionId"]));
    if (it == sessions.end() || cookie_value(request, COOKIE_NAME) != it->second.cookie) {
      return nullptr;
    }
    return &it->second;
  }

  // The session of a logged-in client whose number and token match.
  SimSession* authorised(const RecordedRequest& request, const ordered_json& data) {
    SimSession* session = known_session(request, data);
    if (session == nullptr || session->account < 0) return nullptr;
    const auto& account = scenario.accounts[static_cast<std::size_t>(session->account)];
    const auto number = data.find("client_number");
    const auto password = data.find("client_password");
    if (number == data.end() || password == data.end() || !password->is_string()) return nullptr;
    // client_password carries the token from login, not the password of the account. The client
    // number may be text or a number: 12 matches "12".
    if (session_key(*number) != account.client_number || *password != session->token) {
      return nullptr;
    }
    return session;
  }

  Answer enter(const RecordedRequest& request) {
    // The proposed id only has to be present and not empty. The client must go on with the id in
    // the answer, which is generated here.
    const auto proposed = request.field(ENTER_FIELD);
    if (!proposed || proposed->empty()) return error_answer(400, "sessionId fehlt.");
    // A refusal is still status 200, so a client has to read enter_allowed.
    if (scenario.controls.refuse_sessions) return json_answer(200, {{"enter_allowed", false}});
    ordered_json granted;
    if (scenario.controls.numeric_session_ids) {
      granted = next_numeric_session++;
    } else {
      granted = random_uuid4();
    }
    const std::string cookie = random_hex(16);
    // The entry is stored under the text form of the id, so a client may send a numeric id back as
    // a number or as text.
    sessions[session_key(granted)] = {cookie, -1, {}};
    Answer answer = json_answer(200, {{"enter_allowed", true}, {"session_id", granted}});
    answer.headers.emplace_back("Set-Cookie",
                                std::string(COOKIE_NAME) + "=" + cookie + "; path=/; HttpOnly");
    return answer;
  }

  Answer login(const RecordedRequest& request) {
    const auto data = form_json(request, CLIENT_FIELD);
    if (!data) return error_answer(400, "Das Anmeldeformular ist nicht lesbar.");
    SimSession* session = known_session(request, *data);
    if (session == nullptr) return error_answer(403, "Die Sitzung ist unbekannt oder abgelaufen.");
    int found = -1;
    for (std::size_t i = 0; i < scenario.accounts.size(); ++i) {
      const auto& a = scenario.accounts[i];
      if (data->value("name", "") == a.name && data->value("password", "") == a.password) {
        found = static_cast<int>(i);
      }
    }
    if (found < 0 || scenario.controls.refuse_logins) {
      ordered_json fields = ordered_json::object();
      for (const auto& name : scenario.controls.refused_fields) {
        fields[name] = "Bitte prüfen Sie Ihre Eingabe.";
      }
      return json_answer(200, {{"success", false},
                               {"message", "Benutzername oder Kennwort ist falsch."},
                               {"formData", fields}});
    }
    session->account = found;
    session->token = random_hex(20);
    ++granted_logins;
    return json_answer(
        200, {{"client_number", scenario.accounts[static_cast<std::size_t>(found)].client_number},
              {"token", session->token}});
  }

  // A status set or changed during the run comes first, then DEP for a sailing of today that has
  // left, then the planned status.
  std::string status_for(const std::string& origin, const std::string& destination,
                         const std::string& date, const std::string& departure_time,
                         const std::string& planned) const {
    if (auto it = statuses.find(status_key(origin, destination, date, departure_time));
        it != statuses.end()) {
      return it->second;
    }
    if (scenario.controls.mark_departed &&
        date == iso_day(std::chrono::year_month_day(local_today()))) {
      const auto minutes = clock_minutes(departure_time);
      // The comparison is strict, so a sailing at 08:30 turns to DEP at 08:31. A time that cannot
      // be read keeps the planned status.
      if (minutes && *minutes < local_minutes_now()) return "DEP";
    }
    return planned;
  }

  ordered_json sailings_of(const std::string& origin, const std::string& destination,
                           const std::string& date) const {
    ordered_json out = ordered_json::array();
    const std::string key = origin + ">" + destination + "@" + date;
    // A fixed timetable replaces the daily pattern completely, so an empty list stands for a day
    // without sailings.
    if (auto fixed = scenario.timetables.find(key); fixed != scenario.timetables.end()) {
      // Works on a copy, so a changed status never gets into the scenario. Items without a
      // departure time or status pass through as written.
      for (ordered_json item : fixed->second) {
        if (item.is_object() && item.contains("departure_time") && item.contains("status")) {
          item["status"] = status_for(origin, destination, date, item.value("departure_time", ""),
                                      item.value("status", ""));
        }
        out.push_back(std::move(item));
      }
      return out;
    }
    const auto day = parse_iso_day(date);
    // An unreadable date gives an empty list and not an error.
    if (!day) return out;
    // iso_encoding counts Monday as 1 and Sunday as 7, the same numbering as the weekdays of a
    // sailing.
    const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(*day)).iso_encoding();
    for (const auto& route : scenario.routes) {
      // Names must match exactly. Several routes with the same direction all add their sailings,
      // in scenario order and not sorted by time.
      if (route.origin != origin || route.destination != destination) continue;
      for (const auto& s : route.sailings) {
        if (!s.weekdays.empty() && std::find(s.weekdays.begin(), s.weekdays.end(),
                                             static_cast<int>(weekday)) == s.weekdays.end()) {
          continue;
        }
        const std::string status =
            status_for(origin, destination, date, s.departure_time, s.status);
        // The sailing's own message belongs to its planned status. Once the status differs, for
        // example DEP instead of OK, the usual text of the new status is sent.
        const std::string message = status == s.status && !s.status_message.empty()
                                        ? s.status_message
                                        : default_status_message(status);
        // The arrival wraps at midnight: 23:30 plus 60 minutes is 1470, which clock_text shows as
        // "00:30".
        out.push_back({{"departure_time", s.departure_time},
                       {"arrival_time",
                        clock_text(clock_minutes(s.departure_time).value_or(0) + s.duration_min)},
                       {"duration_min", s.duration_min},
                       {"vessel", s.vessel},
                       {"vessel_name", s.vessel_name},
                       {"voyage_number", s.voyage_number},
                       {"status", status},
                       {"status_message", message}});
      }
    }
    return out;
  }

  Answer timetable(const RecordedRequest& request) {
    const auto data = form_json(request, TIMETABLE_FIELD);
    if (!data) return error_answer(400, "Das Fahrplanformular ist nicht lesbar.");
    if (authorised(request, *data) == nullptr) return error_answer(403, "Nicht angemeldet.");
    // Applied before counting, so a change with after_requests 2 is still absent from the second
    // answer and appears in the third.
    apply_due_changes();
    ++timetable_requests;
    // Trips are an object with numbers as keys, and just the one under "0" is answered.
    const ordered_json trips = data->value("trips", ordered_json::object());
    if (!trips.is_object() || !trips.contains("0") || !trips["0"].is_object()) {
      return error_answer(400, "Keine Fahrt angegeben.");
    }
    const ordered_json& trip = trips["0"];
    // Checked after counting, so a request that fails on purpose still brings later status changes
    // closer.
    if (auto status = planned_failure(trip))
      return error_answer(*status, "Fahrplan nicht verfügbar.");
    return json_answer(
        200, {{"out", sailings_of(trip.value("departure_harbor", ""),
                                  trip.value("arrival_harbor", ""), trip.value("date", ""))}});
  }

  // Called with mu held; uses up one answer of the first matching failure.
  std::optional<int> planned_failure(const ordered_json& trip) {
    const auto today = local_today();
    const auto text = [&](const char* key) {
      // A missing or non-text member reads as empty, so it cannot match a failure that names a
      // value.
      const auto it = trip.find(key);
      return it != trip.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (auto& f : failures) {
      // Used-up failures stay in the list and are skipped, which lets a later matching one take
      // over.
      if (f.times == 0) continue;
      if (!f.origin.empty() && f.origin != text("departure_harbor")) continue;
      if (!f.destination.empty() && f.destination != text("arrival_harbor")) continue;
      if (!f.date.empty() && resolve_day(f.date, today) != text("date")) continue;
      // Counts down from a positive number only: 2 fails two requests, while -1 never changes and
      // fails every match.
      if (f.times > 0) --f.times;
      return f.status;
    }
    return std::nullopt;
  }

  // Reads the log, so mu must be held. The endpoint must be given in the form endpoint_of returns.
  std::size_t count_to(const std::string& endpoint) const {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& r) {
      return endpoint_of(r.target.substr(0, r.target.find('?'))) == endpoint;
    }));
  }

  Answer client_data(const RecordedRequest& request) {
    const auto data = form_json(request, CLIENT_FIELD);
    if (!data) return error_answer(400, "Das Kundenformular ist nicht lesbar.");
    SimSession* session = authorised(request, *data);
    if (session == nullptr) return error_answer(403, "Nicht angemeldet.");
    const auto& account = scenario.accounts[static_cast<std::size_t>(session->account)];
    ordered_json answer = ordered_json::object();
    const ordered_json sections = data->value("sections", ordered_json::object());
    // Bookings are included only on request; otherwise the answer is an empty object.
    if (sections.is_object() && sections.value("booking_list", false)) {
      // Resolved for each answer on a copy, so "@today" moves on when the simulator runs past
      // midnight.
      answer["booking_list"] = resolve_days(account.bookings, local_today());
    }
    return json_answer(200, answer);
  }
};

GatewaySimulator::GatewaySimulator(Scenario scenario)
    : impl_(std::make_unique<Impl>(std::move(scenario))) {}

GatewaySimulator::~GatewaySimulator() { stop(); }

unsigned short GatewaySimulator::start(unsigned short port) { return impl_->server.start(port); }

void GatewaySimulator::stop() {
  auto& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    d.stopping = true;
  }
  d.changed.notify_all();
  d.server.stop();
}

unsigned short GatewaySimulator::port() const { return impl_->server.port(); }

std::string GatewaySimulator::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->server.port());
}

void GatewaySimulator::refuse_sessions(bool refuse) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario.controls.refuse_sessions = refuse;
}

// The field list is replaced even when refuse is false, and then waits for the next refusal.
void GatewaySimulator::refuse_logins(bool refuse, std::vector<std::string> fields) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario.controls.refuse_logins = refuse;
  impl_->scenario.controls.refused_fields = std::move(fields);
}

void GatewaySimulator::numeric_session_ids(bool numeric) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario.controls.numeric_session_ids = numeric;
}

// Stays in force until clear_answer is called or another answer is set for the same path.
void GatewaySimulator::answer_with(const std::string& path, CannedAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario.controls.answers[path] = std::move(answer);
}

void GatewaySimulator::answer_html(const std::string& path) {
  // answer_with takes the lock itself; locking here as well would block, as std::mutex is not
  // recursive.
  answer_with(path, {200, "text/html; charset=utf-8",
                     "<!DOCTYPE html><html><head><title>meineFähre</title></head>"
                     "<body><p>Wartungsarbeiten</p></body></html>"});
}

void GatewaySimulator::fail_with_status(const std::string& path, int status) {
  answer_with(path, {status, JSON_TYPE,
                     ordered_json{{"success", false}, {"message", "Interner Fehler"}}.dump()});
}

void GatewaySimulator::answer_hostile(const std::string& path, HostileMode mode) {
  std::lock_guard lock(impl_->mu);
  if (mode == HostileMode::none) {
    impl_->scenario.controls.hostile.erase(path);
  } else {
    impl_->scenario.controls.hostile[path] = mode;
  }
}

// Removes just the canned answer; a delay or hostile mode for the path remains.
void GatewaySimulator::clear_answer(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario.controls.answers.erase(path);
}

// Zero or less removes the delay for later requests. One already held keeps its old time and needs
// release_held to go on sooner.
void GatewaySimulator::delay(const std::string& path, std::chrono::milliseconds hold) {
  std::lock_guard lock(impl_->mu);
  if (hold.count() > 0) {
    impl_->scenario.controls.delays[path] = hold;
  } else {
    impl_->scenario.controls.delays.erase(path);
  }
}

void GatewaySimulator::release_held() {
  {
    std::lock_guard lock(impl_->mu);
    // Raised under mu, so a request about to wait either sees the new value or receives the
    // signal.
    ++impl_->release_generation;
  }
  impl_->changed.notify_all();
}

void GatewaySimulator::set_sailing_status(const std::string& origin, const std::string& destination,
                                          const std::string& date,
                                          const std::string& departure_time,
                                          const std::string& status) {
  std::lock_guard lock(impl_->mu);
  // The day is resolved now, so "@today" stays tied to the day of this call. A pending change for
  // the same sailing can still replace the status later.
  impl_->statuses[status_key(origin, destination, resolve_day(date, local_today()),
                             departure_time)] = status;
}

void GatewaySimulator::change_status_after(StatusChange change) {
  std::lock_guard lock(impl_->mu);
  impl_->pending.push_back(std::move(change));
  // after_requests counts from the start of the simulator, not from this call, so a change whose
  // count has already been reached takes effect at once.
  impl_->apply_due_changes();
}

void GatewaySimulator::fail_timetable(TimetableFailure failure) {
  std::lock_guard lock(impl_->mu);
  // Failures are tried in the order they were added, so an earlier general one hides a later
  // specific one until it is used up.
  impl_->failures.push_back(std::move(failure));
}

void GatewaySimulator::expire_sessions() {
  std::lock_guard lock(impl_->mu);
  impl_->sessions.clear();
}

std::size_t GatewaySimulator::granted_logins() const {
  std::lock_guard lock(impl_->mu);
  return impl_->granted_logins;
}

std::vector<RecordedRequest> GatewaySimulator::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy. An entry exists as soon as its request arrives, so the response of a held
  // request is not filled in yet.
  return impl_->log;
}

std::size_t GatewaySimulator::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

void GatewaySimulator::clear_requests() {
  std::lock_guard lock(impl_->mu);
  // Empties only the log; sessions and the count that drives status changes go on.
  impl_->log.clear();
}

bool GatewaySimulator::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Counts logged requests since the last clear, whether answered or not. Returns false if the
  // time runs out first.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

std::size_t GatewaySimulator::request_count_to(const std::string& endpoint) const {
  std::lock_guard lock(impl_->mu);
  return impl_->count_to(endpoint);
}

bool GatewaySimulator::wait_for_requests_to(const std::string& endpoint, std::size_t n,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // count_to does not lock, which it must not, because the condition runs while this wait holds
  // mu.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->count_to(endpoint) >= n; });
}

}  // namespace faehre::sim
