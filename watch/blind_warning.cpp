/*
 * Turns the result of each background check into at most one warning mail per lasting reason. A
 * run is first reduced to a reason by blind_reason_of; update_blind_warning then compares it with
 * the reason kept in a small JSON file and decides whether to reset, wait or send. That file is
 * the only memory between runs, so the decision depends on what the previous run saved there.
 */
#include "watch/blind_warning.h"

#include <nlohmann/json.hpp>

#include "core/harbors.h"
#include "platform/files.h"
#include "support/logging.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// Compared with a strict "more than": a run exactly 24 hours after the first blind one still sends
// nothing.
constexpr auto BLIND_WARNING_AFTER = std::chrono::hours(24);
constexpr const char* LOG_COMPONENT = "Kojenwacht-Aufgabe";

struct Reason {
  const char* code;
  const char* title;
  const char* sentence;
  const char* remedy;
};

constexpr Reason REASONS[] = {
    {"login_refused", "Anmeldung abgelehnt", "Das Buchungsportal lehnt die Anmeldung ab.",
     "Benutzername und Kennwort des Buchungskontos in Kojenwacht unter „Einstellungen“ prüfen "
     "und neu eintragen."},
    {"gateway", "Buchungsportal nicht erreichbar",
     "Das Buchungsportal antwortet nicht oder nur mit Fehlern.",
     "Die Internetverbindung dieses Rechners prüfen. Liegt es am Portal, hilft nur Abwarten; "
     "Kojenwacht prüft weiter."},
    {"paused", "Onlinezugriff pausiert", "Der Onlinezugriff von Kojenwacht ist pausiert.",
     "Nichts zu tun: Sobald der Zugriff wieder freigegeben ist, prüft Kojenwacht weiter."},
};

// An unknown code falls back to the second entry, "gateway", by position. Reordering REASONS
// therefore changes the fallback text.
const Reason& reason_for(const std::string& code) {
  for (const Reason& r : REASONS) {
    if (code == r.code) return r;
  }
  return REASONS[1];
}

struct State {
  std::string reason;
  std::string since;
  bool warned = false;
  std::string attempted_on;  // local day of the last attempt that failed
};

// Parsing runs without exceptions, so broken JSON becomes a discarded value that is not an object
// and yields the default state. A field of the wrong type does throw; fields read before it keep
// their stored values.
State load_state(const std::filesystem::path& path) {
  State state;
  try {
    const ordered_json doc =
        ordered_json::parse(platform::read_file(path), nullptr, false, /*ignore_comments=*/false);
    if (!doc.is_object()) return state;
    state.reason = doc.value("reason", "");
    state.since = doc.value("since", "");
    state.warned = doc.value("warned", false);
    state.attempted_on = doc.value("attempted_on", "");
  } catch (const std::exception&) {
    // Missing or unreadable: nothing was seen yet.
  }
  return state;
}

void save_state(const std::filesystem::path& path, const State& state) {
  const ordered_json doc = {{"reason", state.reason},
                            {"since", state.since},
                            {"warned", state.warned},
                            {"attempted_on", state.attempted_on}};
  platform::write_file_atomically(path, doc.dump(2) + "\n");
}

}  // namespace

// One route that was checked outweighs any number of errors. Otherwise differing kinds merge into
// "gateway": {"paused", "other", "login_refused"} goes from "paused" past the ignored "other" to
// "gateway". With nothing but "other" the result is empty, and the saved state stays as it is.
std::optional<std::string> blind_reason_of(const DueCheckResult& due) {
  if (due.due_watches == 0) return std::nullopt;
  if (due.checked_routes > 0) return std::string();
  std::optional<std::string> kind;
  for (const std::string& k : due.error_kinds) {
    if (k == "other") continue;
    if (!kind) {
      kind = k;
    } else if (*kind != k) {
      kind = "gateway";
    }
  }
  return kind;
}

std::filesystem::path blind_warning_path(const std::filesystem::path& db_path) {
  return db_path.parent_path() / "blind_warning.json";
}

MailMessage blind_warning_mail(const std::string& reason, const std::string& detail,
                               TimePoint since, const std::string& recipient) {
  const Reason& r = reason_for(reason);
  MailMessage mail;
  mail.recipient = recipient;
  mail.subject = std::string("Kojenwacht ist blind: ") + r.title;
  mail.body = std::string("Seit ") + display_query_timestamp(since) +
              " kann die Hintergrundprüfung Ihre Kojenwachten nicht prüfen. " + r.sentence +
              "\n\n" + (detail.empty() ? "" : "Letzte Meldung: " + detail + "\n\n") +
              "Was zu tun ist: " + r.remedy +
              "\n\n"
              "Solange das so bleibt, meldet Kojenwacht keine frei gewordene Fahrt. Diese Warnung "
              "kommt nur einmal; nach der nächsten erfolgreichen Prüfung gilt sie als erledigt.";
  return mail;
}

BlindWarningOutcome update_blind_warning(const std::optional<std::string>& reason,
                                         const std::string& detail, const std::string& recipient,
                                         TimePoint now, const MailConfig& mail, MailSender& sender,
                                         const std::filesystem::path& state_path) {
  BlindWarningOutcome outcome;
  if (!reason) return outcome;
  State state = load_state(state_path);
  // The file is rewritten only if a reason was stored, so a series of successful runs causes no
  // writes.
  if (reason->empty()) {
    if (!state.reason.empty()) save_state(state_path, State{});
    return outcome;
  }
  // A different reason starts its own 24 hours with the warned flag cleared. If "paused" has
  // lasted 20 hours and "gateway" follows, the count begins again at zero.
  if (state.reason != *reason) {
    save_state(state_path, State{*reason, format_local_iso(now), false, ""});
    return outcome;
  }
  const auto since = parse_iso_timestamp(state.since);
  if (state.warned || !since || now - since->moment <= BLIND_WARNING_AFTER) return outcome;
  // The limit is the local calendar day, not 24 hours: an attempt that failed at 23:50 may be
  // repeated after midnight.
  if (state.attempted_on == local_iso_day(now)) return outcome;
  if (recipient.empty()) {
    log("Kojenwacht ist blind, aber für die Warnung fehlt eine Empfängeradresse.", "WARNING",
        LOG_COMPONENT);
    // A missing address counts as a failed attempt, which keeps this log line to one per day.
    state.attempted_on = local_iso_day(now);
    save_state(state_path, state);
    outcome.failed = true;
    return outcome;
  }
  try {
    sender.send(mail, blind_warning_mail(*reason, detail, since->moment, recipient));
    // Set only once send has returned; if it throws, warned stays false and the next day's run can
    // try again.
    state.warned = true;
    state.attempted_on.clear();
    outcome.sent = true;
  } catch (const std::exception& e) {
    log(std::string("Die Warnung „Kojenwacht ist blind“ konnte nicht gesendet werden: ") + e.what(),
        "WARNING", LOG_COMPONENT);
    state.attempted_on = local_iso_day(now);
    outcome.failed = true;
  }
  save_state(state_path, state);
  return outcome;
}

}  // namespace faehre
