#include "support/update_check.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/text.h"

namespace faehre {
namespace {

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
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string text_of(const nlohmann::ordered_json& state, const char* key) {
  auto it = state.find(key);
  if (it == state.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string UPDATE_INFO_URL() {
  return "https://updates.morvent.de/morvent/tidora-explorer/update.json";
}
std::string UPDATE_DOWNLOAD_URL() { return "https://updates.morvent.de/morvent/tidora-explorer/"; }

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_pieces(a);
  const auto pb = version_pieces(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

Day local_today() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return Day{std::chrono::year{local.tm_year + 1900},
             std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
             std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

UpdateDecision decision_from_state(std::string_view running_version,
                                   const nlohmann::ordered_json& state, std::optional<Day> today) {
  const Day now = today.value_or(local_today());
  UpdateDecision d;
  std::string latest = state.is_object() ? text_of(state, "latest_version") : "";
  if (latest.empty()) latest = std::string(running_version);
  const bool newer = compare_versions(latest, running_version) > 0;
  std::optional<Day> first_notice;
  if (newer && state.is_object()) {
    const std::string text = text_of(state, "first_notice_date");
    if (!text.empty()) first_notice = parse_iso_day(text);
  }
  int elapsed = 0;
  if (first_notice) {
    elapsed = static_cast<int>(
        (std::chrono::sys_days{now} - std::chrono::sys_days{*first_notice}).count());
    if (elapsed < 0) elapsed = 0;
  }
  d.newer_available = newer;
  d.latest_version = latest;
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

}  // namespace faehre
