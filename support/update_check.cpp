/*
 * Keeps a small JSON state between runs and turns it into a verdict: is a newer version known, how
 * many days of grace remain, is work blocked. The online check reads the state, skips the network
 * if today's attempt is already recorded, otherwise fetches the version document, merges it into
 * the state and writes it back. The offline paths read the same file and never write it. All of
 * them end in decision_from_state, so the grace rule has one home. Failures inside the online step
 * become text in the state, and the last known version survives them.
 */
#include "support/update_check.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/gateway_endpoints.h"
#include "core/http_client.h"
#include "core/installation_id.h"
#include "core/json_input.h"
#include "core/text.h"
#include "platform/files.h"

namespace faehre {
namespace {

// Splits at the dots and keeps the digits of each piece, so "v1.10" gives {1, 10}. A piece without
// digits counts as 0, and an empty text still gives one piece, {0}.
std::vector<unsigned long long> version_pieces(std::string_view text) {
  const std::string trimmed = trim(text);
  std::vector<unsigned long long> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trimmed.find('.', start);
    const std::string_view piece = std::string_view(trimmed).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    unsigned long long value = 0;
    for (char c : piece) {
      if (c >= '0' && c <= '9') value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    pieces.push_back(value);
    // Must leave before start moves on: npos + 1 wraps to 0 and the loop would begin again.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

// A missing key and a value of another type both read as empty, so callers need only one test for
// "nothing stored".
std::string text_of(const nlohmann::ordered_json& state, const char* key) {
  auto it = state.find(key);
  if (it == state.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string UPDATE_INFO_URL() {
  const char* override_url = std::getenv("KOJENWACHT_UPDATE_URL");
  // A variable that is set but empty counts as not set.
  if (override_url != nullptr && *override_url != '\0') {
    if (!is_https_or_loopback_http(override_url)) {
      throw InvalidInput(
          "KOJENWACHT_UPDATE_URL muss eine https-Adresse sein (http nur für die eigene Maschine).");
    }
    return override_url;
  }
  return "https://updates.morvent.de/morvent/tidora-explorer/update.json";
}
std::string UPDATE_DOWNLOAD_URL() { return "https://updates.morvent.de/morvent/tidora-explorer/"; }

// Pieces compare as numbers, so 1.10 is above 1.9. If the shared pieces are equal, the longer
// version wins: 1.2.0 ranks above 1.2.
int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_pieces(a);
  const auto pb = version_pieces(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

// Works on the given state alone, without file or network. With a first notice on 1 June, 5 June
// gives 4 elapsed and 3 remaining days; 8 June gives 7 elapsed, 0 remaining, and blocks.
UpdateDecision decision_from_state(std::string_view running_version,
                                   const nlohmann::ordered_json& state, std::optional<Day> today) {
  const Day now = today.value_or(local_day(system_clock().now()));
  UpdateDecision d;
  std::string latest = state.is_object() ? text_of(state, "latest_version") : "";
  // With no version stored, the running one stands in, compares as equal and so is never reported
  // as newer.
  if (latest.empty()) latest = std::string(running_version);
  const bool newer = compare_versions(latest, running_version) > 0;
  std::optional<Day> first_notice;
  if (newer && state.is_object()) {
    const std::string text = text_of(state, "first_notice_date");
    if (!text.empty()) first_notice = parse_iso_day(text);
  }
  // Stays 0 without a first notice, which leaves a newer version its full grace period and does
  // not block.
  int elapsed = 0;
  if (first_notice) {
    elapsed = static_cast<int>(
        (std::chrono::sys_days{now} - std::chrono::sys_days{*first_notice}).count());
    // A clock set back behind the notice date would otherwise give more than the seven days.
    if (elapsed < 0) elapsed = 0;
  }
  d.newer_available = newer;
  d.latest_version = latest;
  // After ten days the difference is -3, shown as 0.
  d.remaining_days = newer ? std::max(0, UPDATE_GRACE_DAYS - elapsed) : UPDATE_GRACE_DAYS;
  d.blocked = newer && first_notice.has_value() && elapsed >= UPDATE_GRACE_DAYS;
  const std::string download = state.is_object() ? text_of(state, "download_url") : "";
  d.download_url = download.empty() ? UPDATE_DOWNLOAD_URL() : download;
  if (d.blocked) {
    d.message = "Version " + latest +
                " ist seit mindestens 7 Tagen bekannt. Vor der weiteren Nutzung ist die "
                "Aktualisierung erforderlich.";
  } else if (newer) {
    d.message = "Version " + latest + " ist verfügbar. Noch " + std::to_string(d.remaining_days) +
                " Tag(e) bis zur verbindlichen Aktualisierung.";
  } else {
    d.message = "Die installierte Version ist aktuell.";
  }
  // Rests on the last success, so it stays true after a later failed check; that failure shows in
  // error.
  d.checked = state.is_object() && !text_of(state, "last_successful_check").empty();
  d.error = state.is_object() ? text_of(state, "last_error") : "";
  return d;
}

nlohmann::ordered_json decision_as_dict(const UpdateDecision& d) {
  return {{"checked", d.checked},
          {"newer_available", d.newer_available},
          {"blocked", d.blocked},
          {"latest_version", d.latest_version},
          {"remaining_days", d.remaining_days},
          {"download_url", d.download_url},
          {"message", d.message},
          {"error", d.error}};
}

namespace {

// Gives an object whatever the file holds, so callers can look up and assign keys without testing
// the type.
nlohmann::ordered_json read_state(const std::filesystem::path& file) {
  try {
    std::string text = platform::read_file(file);
    // Searching backwards from position 0 tests just the start of the text. The byte order mark
    // has to go before parsing.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    auto state = read_json_or_discarded(text, "Der Update-Zustand", 1024 * 1024);
    if (state.is_object()) return state;
  } catch (const std::exception&) {
    // Missing or unreadable: an empty state.
  }
  return nlohmann::ordered_json::object();
}

std::string masked(std::string text, const std::string& id) {
  // An empty identifier would be found at every position and the loop would not end.
  if (id.empty()) return text;
  for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at)) {
    text.replace(at, id.size(), "<installation_id>");
  }
  return text;
}

}  // namespace

std::filesystem::path default_update_state_file() {
  return installation_product_folder() / "update-state.json";
}

UpdateDecision check_for_updates(std::string_view running_version,
                                 std::optional<std::filesystem::path> state_file,
                                 std::optional<Day> today, HttpSession* session, bool force) {
  const auto file = state_file.value_or(default_update_state_file());
  // Fixed once, so that a run across midnight uses the same day for the attempt, the first notice
  // and the decision.
  const Day day = today.value_or(local_day(system_clock().now()));
  nlohmann::ordered_json state = read_state(file);
  // Points into state and is valid just until a key is added, so it is used before the assignments
  // below.
  const auto last = state.find("last_attempt_date");
  if (!force && last != state.end() && last->is_string() &&
      last->get<std::string>() == iso_day(day)) {
    return decision_from_state(running_version, state, day);
  }
  // Stands outside the try block because the handler needs the identifier for masking. If this
  // throws, no attempt is recorded.
  const std::string id = ensure_installation_id();
  // Set before the request and saved after a failure too, so a failed attempt also uses up the
  // day.
  state["last_attempt_date"] = iso_day(day);
  try {
    HttpSession own;
    HttpSession& http = session != nullptr ? *session : own;
    // The version document is a few lines.
    http.set_peer({"Der Update-Server", "Die Online-Versionsdatei", 64 * 1024});
    const std::string url = url_with_installation_id(UPDATE_INFO_URL(), id);
    const HttpResponse response = http_get(http, url, {}, {}, std::chrono::seconds(10));
    if (response.status < 200 || response.status >= 300) {
      // The address carries the identifier; the handler below masks it before the text is stored.
      throw HttpError(response.status, "Die Online-Versionsdatei " + url + " antwortet mit HTTP " +
                                           std::to_string(response.status) + ".");
    }
    const auto document = parse_json_body(response);
    if (!document.is_object()) throw JsonError("Die Online-Versionsdatei ist kein JSON-Objekt.");
    std::string latest;
    // The first key with a non-blank text wins: a blank latest_version beside version "2.1" gives
    // 2.1.
    for (const char* key : {"latest_version", "version"}) {
      auto it = document.find(key);
      if (it != document.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
        latest = trim(it->get<std::string>());
        break;
      }
    }
    if (latest.empty()) throw Error("Die Online-Versionsdatei enthält keine Versionsnummer.");
    std::string download = UPDATE_DOWNLOAD_URL();
    if (auto it = document.find("download_url");
        it != document.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
      download = trim(it->get<std::string>());
    }
    // State changes begin after the document has passed its checks. A rejected document therefore
    // leaves the known version and its notice date alone, and the grace period runs on.
    state["latest_version"] = latest;
    state["download_url"] = download;
    state["last_successful_check"] = format_local_iso(system_clock().now());
    state["last_error"] = "";
    if (compare_versions(latest, running_version) > 0) {
      auto notice = state.find("first_notice_date");
      // An existing notice date is kept even when the version moves on: 2.1 noticed on 1 June and
      // 2.2 on 5 June still count from 1 June.
      if (notice == state.end() || !notice->is_string() || notice->get<std::string>().empty()) {
        state["first_notice_date"] = iso_day(day);
      }
    } else {
      // Once the installation has caught up, the date must go, or the next release would start
      // with its grace period partly or wholly used.
      state.erase("first_notice_date");
    }
  } catch (const std::exception& e) {
    state["last_error"] = masked(e.what(), id);
  }
  // The folder's error code is not looked at; a failure is left to the write that follows.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  platform::write_file_atomically(file, state.dump(2, ' ', false) + "\n");
  return decision_from_state(running_version, state, day);
}

UpdateDecision cached_update_decision(std::string_view running_version,
                                      std::optional<std::filesystem::path> state_file) {
  return decision_from_state(running_version,
                             read_state(state_file.value_or(default_update_state_file())));
}

void require_work_allowed(std::string_view running_version,
                          std::optional<std::filesystem::path> state_file) {
  // Goes by the stored state alone, so a block holds offline too, and a missing state file does
  // not block.
  const auto decision = cached_update_decision(running_version, state_file);
  if (decision.blocked) throw UpdateRequired(decision.message + " " + decision.download_url);
}

}  // namespace faehre
