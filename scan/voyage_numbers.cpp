/*
 * Parses voyage numbers and derives from the stored sailings which values a family skips and
 * whether a trip with an intermediate stop has its onward leg. The summaries first load the legs
 * in date order, then collect the values of each family, and only then judge single numbers,
 * because both checks need the neighbours. The audit takes its numbers from the summaries, so the
 * date filter acts alike in both. The connections query stands apart and lets SQL group the
 * sailings of one exact number text.
 */
#include "scan/voyage_numbers.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "core/harbors.h"
#include "core/sqlite.h"
#include "core/text.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::int64_t MAX_VALUE = std::numeric_limits<std::int64_t>::max();

// Expects digits only, since the characters are not checked here. Gives nothing when the value
// does not fit, and 0 for an empty text.
std::optional<std::int64_t> digits_value(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Tests before multiplying, because signed overflow is undefined. The division rounds down, so
    // after 922337203685477580 a final 7 still fits while an 8 is refused.
    if (value > (MAX_VALUE - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The code is compared as text; a one-digit code such as "2" therefore gets the last label too.
std::string family_label(std::string_view family_code) {
  if (family_code == "29") return FAMILY_SLQ;
  if (family_code == "30") return FAMILY_DAG;
  return FAMILY_OTHER_SEQUENCE;
}

// "F" and the value with leading zeros up to width digits.
std::string numbered(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  // Width 5 turns 2914 into F02914; a value with more digits than width is kept whole.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "F" + digits;
}

// Keeps the type in JSON: a number for a parsed voyage number, a string for one of another form.
ordered_json sequence_json(const std::variant<std::int64_t, std::string>& sequence) {
  if (const auto* number = std::get_if<std::int64_t>(&sequence)) return *number;
  return std::get<std::string>(sequence);
}

// One stored sailing of a voyage number, in read order.
struct Leg {
  std::string travel_date;
  std::string origin;
  std::string destination;
};

// The legs of one day; legs are ordered by travel date.
std::pair<std::vector<Leg>::const_iterator, std::vector<Leg>::const_iterator> legs_of_day(
    const std::vector<Leg>& legs, const std::string& day) {
  // The binary search needs legs sorted by the same text comparison, which the ORDER BY of the
  // summaries provides. For a day without legs both iterators are equal and the caller's loop does
  // not run.
  const auto first =
      std::lower_bound(legs.begin(), legs.end(), day,
                       [](const Leg& leg, const std::string& d) { return leg.travel_date < d; });
  const auto last =
      std::upper_bound(first, legs.end(), day,
                       [](const std::string& d, const Leg& leg) { return d < leg.travel_date; });
  return {first, last};
}

// Outcome for a trip with a recognised stop: whether the onward leg was found, and the remark for
// sequence_check. Where no stop was recognised, continuation_check returns no Continuation at all,
// which is different from ok being false.
struct Continuation {
  bool ok = false;
  std::string text;
};

// The first origin, day by day, from which the number runs to two or more
// destinations marks a trip with an intermediate stop; the next number must
// then run between two of those destinations on the same day.
std::optional<Continuation> continuation_check(const std::vector<Leg>& legs,
                                               const std::string& next_number,
                                               const std::vector<Leg>* next_legs) {
  // Each pass takes the run of legs with one travel date; day_end closes it and starts the next.
  // Legs out of date order would split a day and could hide a stop.
  for (auto day_begin = legs.begin(); day_begin != legs.end();) {
    const std::string& day = day_begin->travel_date;
    auto day_end = day_begin;
    while (day_end != legs.end() && day_end->travel_date == day) ++day_end;

    // A vector keeps the origins in order of first appearance, so the origin of the day's first
    // leg in read order is judged first. A set would order them by name instead.
    std::vector<std::string> origins;
    for (auto it = day_begin; it != day_end; ++it) {
      if (std::find(origins.begin(), origins.end(), it->origin) == origins.end()) {
        origins.push_back(it->origin);
      }
    }
    for (const auto& origin : origins) {
      std::set<std::string> destinations;
      for (auto it = day_begin; it != day_end; ++it) {
        if (it->origin == origin) destinations.insert(it->destination);
      }
      // If the number runs A to B and A to C on one day, the set holds B and C. The next number
      // then passes with B to C or C to B on that day, but not with A to B.
      if (destinations.size() < 2) continue;
      if (next_legs != nullptr) {
        const auto [first, last] = legs_of_day(*next_legs, day);
        for (auto it = first; it != last; ++it) {
          // A leg from a harbor to itself would pass both set lookups, so it is excluded first.
          if (it->origin != it->destination && destinations.contains(it->origin) &&
              destinations.contains(it->destination)) {
            return Continuation{true, "Zwischenhalt vollständig: " + next_number + " " +
                                          route_label(it->origin, it->destination)};
          }
        }
      }
      // The first origin with a stop settles the result for the whole number. Later origins and
      // days are not examined, even if the next number would fit there.
      return Continuation{false,
                          "Zwischenhalt erkannt; erwartete Folgefahrt " + next_number + " fehlt"};
    }
    day_begin = day_end;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

void to_json(ordered_json& j, const VoyageNumberInfo& info) {
  j = ordered_json{{"digits", info.digits},
                   {"numeric", nullptr},
                   {"family_code", info.family_code},
                   {"family", info.family},
                   {"sequence", sequence_json(info.sequence)}};
  // The key is created as null above and only overwritten here, so it keeps its place in the
  // ordered object and is present even without a value.
  if (info.numeric) j["numeric"] = *info.numeric;
}

void to_json(ordered_json& j, const VoyageNumberSummary& s) {
  j = ordered_json{{"voyage_number", s.voyage_number},
                   {"family_code", s.family_code},
                   {"family", s.family},
                   {"sequence", sequence_json(s.sequence)},
                   {"sailing_count", s.sailing_count},
                   {"connection_count", s.connection_count},
                   {"first_day", s.first_day},
                   {"last_day", s.last_day},
                   {"connections", s.connections},
                   {"continuation_number", s.continuation_number},
                   {"continuation_ok", nullptr},
                   {"sequence_check", s.sequence_check}};
  if (s.continuation_ok) j["continuation_ok"] = *s.continuation_ok;
}

void to_json(ordered_json& j, const VoyageNumberAudit& a) {
  j = ordered_json{{"family_code", a.family_code},
                   {"family", a.family},
                   {"first", a.first},
                   {"last", a.last},
                   {"numbers", a.numbers},
                   {"missing", a.missing},
                   {"complete", a.complete}};
}

void to_json(ordered_json& j, const VoyageNumberConnection& c) {
  j = ordered_json{{"origin", c.origin},
                   {"destination", c.destination},
                   {"sailing_count", c.sailing_count},
                   {"first_day", c.first_day},
                   {"last_day", c.last_day},
                   {"first_departure", c.first_departure},
                   {"last_departure", c.last_departure}};
}

VoyageNumberInfo voyage_number_info(std::string_view voyage_number) {
  std::string text = trim(voyage_number);
  // Converts ASCII letters only, so the result does not depend on the locale.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  std::string_view digits = text;
  // Removes at most one F: bare digits are accepted, "FF29" fails on its second F, and a lone "F"
  // leaves nothing and is refused as well.
  if (!digits.empty() && digits.front() == 'F') digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  const auto value = all_digits ? digits_value(digits) : std::nullopt;
  // Texts of another form and digit runs too large for 64 bits end in the same result. Callers
  // tell it by the unset numeric.
  if (!value) return VoyageNumberInfo{"", std::nullopt, "", FAMILY_OTHER_PROVIDER, std::string()};

  VoyageNumberInfo info;
  info.digits = std::string(digits);
  info.numeric = value;
  info.family_code = info.digits.substr(0, 2);
  info.family = family_label(info.family_code);
  // "F29014" gives code "29" and sequence 14, while "F7" gives code "7" and sequence 7. The inner
  // value can be dereferenced because the tail of a number that fits 64 bits fits too.
  info.sequence = digits.size() <= 2 ? *value : *digits_value(digits.substr(2));
  return info;
}

// The date filter also limits what counts as a neighbour: a number whose sailings all lie before
// date_from appears as a gap, and as a missing continuation, for the numbers that remain.
std::vector<VoyageNumberSummary> voyage_number_summaries(const std::string& date_from,
                                                         const fs::path& db_path) {
  // Exact text → legs, and the same legs under the canonical "F" form, which
  // is what a next number is looked up by.
  std::map<std::string, std::vector<Leg>> by_number;
  std::map<std::string, std::vector<Leg>> by_canonical;
  initialize_database(db_path);
  with_connection(db_path, [&](sqlite::Connection& db) {
    std::string sql =
        "SELECT voyage_number, travel_date, origin, destination FROM sailings "
        "WHERE voyage_number <> ''";
    // The placeholder is in the statement only when a date is given, so the bind below must stay
    // under the same condition.
    if (!date_from.empty()) sql += " AND travel_date >= ?1";
    // travel_date has to stay the first sort key: legs_of_day searches by it and
    // continuation_check takes equal dates as one run. The other keys decide which origin is met
    // first within a day.
    sql += " ORDER BY travel_date, departure_time, origin, destination";
    auto read = db.prepare(sql);
    if (!date_from.empty()) read.bind(date_from);
    // Remembers the canonical form per stored text, so the loop parses each spelling once. An
    // empty form is remembered too and marks a text without a numeric value.
    std::map<std::string, std::string> canonical_of;
    while (read.step()) {
      const std::string number = sqlite::value_text(read.column(0));
      Leg leg{sqlite::value_text(read.column(1)), sqlite::value_text(read.column(2)),
              sqlite::value_text(read.column(3))};
      auto canonical = canonical_of.find(number);
      if (canonical == canonical_of.end()) {
        const auto info = voyage_number_info(number);
        // "29014" and "f29014" both become "F29014", so a next number is found in whichever
        // spelling it was stored.
        canonical =
            canonical_of.emplace(number, info.numeric ? "F" + info.digits : std::string()).first;
      }
      // This map gets a copy; the leg is moved away in the line after it, so the two must not be
      // swapped.
      if (!canonical->second.empty()) by_canonical[canonical->second].push_back(leg);
      by_number[number].push_back(std::move(leg));
    }
  });

  std::map<std::string, VoyageNumberInfo> infos;
  // Has to be filled completely before the next loop, which looks up predecessors in it.
  std::map<std::string, std::set<std::int64_t>> family_values;
  for (const auto& [number, legs] : by_number) {
    auto info = voyage_number_info(number);
    if (info.numeric) family_values[info.family_code].insert(*info.numeric);
    infos.emplace(number, std::move(info));
  }

  std::vector<std::pair<std::int64_t, VoyageNumberSummary>> keyed;
  for (const auto& [number, legs] : by_number) {
    const VoyageNumberInfo& info = infos.at(number);
    VoyageNumberSummary s;
    s.voyage_number = number;
    s.family_code = info.family_code;
    s.family = info.family;
    s.sequence = info.sequence;
    s.sailing_count = static_cast<std::int64_t>(legs.size());

    // With the label in front, the connections come out sorted by label. Origin and destination
    // still keep two directions apart if their labels are equal.
    std::set<std::tuple<std::string, std::string, std::string>> directions;  // label first
    std::set<std::string> days;
    for (const auto& leg : legs) {
      directions.emplace(route_label(leg.origin, leg.destination), leg.origin, leg.destination);
      days.insert(leg.travel_date);
    }
    std::vector<std::string> labels;
    for (const auto& direction : directions) labels.push_back(std::get<0>(direction));
    s.connection_count = static_cast<std::int64_t>(directions.size());
    s.connections = joined(labels, "; ");
    // An entry of by_number comes into being with its first leg, so days is not empty here.
    s.first_day = *days.begin();
    s.last_day = *days.rbegin();

    std::vector<std::string> checks;
    std::optional<Continuation> continuation;
    std::string next_number;
    if (info.numeric) {
      const std::int64_t value = *info.numeric;
      const auto& values = family_values.at(info.family_code);
      // The value itself is in the set, so lower_bound lands on it and the element before it is
      // the next smaller value of the family. The smallest value has no predecessor and reports no
      // gap.
      const auto at = values.lower_bound(value);
      if (at != values.begin()) {
        const std::int64_t predecessor = *std::prev(at);
        if (value - predecessor > 1) {
          // For 29014 after 29010 the text names F29011 bis F29013; after 29012 it names F29013
          // alone.
          const std::string first = numbered(predecessor + 1, info.digits.size());
          const std::string last = numbered(value - 1, info.digits.size());
          checks.push_back("Lücke davor: " + first + (first == last ? "" : " bis " + last));
        }
      }
      // The largest 64-bit value has no successor to compute, so it gets no continuation check.
      if (value < MAX_VALUE) {
        next_number = numbered(value + 1, info.digits.size());
        // Looked up among all numbers, not within the family: F29999 leads to F30000. The width
        // keeps leading zeros, so digits 0299 lead to F0300.
        const auto next = by_canonical.find(next_number);
        continuation = continuation_check(legs, next_number,
                                          next == by_canonical.end() ? nullptr : &next->second);
      }
    }
    if (continuation) {
      // Set only for a recognised stop. Otherwise the number stays empty and continuation_ok
      // becomes null in the JSON form.
      s.continuation_ok = continuation->ok;
      s.continuation_number = next_number;
      checks.push_back(continuation->text);
    }
    s.sequence_check = checks.empty() ? "fortlaufend / kein Zwischenhalt" : joined(checks, "; ");
    keyed.emplace_back(info.numeric.value_or(NO_NUMBER_SORT_KEY), std::move(s));
  }

  // Spellings of one value stay separate rows with equal keys; the text then decides, which puts
  // "29014" before "F29014".
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.voyage_number) < std::tie(b.first, b.second.voyage_number);
  });
  std::vector<VoyageNumberSummary> summaries;
  summaries.reserve(keyed.size());
  for (auto& entry : keyed) summaries.push_back(std::move(entry.second));
  return summaries;
}

std::vector<VoyageNumberAudit> voyage_number_audit(const std::string& date_from,
                                                   const fs::path& db_path) {
  std::map<std::string, std::set<std::int64_t>> families;
  for (const auto& summary : voyage_number_summaries(date_from, db_path)) {
    const auto info = voyage_number_info(summary.voyage_number);
    // Spellings with the same value fall together in the set, so the audit counts values and not
    // summary rows.
    if (info.numeric) families[info.family_code].insert(*info.numeric);
  }

  std::vector<VoyageNumberAudit> audits;
  for (const auto& [family_code, values] : families) {
    const std::size_t width = std::to_string(*values.rbegin()).size();
    VoyageNumberAudit audit;
    audit.family_code = family_code;
    audit.family = family_label(family_code);
    audit.first = numbered(*values.begin(), width);
    audit.last = numbered(*values.rbegin(), width);
    audit.numbers = static_cast<std::int64_t>(values.size());
    // Walks the gaps between neighbours, never the whole range.
    for (auto it = values.begin(); std::next(it) != values.end(); ++it) {
      const std::int64_t following = *std::next(it);
      // Between 29010 and 29013 this lists F29011 and F29012. The limit counts the list of the
      // whole family, so once it is reached the later gaps add nothing.
      for (std::int64_t missing = *it + 1;
           missing < following && audit.missing.size() < MAX_LISTED_MISSING; ++missing) {
        audit.missing.push_back(numbered(missing, width));
      }
    }
    audit.complete = audit.missing.empty();
    audits.push_back(std::move(audit));
  }
  return audits;
}

// Compares the stored text as it is, without voyage_number_info: asking for "29014" does not
// return sailings stored as "F29014". Callers should pass the voyage_number of a summary.
std::vector<VoyageNumberConnection> voyage_number_connections(const std::string& voyage_number,
                                                              const std::string& date_from,
                                                              const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::string sql =
        "SELECT origin, destination, COUNT(*) AS sailing_count, MIN(travel_date) AS first_day, "
        "MAX(travel_date) AS last_day, MIN(departure_time) AS first_departure, "
        "MAX(departure_time) AS last_departure FROM sailings WHERE voyage_number = ?1";
    if (!date_from.empty()) sql += " AND travel_date >= ?2";
    sql += " GROUP BY origin, destination ORDER BY origin, destination";
    auto read = db.prepare(sql);
    // The number of bound values has to match the placeholders chosen above.
    if (date_from.empty()) {
      read.bind(voyage_number);
    } else {
      read.bind(voyage_number, date_from);
    }
    std::vector<VoyageNumberConnection> connections;
    for (const auto& r : read.all()) {
      connections.push_back({r.text("origin"), r.text("destination"), r.integer("sailing_count"),
                             r.text("first_day"), r.text("last_day"), r.text("first_departure"),
                             r.text("last_departure")});
    }
    return connections;
  });
}

}  // namespace faehre
