/*
 * Runs the installation identifier and the update check against a sandboxed user directory. The
 * identity cases seed the identifier file and its mirrored user value, then check which one wins
 * and that both agree afterwards. The update cases talk HTTPS to a simulated service and read the
 * state file back. Within the daily test the steps depend on their order, because each check
 * starts from the state the one before it stored; the day is passed in, so a week goes by without
 * waiting.
 */
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/installation_id.h"
#include "platform/files.h"
#include "platform/user_values.h"
#include "sim/status_service.h"
#include "support/update_check.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

const char* const A = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const B = "7d444840-9dc0-41d4-a5cf-1a7e1c9e0c0e";

class IdentityTest : public testing::Sandbox {
 protected:
  std::filesystem::path id_file() const { return default_installation_id_file(); }
  std::optional<std::string> mirror() const {
    return platform::read_user_value(INSTALLATION_REGISTRY_KEY, INSTALLATION_REGISTRY_VALUE);
  }
};

TEST_F(IdentityTest, MirrorWinsAndCopiesAreRepaired) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> registry;
    std::optional<std::string> expected;    // nothing: a new identifier
    std::optional<std::string> file_after;  // nothing: the chosen identifier and LF
  };
  // The fourth row returns the lower-case form of A but leaves the braces and capitals in the file
  // as they were. In the last row the stray bytes make the file unusable, and the mirror is
  // accepted despite the spaces around it.
  const Case cases[] = {
      {"both differ", std::string(A) + "\n", std::string(B), std::string(B), std::nullopt},
      {"only file", std::string(A) + "\n", std::nullopt, std::string(A), std::string(A) + "\n"},
      {"version 1 in file", "c232ab00-9414-11ec-b3c8-9f6bdeced846\n", std::nullopt, std::nullopt,
       std::nullopt},
      {"other spelling kept", "{0F8FAD5B-D9CB-469F-A165-70867728950E}", std::nullopt,
       std::string(A), "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"not ascii", std::string(A) + "\xC3\xA4", std::string(" ") + B + " ", std::string(B),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row has to start with neither copy stored. A mirror left over from "both differ" would
    // win over the file in the "only file" row.
    std::filesystem::remove_all(user_dir());
    if (c.file) testing::write_text(id_file(), *c.file);
    if (c.registry) {
      platform::write_user_value(INSTALLATION_REGISTRY_KEY, INSTALLATION_REGISTRY_VALUE,
                                 *c.registry);
    }
    const std::string id = get_installation_id();
    if (c.expected) {
      EXPECT_EQ(id, *c.expected) << c.name;
    } else {
      // A new identifier cannot be predicted, so the test asks only that it is valid and differs
      // from A.
      EXPECT_TRUE(valid_installation_id(id).has_value()) << c.name;
      EXPECT_NE(id, A) << c.name;
    }
    // Without a file_after the file must have been rewritten with the returned identifier and a
    // line feed, as in "both differ", where A in the file gives way to B.
    EXPECT_EQ(testing::read_text(id_file()), c.file_after.value_or(id + "\n")) << c.name;
    // Compared after normalising, since the mirror may hold another spelling of the same
    // identifier.
    EXPECT_EQ(valid_installation_id(mirror().value_or("")), id) << c.name;
    // The second call must find what the first one stored; an identifier that was made but not
    // saved would differ here.
    EXPECT_EQ(get_installation_id(), id) << c.name;
  }
}

class UpdateCheckTest : public testing::Sandbox {
 protected:
  // The certificates are made once and shared by the tests of this suite. They are written below
  // certs_, so that directory has to outlive their use.
  static void SetUpTestSuite() {
    certs_ = new testing::TempDir();
    tls_ = new sim::TlsFiles(sim::make_test_certificates(certs_->path()));
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete certs_;
  }
  // The sandbox comes first because the identifier file is written into its user directory.
  // Storing A beforehand makes the identifier in the request address predictable.
  void SetUp() override {
    Sandbox::SetUp();
    ::setenv("KOJENWACHT_CA_FILE", tls_->ca_file.c_str(), 1);
    service_ = std::make_unique<sim::StatusService>(*tls_);
    const std::string url = service_->url("/morvent/tidora-explorer/update.json");
    ::setenv("KOJENWACHT_UPDATE_URL", url.c_str(), 1);
    testing::write_text(default_installation_id_file(), std::string(A) + "\n");
  }
  // Takes things down in reverse: the service, then the variables that point to it, then the
  // sandbox.
  void TearDown() override {
    service_.reset();
    ::unsetenv("KOJENWACHT_CA_FILE");
    ::unsetenv("KOJENWACHT_UPDATE_URL");
    Sandbox::TearDown();
  }
  ordered_json state() const {
    return ordered_json::parse(platform::read_file(default_update_state_file()));
  }
  static testing::TempDir* certs_;
  static sim::TlsFiles* tls_;
  std::unique_ptr<sim::StatusService> service_;
};
testing::TempDir* UpdateCheckTest::certs_ = nullptr;
sim::TlsFiles* UpdateCheckTest::tls_ = nullptr;

TEST_F(UpdateCheckTest, DailyAttemptGraceAndMaskedErrors) {
  const Day d{year{2025}, June, day{2}};
  // The state file starts with a UTF-8 byte order mark and holds a key the update check does not
  // use. The check must read past the mark and keep the key when it writes the file again.
  testing::write_text(default_update_state_file(),
                      "\xEF\xBB\xBF{\"eigener_schluessel\": \"bleibt\"}");
  service_->respond_with(
      {200, {}, R"({"version":"2.10.0","download_url":"https://x.example/neu"})"});
  auto first = check_for_updates("2.9.6", std::nullopt, d);
  EXPECT_TRUE(first.newer_available);
  // The day of the first notice still has the whole grace period ahead: 7 - 0 = 7.
  EXPECT_EQ(first.remaining_days, 7);
  EXPECT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(service_->requests()[0].target,
            std::string("/morvent/tidora-explorer/update.json?installation_id=") + A);
  EXPECT_EQ(state()["eigener_schluessel"], "bleibt");
  EXPECT_EQ(state()["first_notice_date"], "2025-06-02");

  // Same day: no second attempt unless forced.
  check_for_updates("2.9.6", std::nullopt, d);
  EXPECT_EQ(service_->requests().size(), 1u);
  check_for_updates("2.9.6", std::nullopt, d, nullptr, true);
  EXPECT_EQ(service_->requests().size(), 2u);

  // An even newer version keeps the first notice; after seven days work stops.
  service_->respond_with({200, {}, R"({"latest_version":"2.11"})"});
  const Day week_later{sys_days{d} + days{7}};
  auto blocked = check_for_updates("2.9.6", std::nullopt, week_later);
  // 2 June plus 7 days is 9 June, which leaves 7 - 7 = 0 days. Had 2.11 started a new countdown, 7
  // days would remain and work would go on.
  EXPECT_TRUE(blocked.blocked);
  EXPECT_EQ(blocked.latest_version, "2.11");
  EXPECT_EQ(state()["first_notice_date"], "2025-06-02");
  // Receives only the installed version, so the refusal has to come from the state that the checks
  // above stored.
  EXPECT_THROW(require_work_allowed("2.9.6"), UpdateRequired);
  try {
    require_work_allowed("2.9.6");
  } catch (const UpdateRequired& e) {
    EXPECT_EQ(std::string(e.what()), blocked.message + " " + UPDATE_DOWNLOAD_URL());
  }

  // A document without a version keeps the previous one; an HTTP error text
  // naming the address is stored with the identifier masked.
  service_->respond_with({200, {}, R"({"download_url":"https://y.example"})"});
  auto no_version = check_for_updates("2.9.6", std::nullopt, Day{sys_days{d} + days{8}});
  EXPECT_EQ(no_version.latest_version, "2.11");
  EXPECT_EQ(no_version.error, "Die Online-Versionsdatei enthält keine Versionsnummer.");
  service_->respond_with({500, {}, "kaputt"});
  auto failed = check_for_updates("2.9.6", std::nullopt, Day{sys_days{d} + days{9}});
  EXPECT_EQ(failed.error.find(A), std::string::npos);
  EXPECT_NE(failed.error.find("installation_id=<installation_id>"), std::string::npos)
      << failed.error;
  // A failed request does not lift the block; the stored version and first notice still decide.
  EXPECT_TRUE(failed.blocked);

  // The updated program sees no newer version: the countdown ends.
  service_->respond_with({200, {}, R"({"latest_version":"2.11"})"});
  auto updated = check_for_updates("2.11", std::nullopt, Day{sys_days{d} + days{10}});
  EXPECT_FALSE(updated.newer_available);
  // The date has to go, otherwise the next newer version would inherit 2 June as its first notice
  // and block at once.
  EXPECT_FALSE(state().contains("first_notice_date"));
  EXPECT_NO_THROW(require_work_allowed("2.11"));
}

}  // namespace
}  // namespace faehre

namespace faehre {
namespace {

TEST_F(UpdateCheckTest, HostileVersionAnswersAreStoredAsGermanErrors) {
  service_->respond_with({200, {}, R"({"version":"2.10.0"})"});
  // The last row names column 65 because 64 levels are allowed and the 65th opening character on
  // the single line is the first one too many.
  const struct {
    sim::HostileMode mode;
    std::string error;
  } cases[] = {
      {sim::HostileMode::endless,
       "Die Online-Versionsdatei ist zu groß (mehr als 64 KiB) und wurde verworfen."},
      {sim::HostileMode::huge,
       "Die Online-Versionsdatei ist zu groß (mehr als 64 KiB) und wurde verworfen."},
      {sim::HostileMode::deep,
       "Die Online-Versionsdatei ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, "
       "Spalte 65)."},
  };
  for (const auto& c : cases) {
    service_->respond_hostile(c.mode);
    // Forced, so that the rule of one attempt a day cannot swallow a later case.
    const auto decision = check_for_updates("2.9.6", std::nullopt, std::nullopt, nullptr, true);
    EXPECT_FALSE(decision.newer_available) << hostile_mode_name(c.mode);
    EXPECT_EQ(state()["last_error"], c.error) << hostile_mode_name(c.mode);
  }
  // A redirect is not followed; its body does not count as the version document.
  service_->respond_hostile(sim::HostileMode::redirect);
  const auto redirected = check_for_updates("2.9.6", std::nullopt, std::nullopt, nullptr, true);
  EXPECT_FALSE(redirected.newer_available);
  EXPECT_NE(state()["last_error"].get<std::string>().find("HTTP 302"), std::string::npos);
}

}  // namespace
}  // namespace faehre
