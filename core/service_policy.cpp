/*
 * Fetches a signed status document, checks it, stores the outcome in schema_meta and derives from
 * the stored values whether online requests and the program itself may run.
 * assert_remote_online_allowed drives the chain: the refresh decides whether a fetch is due,
 * query_status_service fetches and writes, cached_remote_service_policy reads back,
 * policy_from_stored turns the texts into flags and enforce_policy throws. The database rows carry
 * the state between calls, so a failed fetch leaves the last stored pause or shutdown in force.
 * Deadlines are judged against the given now on each read, which lets a pause end without contact
 * to the service.
 */
#include "core/service_policy.h"

#include "base/errors.h"
#include "core/database.h"
#include "core/http_client.h"
#include "core/json_input.h"
#include "core/paths.h"
#include "core/text.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/canonical_json.h"
#include "core/harbors.h"
#include "core/installation_id.h"
#include "core/signature.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// A signed status document is a few hundred bytes.
constexpr std::size_t STATUS_ANSWER_MAX_BYTES = 64 * 1024;

HttpPeer status_peer() {
  return {"Der zentrale Statusdienst", "Die Antwort des zentralen Statusdienstes",
          STATUS_ANSWER_MAX_BYTES};
}

// Text of a key: missing or null gives the empty text, other non-texts fail.
std::string text_field(const ordered_json& document, const char* key) {
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return "";
  if (!it->is_string()) {
    throw Error(std::string("Das Statusdokument enthält im Feld \u201E") + key +
                "\u201C keinen Text.");
  }
  return it->get<std::string>();
}

std::string lower_ascii(std::string text) { return casefold_ascii(text); }

// Row keys in schema_meta, shared by the upsert in query_status_service and the reads in
// cached_remote_service_policy. Renaming one orphans the value already stored under it: a renamed
// state key would read as empty, which counts as enabled and so lifts a stored pause.
const char* const KEY_CHECKED_AT = "remote_service_checked_at";
const char* const KEY_STATE = "remote_service_state";
const char* const KEY_MESSAGE = "remote_service_message";
const char* const KEY_VALID_UNTIL = "remote_service_valid_until";

std::filesystem::path policy_db(const std::optional<std::filesystem::path>& db_path) {
  return db_path.value_or(paths::RESERVATION_DB_PATH());
}

// Both settings are needed, as an answer cannot be verified without the key. Values made of blanks
// count as missing.
bool is_configured(const AccountConfig& config) {
  return !trim(config.status_service_url).empty() &&
         !trim(config.status_service_public_key).empty();
}

// The service's own reason, when its answer carries one.
std::string service_reason(const HttpResponse& response) {
  ordered_json doc;
  try {
    doc = read_json_or_discarded(response.body, response.peer.answer, STATUS_ANSWER_MAX_BYTES);
  } catch (const JsonError&) {
    // This runs while an HTTP error is being reported, so an unreadable body gives the empty text
    // instead of an exception that would hide the caller's message.
    return "";
  }
  if (!doc.is_object()) return "";
  // "error" wins over "message". A key whose value is blank or not a text is passed over, so a
  // blank "error" beside a filled "message" gives the message.
  for (const char* key : {"error", "message"}) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
      return trim(it->get<std::string>());
    }
  }
  return "";
}

// Accepts one to nine ASCII digits: "120" passes, while "-5", "1.5" and the date form of
// Retry-After do not.
bool is_whole_number(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ordered_json keeps insertion order, so the keys appear in the output as listed here.
ordered_json to_json(const PolicyResult& p) {
  return {{"configured", p.configured},
          {"checked_at", p.checked_at},
          {"service_state", p.service_state},
          {"service_message", p.service_message},
          {"service_valid_until", p.service_valid_until},
          {"online_allowed", p.online_allowed},
          {"app_allowed", p.app_allowed},
          {"shutdown_pending", p.shutdown_pending},
          {"from_cache", p.from_cache},
          {"error", p.error}};
}

// Works on a copy without the signature, because a signature cannot cover itself. The later checks
// read from this verified copy, and checked is assigned only after the last check, so a throw
// leaves the caller's object as it was.
ordered_json check_status_document(const ordered_json& document, std::string_view public_key_base64,
                                   std::string_view installation_id, TimePoint now,
                                   CheckedState& checked) {
  if (!document.is_object()) {
    throw Error("Der zentrale Statusdienst hat kein gültiges Statusdokument geliefert.");
  }
  ordered_json fields = document;
  const std::string signature_text = text_field(document, "signature");
  fields.erase("signature");
  if (trim(signature_text).empty()) {
    throw Error("Das Statusdokument des zentralen Statusdienstes ist nicht signiert.");
  }
  // Blanks around the configured key are tolerated. The signature is decoded as delivered, so a
  // blank in or around it makes the document fail.
  const auto key = base64_decode_strict(trim(public_key_base64));
  const auto signature = base64_decode_strict(signature_text);
  // The order of the tests keeps either optional from being dereferenced when its decoding gave
  // nothing.
  if (!key || !signature || !ed25519_verify(*key, *signature, canonical_json(fields))) {
    throw Error("Die Signatur des zentralen Statusdokuments ist ungültig.");
  }
  // Without this check a correctly signed document issued for another installation would be
  // accepted here.
  if (text_field(fields, "installation_id") != installation_id) {
    throw Error("Das Statusdokument gehört zu einer anderen Installation.");
  }
  const auto issued = parse_iso_timestamp(text_field(fields, "issued_at"));
  if (!issued) throw Error("Das Statusdokument hat keinen lesbaren Ausstellungszeitpunkt.");
  // The age is negative for a document dated ahead of now. With a limit of 86400, ages of 86400
  // and -86400 still pass and 86401 does not, so the two clocks may disagree by up to a day and an
  // older document cannot be reused.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - issued->moment).count();
  if (age > STATUS_DOCUMENT_MAX_AGE_SECONDS || age < -STATUS_DOCUMENT_MAX_AGE_SECONDS) {
    throw Error("Das Statusdokument ist zu alt oder liegt zu weit in der Zukunft.");
  }
  std::string state = lower_ascii(trim(text_field(fields, "service_state")));
  // A signed document without a state means normal operation.
  if (state.empty()) state = "enabled";
  if (state != "enabled" && state != "paused" && state != "shutdown") {
    throw Error("Das Statusdokument nennt einen unbekannten Betriebszustand.");
  }
  std::string message = trim(text_field(fields, "service_message"));
  std::string valid_until = trim(text_field(fields, "service_valid_until"));
  if (state == "paused" || state == "shutdown") {
    if (message.empty()) {
      throw Error(
          "Eine zentrale Sperre oder Abschaltung muss einen verständlichen Grund enthalten.");
    }
    const auto deadline = parse_iso_timestamp(valid_until);
    if (!deadline) {
      throw Error("Eine zentrale Sperre oder Abschaltung benötigt einen gültigen Zeitpunkt.");
    }
    if (state == "paused") {
      // The limit counts from now, not from the issue time: an end 24 * 7 = 168 hours ahead is
      // accepted, a later one refused. A shutdown has no such limit.
      if (deadline->moment > now + std::chrono::hours(24 * REMOTE_POLICY_MAX_PAUSE_DAYS)) {
        throw Error("Eine zentrale Pause darf höchstens sieben Tage gelten.");
      }
      // A pause that has already ended is turned into enabled, with reason and deadline dropped. A
      // shutdown keeps its past deadline, since policy_from_stored needs it to tell that the
      // switch-off is due.
      if (deadline->moment <= now) {
        state = "enabled";
        message.clear();
        valid_until.clear();
      }
    }
  }
  checked = {state, message, valid_until};
  // Puts the normalised values over the signed ones, so the returned fields need not match the
  // signature any more and should not be verified again.
  fields["service_state"] = state;
  fields["service_message"] = message;
  fields["service_valid_until"] = valid_until;
  return fields;
}

// Starts from the permissive defaults of PolicyResult; the branches below only take permissions
// away or announce a shutdown.
PolicyResult policy_from_stored(std::string_view state_text, std::string_view message,
                                std::string_view valid_until, TimePoint now) {
  PolicyResult p;
  std::string state(state_text);
  // Nothing stored yet, as before the first successful fetch, counts as enabled.
  if (state.empty()) state = "enabled";
  p.service_state = state;
  p.service_message = std::string(message);
  p.service_valid_until = std::string(valid_until);
  const auto deadline = parse_iso_timestamp(valid_until);
  // The deadline itself counts as reached: with 12:00:00 stored, a pause is over and a shutdown
  // takes effect at exactly 12:00:00.
  const bool reached = !deadline || deadline->moment <= now;
  if (state == "paused") {
    if (reached) {
      p.service_state = "enabled";
      p.service_message.clear();
      p.service_valid_until.clear();
    } else {
      p.online_allowed = false;
    }
  } else if (state == "shutdown") {
    // The two states mirror each other: a pause blocks before its deadline, a shutdown from its
    // deadline on. Until then the shutdown is only announced and both permissions stay true.
    if (reached) {
      p.online_allowed = false;
      p.app_allowed = false;
    } else {
      p.shutdown_pending = true;
    }
  }
  return p;
}

void enforce_policy(const PolicyResult& policy) {
  const std::string reason =
      policy.service_message.empty() ? "kein Grund angegeben" : policy.service_message;
  // Must be tested first: a reached shutdown clears online_allowed too and would otherwise be
  // reported as a temporary pause.
  if (!policy.app_allowed) {
    throw ServiceDisabled(
        "Diese Ausgabe wurde durch den signierten zentralen Kill-Switch "
        "abgeschaltet: " +
        reason + ". Die lokale Datenbank wurde nicht gelöscht.");
  }
  if (!policy.online_allowed) {
    const std::string until = policy.service_valid_until.empty()
                                  ? ""
                                  : " Die Sperre endet spätestens am " +
                                        display_query_timestamp(policy.service_valid_until) + ".";
    throw ServicePaused(
        "Online-Abfragen sind auf Anordnung des Betreibers vorübergehend angehalten: " + reason +
        "." + until + " Gespeicherte Buchungen und Fahrpläne bleiben lesbar.");
  }
}

ordered_json query_status_service(const std::string& installation_id,
                                  std::optional<AccountConfig> config,
                                  std::optional<std::filesystem::path> db_path,
                                  std::chrono::seconds timeout, TimePoint now) {
  // Refused before settings are loaded or a request is sent, as the id goes into the query and is
  // later compared with the one in the document.
  if (!parse_uuid(installation_id)) throw InvalidInput("Die Installations-ID ist keine UUID.");
  const AccountConfig settings = config ? *config : load_config();
  const std::string url = trim(settings.status_service_url);
  const std::string key = trim(settings.status_service_public_key);
  if (url.empty() || key.empty()) {
    throw Error(
        "Der zentrale Statusdienst ist nicht eingerichtet (Adresse und öffentlicher "
        "Schlüssel fehlen).");
  }
  if (casefold_ascii(url.substr(0, 8)) != "https://") {
    throw Error("Der zentrale Statusdienst muss über eine HTTPS-Adresse erreichbar sein.");
  }
  HttpSession session;
  session.set_peer(status_peer());
  const HttpResponse response = http_get(
      session, url,
      {{"installation_id", installation_id}, {"app", STATUS_SERVICE_APP}, {"version", APP_VERSION}},
      {{"Accept", "application/json"},
       {"User-Agent", std::string("TidoraReservierer/") + APP_VERSION}},
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  if (response.status == 429) {
    const std::string retry = trim(response.header("Retry-After").value_or(""));
    // A Retry-After that is missing or not a plain number leads to the vague wording instead of
    // being copied into the message.
    const std::string when =
        is_whole_number(retry) ? "in " + retry + " Sekunden" : "in einigen Minuten";
    const std::string reason = service_reason(response);
    throw Error((reason.empty() ? "" : reason + " \u2013 ") +
                "Der zentrale Statusdienst ist gerade ausgelastet. Der zuletzt bestätigte Zustand "
                "bleibt gültig. Bitte " +
                when + " erneut versuchen.");
  }
  if (response.status < 200 || response.status >= 300) {
    throw Error("Der zentrale Statusdienst konnte die Anfrage nicht bearbeiten (HTTP " +
                std::to_string(response.status) +
                "). Der zuletzt bestätigte Zustand bleibt gültig. Bitte später erneut versuchen.");
  }
  const ordered_json document =
      read_json_or_discarded(response.body, response.peer.answer, STATUS_ANSWER_MAX_BYTES);
  if (document.is_discarded() || !document.is_object()) {
    throw Error("Der zentrale Statusdienst hat kein gültiges Statusdokument geliefert.");
  }
  CheckedState checked;
  ordered_json fields = check_status_document(document, key, installation_id, now, checked);

  const auto path = policy_db(db_path);
  with_connection(path, [&](sqlite::Connection& db) {
    initialize_database(db);
    // Groups the upserts into one transaction. Without it, a failure between them could leave a
    // new state beside an old deadline.
    db.begin_immediate();
    // The first pair names its type so that the element type of the braced list can be deduced;
    // the others convert to it.
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{KEY_CHECKED_AT, format_local_iso(now)},
          {KEY_STATE, checked.service_state},
          {KEY_MESSAGE, checked.service_message},
          {KEY_VALID_UNTIL, checked.service_valid_until}}) {
      db.execute(
          "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          name, value);
    }
  });
  return fields;
}

// Does not write back what it derives: an expired pause is reported as enabled while its rows stay
// until a later fetch replaces them.
PolicyResult cached_remote_service_policy(std::optional<std::filesystem::path> db_path,
                                          TimePoint now) {
  const auto path = policy_db(db_path);
  std::string checked_at, state, message, valid_until;
  with_connection(path, [&](sqlite::Connection& db) {
    initialize_database(db);
    auto read = [&](const char* key) {
      auto value = db.query_value("SELECT value FROM schema_meta WHERE key = ?1", key);
      // A missing row reads as empty text, so a new database yields an enabled policy with no
      // check time.
      return value ? sqlite::value_text(*value) : std::string();
    };
    checked_at = read(KEY_CHECKED_AT);
    state = read(KEY_STATE);
    message = read(KEY_MESSAGE);
    valid_until = read(KEY_VALID_UNTIL);
  });
  PolicyResult policy = policy_from_stored(state, message, valid_until, now);
  policy.checked_at = checked_at;
  return policy;
}

PolicyResult refresh_remote_service_policy_if_due(const std::string& installation_id,
                                                  std::optional<AccountConfig> config,
                                                  std::optional<std::filesystem::path> db_path,
                                                  bool force, TimePoint now) {
  // Loaded once and handed on, so the test for being configured and the fetch see the same
  // settings.
  const AccountConfig settings = config ? *config : load_config();
  PolicyResult stored = cached_remote_service_policy(db_path, now);
  stored.configured = is_configured(settings);
  // The stored state still counts without a configured service: clearing the address does not lift
  // a stored pause.
  if (!stored.configured) return stored;
  if (!force && !stored.checked_at.empty()) {
    // Compares local calendar days, not elapsed hours: after a check at 23:50 a fetch is due at
    // 00:10, but after one at 00:10 none is due at 23:50. An unreadable check time counts as due.
    if (auto checked = parse_iso_timestamp(stored.checked_at);
        checked && local_iso_day(checked->moment) == local_iso_day(now)) {
      return stored;
    }
  }
  try {
    query_status_service(installation_id, settings, db_path, std::chrono::seconds(15), now);
  } catch (const std::exception& e) {
    // The check time read above stays as it was, so the next call tries again, and the stored
    // restrictions are returned along with the error.
    stored.error = e.what();
    return stored;
  }
  // Read back instead of built from the returned fields, so the flags after a fetch follow the
  // same rules as those from the cache.
  PolicyResult fresh = cached_remote_service_policy(db_path, now);
  fresh.configured = true;
  fresh.from_cache = false;
  return fresh;
}

PolicyResult assert_remote_online_allowed(std::optional<std::string> installation_id,
                                          std::optional<AccountConfig> config,
                                          std::optional<std::filesystem::path> db_path,
                                          TimePoint now) {
  const AccountConfig settings = config ? *config : load_config();
  PolicyResult policy;
  if (is_configured(settings)) {
    // The id is looked up or created only when a service is configured and the caller gave none.
    const std::string id = installation_id ? *installation_id : ensure_installation_id();
    policy = refresh_remote_service_policy_if_due(id, settings, db_path, false, now);
  } else {
    policy = cached_remote_service_policy(db_path, now);
  }
  // A failed fetch sits in policy.error and does not block by itself; only the two permission
  // flags do.
  enforce_policy(policy);
  return policy;
}

}  // namespace faehre
