/*
 * Checks the rules for identifiers, request addresses, version order and the grace period on
 * values passed in directly, without a service or a state file. The identifier tests cover which
 * spellings are accepted and how the identifier gets into an address. The update tests first fix
 * how two versions compare, then how a stored state and a given day become a decision.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/installation_id.h"
#include "support/update_check.h"

namespace faehre {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

const char* const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(InstallationId, AcceptedSpellingsAndRefusals) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not a valid identifier
  };
  // The accepted spellings all reduce to the same lower-case form with dashes. Among the refusals,
  // one has a digit too few, one ends in a letter that is not hexadecimal, and one has all 32
  // digits but its first dash one place too far right.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", ID},
      {"  0F8FAD5B-D9CB-469F-A165-70867728950E\n", ID},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", ID},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ID},
      {"0f8fad5bd9cb469fa16570867728950e", ID},
      {"c232ab00-9414-11ec-b3c8-9f6bdeced846", nullptr},  // version 1
      {"0f8fad5b-d9cb-469f-c165-70867728950e", nullptr},  // other variant
      {"0f8fad5b-d9cb-469f-a165-70867728950", nullptr},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto id = valid_installation_id(c.text);
    if (c.canonical) {
      // Compares an optional with a C string by content; an empty optional is unequal to it, so a
      // refusal fails here as well.
      EXPECT_EQ(id, c.canonical) << c.text;
    } else {
      EXPECT_FALSE(id.has_value()) << c.text;
    }
  }
}

TEST(InstallationId, AddedToAddressExactlyOnce) {
  // Both old installation_id values disappear, the other parameters keep their order, the empty
  // "leer=" survives, and the new identifier goes last but before the fragment.
  EXPECT_EQ(
      url_with_installation_id(
          "https://status.example/v1/state?installation_id=alt&leer=&a=b+c&installation_id=x#frag",
          ID),
      std::string("https://status.example/v1/state?leer=&a=b+c&installation_id=") + ID + "#frag");
  EXPECT_EQ(url_with_installation_id("https://h/p", ID),
            std::string("https://h/p?installation_id=") + ID);
  // The query is written anew rather than copied: %20 comes back as a plus sign, while %C3%A4 and
  // %2F stay escaped.
  EXPECT_EQ(url_with_installation_id("https://h/p?q=%C3%A4%20x&k=1%2F2", ID),
            std::string("https://h/p?q=%C3%A4+x&k=1%2F2&installation_id=") + ID);
  try {
    url_with_installation_id("https://h/p", "c232ab00-9414-11ec-b3c8-9f6bdeced846");
    ADD_FAILURE();
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(), "Die Installations-ID ist keine UUID4.");
  }
}

TEST(UpdateCheck, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, so 10 beats 9. With equal beginnings the longer version is greater,
  // even if the extra part is 0. A part without digits counts as 0, which makes "v3.beta" equal to
  // "3.0", and the suffix -rc1 ranks above the plain version.
  const Case cases[] = {
      {"2.10", "2.9", 1},        {"2.9.6.0", "2.9.6", 1},
      {"2.9.6", "2.9.6", 0},     {" 2.9.6 ", "2.9.6", 0},
      {"2.9.5", "2.9.6", -1},    {"v3.beta", "3.0", 0},
      {"2.9.6-rc1", "2.9.6", 1}, {"", "0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(UpdateCheck, GracePeriodCountsFromFirstNotice) {
  const Day d{year{2025}, June, day{2}};
  const ordered_json state = {{"latest_version", "2.10.0"},
                              {"first_notice_date", "2025-06-02"},
                              {"last_successful_check", "2025-06-02T10:00:00+02:00"},
                              {"download_url", "https://example.invalid/neu"}};
  struct Case {
    int days_later;
    int remaining;
    bool blocked;
  };
  // Remaining days are 7 minus the days since the notice, kept between 0 and 7: day 6 gives 1, day
  // 30 gives 0 rather than -23, and a clock set back by 3 days gives 7 rather than 10.
  for (const Case& c : {Case{0, 7, false}, Case{6, 1, false}, Case{7, 0, true}, Case{30, 0, true},
                        Case{-3, 7, false}}) {
    const auto decision =
        decision_from_state("2.9.6", state, Day{sys_days{d} + days{c.days_later}});
    EXPECT_TRUE(decision.newer_available);
    EXPECT_EQ(decision.remaining_days, c.remaining) << c.days_later;
    EXPECT_EQ(decision.blocked, c.blocked) << c.days_later;
  }
  const auto blocked = decision_from_state("2.9.6", state, Day{sys_days{d} + days{7}});
  EXPECT_EQ(blocked.message,
            "Version 2.10.0 ist seit mindestens 7 Tagen bekannt. Vor der weiteren Nutzung ist die "
            "Aktualisierung erforderlich.");
  EXPECT_EQ(blocked.download_url, "https://example.invalid/neu");
  EXPECT_TRUE(blocked.checked);
  EXPECT_EQ(decision_from_state("2.9.6", state, d).message,
            "Version 2.10.0 ist verfügbar. Noch 7 Tag(e) bis zur verbindlichen Aktualisierung.");

  // With an empty state the installed version stands in for the latest one, and checked tells this
  // apart from a confirmed result.
  const auto current = decision_from_state("2.9.6", ordered_json::object(), d);
  EXPECT_FALSE(current.checked);
  EXPECT_FALSE(current.newer_available);
  EXPECT_EQ(current.latest_version, "2.9.6");
  EXPECT_EQ(current.remaining_days, 7);
  EXPECT_EQ(current.message, "Die installierte Version ist aktuell.");
  EXPECT_EQ(current.download_url, UPDATE_DOWNLOAD_URL());

  // An unreadable first notice never blocks.
  auto odd = state;
  odd["first_notice_date"] = "bald";
  // 100 days would be far beyond the grace period if the date could be read.
  EXPECT_FALSE(decision_from_state("2.9.6", odd, Day{sys_days{d} + days{100}}).blocked);
  // ordered_json keeps insertion order, so this pins which key is written first.
  EXPECT_EQ(decision_as_dict(current).begin().key(), "checked");
}

}  // namespace
}  // namespace faehre
