#include "support/service_policy.h"

#include "core/errors.h"
#include "core/text.h"
#include "support/canonical_json.h"
#include "support/installation_id.h"
#include "support/signature.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// Text of a key: missing or null gives the empty text, other non-texts fail.
std::string text_field(const ordered_json& document, const char* key) {
  // Only a value of the wrong type throws here. An absent field reads as empty, so each caller has
  // to decide whether empty is acceptable, as the signature check and the state default in
  // check_status_document do.
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return "";
  if (!it->is_string()) {
    throw Error(std::string("Das Statusdokument enthält im Feld \u201E") + key +
                "\u201C keinen Text.");
  }
  return it->get<std::string>();
}

std::string lower_ascii(std::string text) { return casefold_ascii(text); }

}  // namespace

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

ordered_json check_status_document(const ordered_json& document, std::string_view public_key_base64,
                                   std::string_view installation_id, TimePoint now,
                                   CheckedState& checked) {
  if (!document.is_object()) {
    throw Error("Der zentrale Statusdienst hat kein gültiges Statusdokument geliefert.");
  }
  // The signature covers the document without its own "signature" field, so the check works on a
  // copy with that field removed. Signer and verifier must agree on the canonical_json form of the
  // remaining fields byte for byte.
  ordered_json fields = document;
  const std::string signature_text = text_field(document, "signature");
  fields.erase("signature");
  if (trim(signature_text).empty()) {
    throw Error("Das Statusdokument des zentralen Statusdienstes ist nicht signiert.");
  }
  // A key or signature that is not strict Base64 gives nothing and is reported like a wrong
  // signature. No other field is evaluated before this check has passed.
  const auto key = base64_decode_strict(trim(public_key_base64));
  const auto signature = base64_decode_strict(signature_text);
  if (!key || !signature || !ed25519_verify(*key, *signature, canonical_json(fields))) {
    throw Error("Die Signatur des zentralen Statusdokuments ist ungültig.");
  }
  // Binds the document to one installation: a correctly signed answer for another one is refused
  // here, as is one that lacks the field, because that reads as empty.
  if (text_field(fields, "installation_id") != installation_id) {
    throw Error("Das Statusdokument gehört zu einer anderen Installation.");
  }
  const auto issued = parse_iso_timestamp(text_field(fields, "issued_at"));
  if (!issued) throw Error("Das Statusdokument hat keinen lesbaren Ausstellungszeitpunkt.");
  // Positive for a past issue time, negative for a future one, and both directions have the same
  // limit of 86400 seconds. A document issued 25 hours ago has an age of 90000 and is refused; one
  // issued an hour ahead has -3600 and passes, which tolerates differing clocks.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - issued->moment).count();
  if (age > STATUS_DOCUMENT_MAX_AGE_SECONDS || age < -STATUS_DOCUMENT_MAX_AGE_SECONDS) {
    throw Error("Das Statusdokument ist zu alt oder liegt zu weit in der Zukunft.");
  }
  std::string state = lower_ascii(trim(text_field(fields, "service_state")));
  // A signed document without a state means normal operation. Upper and lower case do not matter,
  // since the text was lowered before this comparison.
  if (state.empty()) state = "enabled";
  if (state != "enabled" && state != "paused" && state != "shutdown") {
    throw Error("Das Statusdokument nennt einen unbekannten Betriebszustand.");
  }
  std::string message = trim(text_field(fields, "service_message"));
  std::string valid_until = trim(text_field(fields, "service_valid_until"));
  // Both restricting states must carry a reason and a readable deadline, and this holds even for a
  // pause that has already run out. For "enabled" the two texts are passed on without a check.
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
      // Seven days exactly are still accepted: at noon on 1 May a pause until noon on 8 May
      // passes, and one until 12:01 that day is refused. The limit counts from now, not from the
      // issue time.
      if (deadline->moment > now + std::chrono::hours(24 * REMOTE_POLICY_MAX_PAUSE_DAYS)) {
        throw Error("Eine zentrale Pause darf höchstens sieben Tage gelten.");
      }
      // A pause that ended before it was received is stored as normal operation, and its reason
      // and deadline go with it so that neither is shown later. A past switch-off deadline is
      // kept, because there it marks the start of the restriction.
      if (deadline->moment <= now) {
        state = "enabled";
        message.clear();
        valid_until.clear();
      }
    }
  }
  // Assigned after the last check, so the caller's object is unchanged when this function throws.
  // The returned fields get the same normalised values and may therefore differ from the text that
  // was signed.
  checked = {state, message, valid_until};
  fields["service_state"] = state;
  fields["service_message"] = message;
  fields["service_valid_until"] = valid_until;
  return fields;
}

PolicyResult policy_from_stored(std::string_view state_text, std::string_view message,
                                std::string_view valid_until, TimePoint now) {
  PolicyResult p;
  std::string state(state_text);
  // No row stored yet reads as an empty state, so an installation that never reached the service
  // is allowed to work.
  if (state.empty()) state = "enabled";
  p.service_state = state;
  p.service_message = std::string(message);
  p.service_valid_until = std::string(valid_until);
  // The deadline has opposite meanings: a pause ends at it, a switch-off begins at it. With a
  // deadline of 12:00, at exactly 12:00 the pause is over and the switch-off is in force.
  const auto deadline = parse_iso_timestamp(valid_until);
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
    if (reached) {
      p.online_allowed = false;
      p.app_allowed = false;
    } else {
      // Before the deadline a switch-off is only announced: both permission flags stay true, and
      // the reason and date remain filled for display.
      p.shutdown_pending = true;
    }
  }
  return p;
}

void enforce_policy(const PolicyResult& policy) {
  const std::string reason =
      policy.service_message.empty() ? "kein Grund angegeben" : policy.service_message;
  if (!policy.app_allowed) {
    throw ServiceDisabled(
        "Diese Ausgabe wurde durch den signierten zentralen Kill-Switch "
        "abgeschaltet: " +
        reason + ". Die lokale Datenbank wurde nicht gelöscht.");
  }
  if (!policy.online_allowed) {
    const std::string until =
        policy.service_valid_until.empty()
            ? ""
            : " Die Sperre endet spätestens " + policy.service_valid_until + ".";
    throw ServicePaused(
        "Online-Abfragen sind auf Anordnung des Betreibers vorübergehend angehalten: " + reason +
        "." + until + " Gespeicherte Buchungen und Fahrpläne bleiben lesbar.");
  }
}

}  // namespace faehre
