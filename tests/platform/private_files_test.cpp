// Private data below the root: made for the user alone, narrowed when an
// earlier version made it for everyone, and never written through a link
// someone planted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/config.h"
#include "core/database.h"
#include "core/paths.h"
#include "platform/credential_store.h"
#include "platform/named_mutex.h"
#include "support/error_report.h"
#include "support/logging.h"
#include "support/private_files.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Uses lstat so that a link reports on itself and not on its target. A path that cannot be
// examined gives 0, which matches none of the expected modes. The mask 07777 keeps the setuid,
// setgid and sticky bits, so a stray one fails the comparison with 0600 too.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The usual umask, so that modes come from our code and not from the test run.
class UsualUmask {
 public:
  // umask() returns the old mask while setting the new one, so one call does both. Under 022 a
  // file created with 0666 ends up as 0644; a 0600 seen by a test was therefore asked for by the
  // code.
  UsualUmask() : saved_(::umask(022)) {}
  ~UsualUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Adds a "victim" folder beside the sandbox root, outside the program's own folders. Tests point
// links at it and then check that its content and modes are unchanged.
class PrivateFiles : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    victim_ = root().parent_path() / "victim";
    fs::create_directories(victim_);
    write_text(victim_ / "file", "opfer");
  }

  // What the victim folder holds, name and content.
  std::vector<std::string> victim_listing() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(victim_)) {
      // A file becomes "name=content" and a folder "name=/", so the untouched victim folder reads
      // as the single entry "file=opfer". A new file shows up as well as a changed one.
      out.push_back(entry.path().lexically_relative(victim_).string() + "=" +
                    (entry.is_regular_file() ? read_text(entry.path()) : "/"));
    }
    return out;
  }

  // As a fixture member it is in force before SetUp runs and is restored when the fixture is
  // destroyed.
  UsualUmask umask_;
  fs::path victim_;
};

TEST_F(PrivateFiles, NewFilesAndFoldersAreForTheUserAlone) {
  log("Zeile");
  // The path is kept because the function picks the file name itself.
  const fs::path report = create_error_report("Fehler");
  connect_db(paths::RESERVATION_DB_PATH()).finish();
  save_config(AccountConfig{});
  struct Case {
    fs::path path;
    unsigned mode;
  };
  // Folders need the execute bit to be entered, hence 0700 where files get 0600.
  const std::vector<Case> cases = {
      {paths::LOG_DIR(), 0700},
      {paths::LOG_PATH(), 0600},
      {paths::ERROR_REPORT_DIR(), 0700},
      {report, 0600},
      {paths::RESERVATION_DB_PATH().parent_path(), 0700},
      {paths::RESERVATION_DB_PATH(), 0600},
      {paths::CONFIG_PATH(), 0600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
  }
}

TEST_F(PrivateFiles, EarlierFilesAreNarrowedOnceAndLinksLeftAlone) {
  const std::vector<fs::path> files = {
      paths::CONFIG_PATH(), paths::RESERVATION_DB_PATH(),
      paths::DB_BACKUP_DIR() / "reservierer-1.sqlite3", paths::LOG_PATH(),
      paths::ERROR_REPORT_DIR() / "Kojenwacht-Fehlerbericht-1.txt"};
  for (const fs::path& file : files) {
    write_text(file, "x");
    // Set explicitly, so the starting mode does not depend on how write_text created the file.
    fs::permissions(file, fs::perms(0644));
  }
  for (const fs::path& folder : {paths::DB_BACKUP_DIR(), paths::ERROR_REPORT_DIR()}) {
    fs::permissions(folder, fs::perms(0755));
  }
  fs::permissions(victim_ / "file", fs::perms(0644));
  // chmod follows links, so a sweep that did not skip this one would turn the victim's 0644 into
  // 0600.
  fs::create_symlink(victim_ / "file", paths::LOG_DIR() / "link.log");

  std::vector<fs::path> changed = restrict_private_files();
  std::sort(changed.begin(), changed.end());
  // Paths are relative to the root and hold folders as well as files. "link.log" is missing
  // because links are passed over. Both lists are sorted, so the order in which the sweep visits
  // them does not matter.
  std::vector<fs::path> expected = {"faehre_config.json",
                                    "data",
                                    "data/reservierer.sqlite3",
                                    "data/backups",
                                    "data/backups/reservierer-1.sqlite3",
                                    "logs",
                                    "logs/Kojenwacht.log",
                                    "logs/fehlerberichte",
                                    "logs/fehlerberichte/Kojenwacht-Fehlerbericht-1.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changed, expected);
  for (const fs::path& file : files) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(mode_of(paths::DB_BACKUP_DIR()), 0700u);
  EXPECT_EQ(mode_of(victim_ / "file"), 0644u);  // behind a link: not ours to change
  // The result lists what was changed, not what was looked at, so a second run has nothing to
  // report.
  EXPECT_TRUE(restrict_private_files().empty());
}

// Each case plants a link where the program is about to write, lets the program act, and compares
// the victim folder before and after. Whether the program throws or quietly skips the write is
// left open.
TEST_F(PrivateFiles, PlantedLinksAreNeverWrittenThrough) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::function<void()> act;  // may throw; what counts is where bytes went
  };
  const fs::path lock = root() / "credentials.json.lock";
  const std::vector<Case> cases = {
      {"log file",
       [&] {
         fs::create_directories(paths::LOG_DIR());
         fs::create_symlink(victim_ / "file", paths::LOG_PATH());
       },
       [] { log("Zeile für das Opfer"); }},
      {"old log file begun anew",
       [&] {
         fs::create_directories(paths::LOG_DIR());
         // Dates the link's target 48 hours back for the case in which the log is begun anew
         // instead of being appended to.
         fs::last_write_time(victim_ / "file",
                             fs::file_time_type::clock::now() - std::chrono::hours(48));
         fs::create_symlink(victim_ / "file", paths::LOG_PATH());
       },
       [] { log("Zeile für das Opfer"); }},
      {"log file swapped between two lines", [] { log("erste Zeile"); },
       [&] {
         // Here the link appears only after a first line has gone to a real file, so checking the
         // path just once, at the first write, would not be enough.
         fs::remove(paths::LOG_PATH());
         fs::create_symlink(victim_ / "file", paths::LOG_PATH());
         log("zweite Zeile");
       }},
      {"logs folder", [&] { fs::create_directory_symlink(victim_, paths::LOG_DIR()); },
       [] {
         // The report folder lies below the logs folder, so one link at "logs" would redirect both
         // writes.
         log("Zeile für das Opfer");
         create_error_report("Bericht für das Opfer");
       }},
      {"error report folder",
       [&] {
         fs::create_directories(paths::LOG_DIR());
         fs::create_directory_symlink(victim_, paths::ERROR_REPORT_DIR());
       },
       [] { create_error_report("Bericht für das Opfer"); }},
      {"lock file of the credential file", [&] { fs::create_symlink(victim_ / "neu", lock); },
       [&] {
         // The planted link points at "neu", which does not exist. An open with O_CREAT would
         // follow it and create that file, so the listing gives the write away while "file" stays
         // unchanged.
         platform::make_file_credential_store((root() / "credentials.json").string())
             ->write({"MeineFaehre-Buchung", "anna", "geheim"});
       }},
      {"single-instance lock file",
       [&] {
         ::setenv("XDG_RUNTIME_DIR", root().c_str(), 1);
         // The lock is expected below XDG_RUNTIME_DIR, which now is the root. The name has to be
         // built from the same mutex name that is acquired in the next step.
         fs::create_symlink(victim_ / "neu", root() / platform::lock_file_name("Local\\Opfer"));
       },
       [] { platform::NamedMutex::try_acquire("Local\\Opfer"); }},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, since planting a link fails where something already
    // exists. remove_all deletes a link itself and does not descend into its target, so the victim
    // folder survives this.
    fs::remove_all(paths::LOG_DIR());
    fs::remove(lock);
    c.plant();
    // Taken after planting, so that only the effect of act() is compared.
    const std::vector<std::string> before = victim_listing();
    try {
      c.act();
    } catch (const Error&) {
      // Refusing is one right answer; writing through the link is the wrong one.
    }
    EXPECT_EQ(victim_listing(), before) << c.name;
    EXPECT_EQ(read_text(victim_ / "file"), "opfer") << c.name;
    std::error_code ec;
    fs::remove(paths::LOG_PATH(), ec);
  }
}

TEST_F(PrivateFiles, RefusedLinksAreNamedAndTheRestGoesOn) {
  // The logs folder is real and only the report folder is a link, so the refusal can still be
  // written to the log and is looked for there.
  fs::create_directories(paths::LOG_DIR());
  fs::create_directory_symlink(victim_, paths::ERROR_REPORT_DIR());
  try {
    create_error_report("x");
    // Reached only if nothing was thrown; FAIL() also leaves the test at once.
    FAIL() << "a report was written";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("ist eine Verknüpfung"), std::string::npos) << e.what();
  }
  EXPECT_NE(read_text(paths::LOG_PATH()).find("| WARNING | Kojenwacht | Der Fehlerberichtsordner"),
            std::string::npos);

  // Without a usable log the program goes on, and says so once on the console.
  fs::remove_all(paths::LOG_DIR());
  fs::create_directory_symlink(victim_, paths::LOG_DIR());
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(log("eins"));
  EXPECT_NO_THROW(log("zwei"));
  const std::string console = ::testing::internal::GetCapturedStderr();
  // Compares the whole console output: two calls to log() may produce this text once, and a second
  // copy would fail.
  EXPECT_EQ(console, "Kojenwacht: " + paths::LOG_DIR().string() +
                         " ist eine Verknüpfung; das Programmprotokoll wird nicht geschrieben, "
                         "solange sie dort liegt.\n");
  // Once the link is gone, logging resumes.
  fs::remove(paths::LOG_DIR());
  // No restart or reset comes before this call, so log() has to look at the folder again after an
  // earlier refusal.
  log("drei");
  EXPECT_NE(read_text(paths::LOG_PATH()).find("| drei\n"), std::string::npos);
}

}  // namespace
}  // namespace faehre
