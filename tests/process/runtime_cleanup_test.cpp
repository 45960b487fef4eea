/*
 * Checks how leftover work and unpack folders are judged and deleted, and how a session sets up
 * its own folder and takes it down again. Folders are planted with JSON markers or left behind by
 * the helper program, then a cleanup runs and decision_for picks out what it reported for a path.
 * Owner and kind in the marker show whether a folder is ours; pid, start time and executable show
 * whether it is still in use. The session is shared by the whole process, so each one has to be
 * finished before the next test starts its own.
 */
#include "support/runtime_cleanup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/process_identity.h"
#include "platform/process_runner.h"
#include "platform/user_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::Child;
using testing::read_text;
using testing::write_text;

class RuntimeCleanupTest : public testing::Sandbox {
 protected:
  // Ends a session that a test left open, so that the temp variables are restored before the
  // sandbox itself is torn down. Finishing a second time does nothing, which lets tests finish on
  // their own as well.
  void TearDown() override {
    finish_runtime_cleanup();
    Sandbox::TearDown();
  }

  // Builds a marker that fits this running process in pid, start time and executable, so a folder
  // carrying it counts as in use. Tests start from it and spoil single fields.
  static json marker_of_this_process() {
    const auto self = platform::current_process_identity();
    return json{{"owner", RUNTIME_OWNER},
                {"kind", WORK_KIND},
                {"component", "Test"},
                {"pid", ::getpid()},
                {"process_started_at", *self.started_at},
                {"executable", self.executable->string()}};
  }

  // Plants a folder under the work root as an earlier process would have left it. Without a marker
  // the folder stays empty, which stands for one whose owner cannot be shown.
  fs::path make_work_folder(const std::string& name, const std::optional<std::string>& marker) {
    const fs::path folder = owned_work_root() / name;
    fs::create_directories(folder);
    if (marker) write_text(folder / ITEM_MARKER_NAME, *marker);
    return folder;
  }

  // Only the work root; the unpack and temp roots are checked in their own tests.
  static std::vector<CleanupDecision> clean_work_root() {
    StaleCleanupOptions options;
    // An empty list means that no root of this kind is looked at. Leaving the option unset would
    // select the default roots instead.
    options.runtime_roots = std::vector<fs::path>{};
    options.system_temp_roots = std::vector<fs::path>{};
    return cleanup_stale_runtime_artifacts(options);
  }

  // Matches the exact path text. Null means that the cleanup reported nothing for the path, which
  // some tests expect. The pointer leads into the vector passed in, so it has to be looked up
  // again once that vector is assigned anew.
  static const CleanupDecision* decision_for(const std::vector<CleanupDecision>& decisions,
                                             const fs::path& path) {
    for (const auto& d : decisions) {
      if (d.path == path.string()) return &d;
    }
    return nullptr;
  }
};

TEST_F(RuntimeCleanupTest, WorkFolderOfAKilledProcessIsDeletedOnceItIsGone) {
  // The helper prints its work folder and then blocks on stdin, which keeps its session open until
  // the test ends it.
  Child child({PROCESS_HELPER, "session"});
  const fs::path work = child.read_line();
  ASSERT_TRUE(fs::is_directory(work));

  // While it lives the folder is its own.
  auto decisions = clean_work_root();
  ASSERT_NE(decision_for(decisions, work), nullptr);
  EXPECT_EQ(decision_for(decisions, work)->action, "skipped");
  EXPECT_EQ(decision_for(decisions, work)->reason, "zugehörige Instanz ist noch aktiv");
  EXPECT_TRUE(fs::is_directory(work));

  child.kill_hard();
  // Until it is reaped a killed child remains as a zombie and its process number stays taken, so
  // the cleanup could still find the process.
  child.reap();
  ASSERT_TRUE(fs::is_directory(work));  // a killed process cleans nothing up
  decisions = clean_work_root();
  ASSERT_NE(decision_for(decisions, work), nullptr);
  EXPECT_EQ(decision_for(decisions, work)->action, "deleted");
  EXPECT_EQ(decision_for(decisions, work)->reason, "inaktive Kojenwacht-Altlast");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_NE(read_text(paths::LOG_PATH())
                .find("Kojenwacht-Laufzeitpflege | Bereinigung: deleted; Pfad=" + work.string() +
                      "; Grund=inaktive Kojenwacht-Altlast"),
            std::string::npos);
}

TEST_F(RuntimeCleanupTest, ProcessEndingNormallyRemovesItsOwnWorkFolder) {
  Child child({PROCESS_HELPER, "session"});
  const fs::path work = child.read_line();
  ASSERT_TRUE(fs::is_directory(work));
  // End of input lets the helper return from main without calling finish_runtime_cleanup, so the
  // folder has to be removed by the process exit itself.
  child.close_stdin();
  EXPECT_EQ(child.reap(), 0);
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(RuntimeCleanupTest, MarkerDecidesWhetherAFolderIsOwnAndInUse) {
  const json live = marker_of_this_process();
  // Copies the live marker and changes one key, so each case built with it shows the effect of
  // that field alone.
  auto with = [&](const char* key, json value) {
    json m = live;
    m[key] = std::move(value);
    return m.dump();
  };
  std::string upper_exe = live["executable"].get<std::string>();
  for (char& c : upper_exe) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A live process has to match in pid, executable (ignoring case) and start time, the latter with
  // some tolerance: for a start at 1000.0 a marker saying 1001.5 still fits, one saying 990.0 does
  // not. A start that is no number and a pid of zero or below count as not running. Ownership
  // comes first: with a missing, unreadable or foreign marker the folder is kept whatever its pid.
  // A leading byte order mark does not make a marker unreadable.
  const struct {
    const char* name;
    std::optional<std::string> marker;
    const char* action;
    const char* reason;
  } cases[] = {
      {"instance-1-live", live.dump(), "skipped", "zugehörige Instanz ist noch aktiv"},
      {"instance-2-case", with("executable", upper_exe), "skipped",
       "zugehörige Instanz ist noch aktiv"},
      {"instance-3-nearstart",
       with("process_started_at", live["process_started_at"].get<double>() + 1.5), "skipped",
       "zugehörige Instanz ist noch aktiv"},
      // The number now belongs to another program, or to a later process.
      {"instance-4-otherexe", with("executable", "/usr/bin/anderes-programm"), "deleted",
       "inaktive Kojenwacht-Altlast"},
      {"instance-5-otherstart",
       with("process_started_at", live["process_started_at"].get<double>() - 10.0), "deleted",
       "inaktive Kojenwacht-Altlast"},
      {"instance-6-textstart", with("process_started_at", "gestern"), "deleted",
       "inaktive Kojenwacht-Altlast"},
      {"instance-7-nopid", with("pid", 0), "deleted", "inaktive Kojenwacht-Altlast"},
      {".deleting-kojenwacht-8", with("pid", -5), "deleted", "inaktive Kojenwacht-Altlast"},
      // Not provably ours: never deleted.
      {"instance-9-nomarker", std::nullopt, "skipped",
       "eindeutiger Kojenwacht-Eigentumsmarker fehlt"},
      {"instance-10-foreign", with("owner", "org.example.runtime.v1"), "skipped",
       "eindeutiger Kojenwacht-Eigentumsmarker fehlt"},
      {"instance-11-otherkind", with("kind", UNPACK_KIND), "skipped",
       "eindeutiger Kojenwacht-Eigentumsmarker fehlt"},
      {"instance-12-broken", std::string("{\"owner\": "), "skipped",
       "eindeutiger Kojenwacht-Eigentumsmarker fehlt"},
      {"instance-13-array", std::string("[1]"), "skipped",
       "eindeutiger Kojenwacht-Eigentumsmarker fehlt"},
      {"instance-14-bom", "\xEF\xBB\xBF" + with("pid", 0), "deleted",
       "inaktive Kojenwacht-Altlast"},
  };
  std::vector<fs::path> folders;
  for (const auto& c : cases) folders.push_back(make_work_folder(c.name, c.marker));
  // One pass judges all folders together, so a deletion in one case must not disturb its
  // neighbours.
  const auto decisions = clean_work_root();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto* d = decision_for(decisions, folders[i]);
    ASSERT_NE(d, nullptr) << cases[i].name;
    EXPECT_EQ(d->action, cases[i].action) << cases[i].name;
    EXPECT_EQ(d->reason, cases[i].reason) << cases[i].name;
    // The reported action has to agree with the disk: "deleted" means gone, anything else means
    // still there.
    EXPECT_EQ(fs::exists(folders[i]), std::string(cases[i].action) != "deleted") << cases[i].name;
  }
}

TEST_F(RuntimeCleanupTest, LinksAreNeitherDeletedNorFollowed) {
  testing::TempDir outside;
  // Pid 0 never counts as a live process, so by this marker alone the folder would be deleted.
  // Only the handling of links protects the outside folder.
  const json dead = {{"owner", RUNTIME_OWNER}, {"kind", WORK_KIND}, {"pid", 0}};
  write_text(outside.path() / ITEM_MARKER_NAME, dead.dump());
  write_text(outside.path() / "wertvoll.txt", "bleibt");
  fs::create_directories(owned_work_root());
  // The link is named like a work folder, and the marker behind it would pass as ours. It has to
  // be recognised as a link before that marker counts.
  const fs::path link = owned_work_root() / "instance-77-link";
  fs::create_directory_symlink(outside.path(), link);
  // A stale folder of ours that holds a link to the outside.
  const fs::path stale = make_work_folder("instance-78-stale", dead.dump());
  // Deleting the stale folder has to remove this link itself and not descend through it.
  fs::create_directory_symlink(outside.path(), stale / "verweis");

  const auto decisions = clean_work_root();
  ASSERT_NE(decision_for(decisions, link), nullptr);
  EXPECT_EQ(decision_for(decisions, link)->action, "skipped");
  EXPECT_EQ(decision_for(decisions, link)->reason,
            "Verknüpfung oder Reparse-Point wird nicht gelöscht");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(decision_for(decisions, stale)->action, "deleted");
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_EQ(read_text(outside.path() / "wertvoll.txt"), "bleibt");
  EXPECT_TRUE(fs::exists(outside.path() / ITEM_MARKER_NAME));
}

TEST_F(RuntimeCleanupTest, UnmarkedUnpackFoldersAreKeptWhileAProgramOfOursMayUseThem) {
  // A process whose program file is called like ours.
  testing::TempDir bin;
  // The file name is what makes the process count as one of ours, hence the copy of the helper
  // under this name.
  const fs::path program = bin.path() / "kojenwacht";
  fs::copy_file(PROCESS_HELPER, program);
  fs::permissions(program, fs::perms::owner_all);
  auto child = std::make_unique<Child>(std::vector<std::string>{program.string(), "wait"});
  ASSERT_EQ(child->read_line(), "ready");
  const std::string pid = std::to_string(child->pid());

  const fs::path runtime = owned_runtime_roots().front();
  // For pid 1234 the folders are _MEI1234, _MEI12344 and _MEIabc. The first two may belong to the
  // live child, because its number can be followed by further digits. The third holds no number
  // and is skipped with or without the child.
  const fs::path exact = runtime / ("_MEI" + pid);
  const fs::path prefixed = runtime / ("_MEI" + pid + "4");
  const fs::path letters = runtime / "_MEIabc";
  for (const auto& f : {exact, prefixed, letters}) fs::create_directories(f);
  testing::TempDir temp_root;
  const fs::path foreign_temp = temp_root.path() / "_MEI123";
  fs::create_directories(foreign_temp);

  StaleCleanupOptions options;
  // The runtime roots stay at their default, which includes the folder planted above. The temp
  // roots are replaced so that the machine's real temp folder is not searched.
  options.system_temp_roots = std::vector<fs::path>{temp_root.path()};
  auto decisions = cleanup_stale_runtime_artifacts(options);
  for (const auto& f : {exact, prefixed}) {
    ASSERT_NE(decision_for(decisions, f), nullptr);
    EXPECT_EQ(decision_for(decisions, f)->reason,
              "mögliche Kojenwacht-Entpackinstanz ist noch aktiv");
  }
  EXPECT_EQ(decision_for(decisions, letters)->action, "skipped");
  // In a shared temp root an unmarked folder may be anyone's, so it does not even get a "skipped"
  // decision.
  EXPECT_EQ(decision_for(decisions, foreign_temp), nullptr);

  child.reset();  // killed and reaped
  // With the child gone nothing of ours can be using the numbered folders, so they go although
  // they have no marker.
  decisions = cleanup_stale_runtime_artifacts(options);
  for (const auto& f : {exact, prefixed}) {
    EXPECT_EQ(decision_for(decisions, f)->action, "deleted");
    EXPECT_EQ(decision_for(decisions, f)->reason,
              "verwaiste Kojenwacht-Entpackung vor dem Laufzeithaken");
    EXPECT_FALSE(fs::exists(f));
  }
  EXPECT_TRUE(fs::is_directory(letters));
  // Other programs' folders in the temp root: untouched, unreported, unlogged.
  EXPECT_TRUE(fs::is_directory(foreign_temp));
  EXPECT_EQ(decision_for(decisions, foreign_temp), nullptr);
  EXPECT_EQ(read_text(paths::LOG_PATH()).find(foreign_temp.string()), std::string::npos);
}

// Sets an environment variable for one scope.
class ScopedVariable {
 public:
  // The old value is read in the initialiser list, before the body overwrites it.
  ScopedVariable(const char* name, const fs::path& value)
      : name_(name), before_(platform::get_environment(name)) {
    set(value);
  }
  ~ScopedVariable() { platform::set_environment(name_, before_); }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  void set(const fs::path& value) { platform::set_environment(name_, value.string()); }

 private:
  // Only the pointer is kept, so the name has to outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> before_;
};

TEST_F(RuntimeCleanupTest, StartsLookThroughTheTempRootsOncePerIntervalAndWhenTheyChange) {
  testing::TempDir run;
  testing::TempDir first;
  testing::TempDir second;
  // A cleanup mutex of this test's own, so no concurrent test takes the look.
  const ScopedVariable runtime("XDG_RUNTIME_DIR", run.path());
  // Declared after the folders, so it is destroyed first and TEMP no longer points at them when
  // they are removed.
  ScopedVariable temp("TEMP", first.path());
  // Unlike the unmarked folder in the test before, this one carries our marker with a dead pid, so
  // it may be deleted even in a shared temp root.
  const auto leave_stale = [](const fs::path& root, const std::string& name) {
    const json gone = {{"owner", RUNTIME_OWNER}, {"kind", UNPACK_KIND}, {"pid", 0}};
    write_text(root / name / ITEM_MARKER_NAME, gone.dump());
    return root / name;
  };
  // Stands for one program start. Finishing matters for the next round, as the session points TEMP
  // at its work folder and only the end puts the test's root back.
  const auto start_and_finish = [] {
    start_runtime_cleanup("Kojenwacht-Test");
    finish_runtime_cleanup();
  };
  const fs::path stale = leave_stale(first.path(), "_MEI1");
  start_and_finish();
  EXPECT_FALSE(fs::exists(stale));
  // The modification time of this file tells when the temp roots were last looked through.
  const fs::path stamp = runtime_product_folder() / TEMP_LOOK_STAMP_NAME;
  ASSERT_TRUE(fs::is_regular_file(stamp));

  const fs::path left = leave_stale(first.path(), "_MEI2");
  start_and_finish();
  EXPECT_TRUE(fs::exists(left)) << "looked again within the interval";

  // A look that has aged, or a stamp ahead of a clock that went back.
  using std::chrono::minutes;
  // The first shift makes the last look one minute older than the interval, the second puts it ten
  // minutes into the future. If a future stamp counted as recent, a clock set back would hold off
  // the next look until it had caught up.
  for (const auto shift : {-(TEMP_LOOK_INTERVAL + minutes(1)), minutes(10)}) {
    const fs::path aged = leave_stale(first.path(), "_MEI3");
    // File times use a clock of their own, so the system time has to be converted before it is
    // set.
    fs::last_write_time(
        stamp, std::chrono::file_clock::from_sys(std::chrono::system_clock::now() + shift));
    start_and_finish();
    EXPECT_FALSE(fs::exists(aged)) << shift.count();
  }
  // The folder spared within the interval is caught up on by the later look.
  EXPECT_FALSE(fs::exists(left));

  // Other roots than at the last look are looked through at once.
  temp.set(second.path());
  // The stamp is fresh from the loop above, so only the changed root can bring about this look.
  const fs::path elsewhere = leave_stale(second.path(), "_MEI4");
  start_and_finish();
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(RuntimeCleanupTest, SessionRedirectsTemporaryFoldersAndRestoresThem) {
  // The value is copied into a string, as the pointer from getenv may not survive later changes to
  // the environment. TEMP is then unset and TMP set, so that both kinds of restoring are checked.
  const char* original_tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> saved_tmpdir =
      original_tmpdir ? std::optional<std::string>(original_tmpdir) : std::nullopt;
  ::unsetenv("TEMP");
  ::setenv("TMP", "/vorher", 1);

  RuntimeCleanupSession& session = start_runtime_cleanup("Kojenwacht-Test");
  // A second start returns the running session, and its other component name is not taken over, as
  // the marker below shows.
  EXPECT_EQ(&start_runtime_cleanup("anders"), &session);
  const fs::path work = session.work_path();
  EXPECT_EQ(work.parent_path(), owned_work_root());
  // Process 4711 would get "instance-4711-" followed by 32 lowercase hex digits.
  EXPECT_TRUE(
      std::regex_match(work.filename().string(),
                       std::regex("instance-" + std::to_string(::getpid()) + "-[0-9a-f]{32}")));
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) EXPECT_EQ(std::getenv(name), work.string());
  EXPECT_TRUE(runtime_cleanup_state().active);
  EXPECT_EQ(runtime_cleanup_state().work_path, work.string());

  const json marker = json::parse(read_text(work / ITEM_MARKER_NAME));
  EXPECT_EQ(marker["owner"], RUNTIME_OWNER);
  EXPECT_EQ(marker["kind"], "work");
  EXPECT_EQ(marker["component"], "Kojenwacht-Test");
  EXPECT_EQ(marker["pid"], ::getpid());
  EXPECT_TRUE(marker_process_is_active(marker));
  // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      marker["token"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(marker["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")));
  const json root_marker = json::parse(read_text(owned_work_root() / ROOT_MARKER_NAME));
  EXPECT_EQ(root_marker["purpose"], "process-work");
  // The start's own stale cleanup may have been left to a concurrent process.
  StaleCleanupOptions no_temp;
  no_temp.system_temp_roots = std::vector<fs::path>{};
  cleanup_stale_runtime_artifacts(no_temp);
  for (const fs::path& root : owned_runtime_roots()) {
    const json runtime_marker = json::parse(read_text(root / ROOT_MARKER_NAME));
    EXPECT_EQ(runtime_marker["owner"], RUNTIME_OWNER);
    EXPECT_EQ(runtime_marker["purpose"], UNPACK_ROOT_PURPOSE);
  }

  finish_runtime_cleanup();
  // The reference is still used after the end, so the session object has to outlive
  // finish_runtime_cleanup.
  EXPECT_TRUE(session.closed());
  EXPECT_FALSE(fs::exists(work));
  // A variable that was unset before has to be unset again, not left empty.
  EXPECT_EQ(std::getenv("TEMP"), nullptr);
  EXPECT_STREQ(std::getenv("TMP"), "/vorher");
  EXPECT_EQ(platform::get_environment("TMPDIR"), saved_tmpdir);
  EXPECT_FALSE(runtime_cleanup_state().active);
  finish_runtime_cleanup();  // nothing left to do
  ::unsetenv("TMP");
}

TEST_F(RuntimeCleanupTest, BadRootMarkerStopsTheStart) {
  const fs::path work_root = owned_work_root();
  const fs::path marker = work_root / ROOT_MARKER_NAME;
  // Text that is no JSON and JSON that is no object are reported as an invalid marker. A readable
  // marker counts as foreign if the owner differs, and also if the owner is ours but the purpose
  // belongs to another kind of root.
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"kein json", "Ungültiger Kojenwacht-Wurzelmarker: " + marker.string()},
      {"[\"owner\"]", "Ungültiger Kojenwacht-Wurzelmarker: " + marker.string()},
      {json{{"owner", "org.example.runtime.v1"}, {"purpose", "process-work"}}.dump(),
       "Fremder Laufzeitpfad wird nicht benutzt: " + work_root.string()},
      {json{{"owner", RUNTIME_OWNER}, {"purpose", UNPACK_ROOT_PURPOSE}}.dump(),
       "Fremder Laufzeitpfad wird nicht benutzt: " + work_root.string()},
  };
  const auto tmpdir_before = platform::get_environment("TMPDIR");
  for (const auto& c : cases) {
    write_text(marker, c.content);
    try {
      start_runtime_cleanup("Kojenwacht-Test");
      ADD_FAILURE() << "started with " << c.content;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // A start that throws must leave nothing half done: no active session and no redirected
    // TMPDIR.
    EXPECT_FALSE(runtime_cleanup_state().active);
    EXPECT_EQ(platform::get_environment("TMPDIR"), tmpdir_before);
  }
}

TEST_F(RuntimeCleanupTest, WatchdogEndsAStuckRunWith124AfterLogging) {
  // The helper sets the limit to one second and then pauses forever. The 60 seconds are only a
  // backstop, so a run that did not time out was ended by the watchdog.
  const auto stuck =
      platform::run_program({PROCESS_HELPER, "session", "watchdog", "1"}, std::chrono::seconds(60));
  ASSERT_FALSE(stuck.timed_out);
  EXPECT_EQ(stuck.exit_code, WATCHDOG_EXIT_CODE);
  EXPECT_NE(read_text(paths::LOG_PATH())
                .find("| ERROR   | Kojenwacht-Laufzeitpflege | Gesamtlaufzeit von 1 Sekunden "
                      "überschritten; der festgefahrene Hintergrundlauf wird beendet und beim "
                      "nächsten Start bereinigt."),
            std::string::npos);
  // Its work folder stays for the next start to clean.
  const fs::path left_behind = trim(stuck.out);
  EXPECT_TRUE(fs::is_directory(left_behind));

  // The marker now names a process that is gone, so an ordinary pass takes the folder away.
  const auto decisions = clean_work_root();
  ASSERT_NE(decision_for(decisions, left_behind), nullptr);
  EXPECT_EQ(decision_for(decisions, left_behind)->action, "deleted");

  // This helper arms a limit of 600 seconds and finishes at once. The exit code 0 within 60
  // seconds shows that an armed watchdog neither delays a normal end nor changes its code.
  const auto in_time =
      platform::run_program({PROCESS_HELPER, "session", "close"}, std::chrono::seconds(60));
  EXPECT_EQ(in_time.exit_code, 0);
  // Without this check an empty output would pass the next line, since an empty path does not
  // exist either.
  EXPECT_FALSE(trim(in_time.out).empty());
  EXPECT_FALSE(fs::exists(trim(in_time.out)));
}

}  // namespace
}  // namespace faehre
