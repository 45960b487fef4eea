/*
 * Checks that the answers StaticFiles keeps in memory match what a newly built store reads from
 * the folder, and that only a limited number are kept. The tests write files into a temporary
 * folder, ask for URLs, and compare status, headers and body, or look at the kept() count. In the
 * first test the steps share one folder, so each starts from the state the previous one left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "web/static_files.h"

namespace faehre::web {
namespace {

namespace fs = std::filesystem;

class StaticAnswers : public testing::TempDir, public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return path() / name; }
};

// What a fresh store, reading the folder as it is now, would answer.
Response from_disk(const fs::path& root, const std::string& url) {
  return StaticFiles(root).answer(url);
}

void expect_same(const Response& a, const Response& b, const std::string& what) {
  EXPECT_EQ(a.status, b.status) << what;
  EXPECT_EQ(a.headers, b.headers) << what;
  EXPECT_EQ(a.body, b.body) << what;
}

TEST_F(StaticAnswers, KeptAnswersFollowEveryChangeOfTheFolder) {
  testing::write_text(file("index.html"), "<!doctype html><title>eins</title>");
  testing::write_text(file("assets/app.js"), "export const a = 1;\n");
  const StaticFiles files(path());
  const StaticFiles shared = files;  // a copy answers from the same store

  struct Step {
    std::string what;
    std::function<void()> change;
    std::string url;
    unsigned status;
    std::string body;
  };
  const std::vector<Step> steps = {
      {"first read", [] {}, "/assets/app.js", 200, "export const a = 1;\n"},
      {"rewritten in place",
       [&] { testing::write_text(file("assets/app.js"), "export const a = 22;\n"); },
       "/assets/app.js", 200, "export const a = 22;\n"},
      {"replaced by a file of the same size",
       [&] {
         // Old and new text are both 21 bytes long, so a comparison of sizes alone would miss this
         // change.
         testing::write_text(file("next.js"), "export const a = 33;\n");
         fs::rename(file("next.js"), file("assets/app.js"));
       },
       "/assets/app.js", 200, "export const a = 33;\n"},
      {"removed", [&] { fs::remove(file("assets/app.js")); }, "/assets/app.js", 404, ""},
      {"added again", [&] { testing::write_text(file("assets/app.js"), "neu"); }, "/assets/app.js",
       200, "neu"},
      {"client route on the index", [] {}, "/buchungen", 200, "<!doctype html><title>eins</title>"},
      {"index rewritten",
       [&] { testing::write_text(file("index.html"), "<!doctype html><title>zwei!</title>"); },
       "/buchungen", 200, "<!doctype html><title>zwei!</title>"},
  };
  for (const Step& step : steps) {
    step.change();
    // The original is asked first and its copy second, so an outdated answer from either shows up
    // against the fresh read below.
    const Response first = files.answer(step.url);
    const Response again = shared.answer(step.url);
    EXPECT_EQ(first.status, step.status) << step.what;
    // The body of an error is not spelled out here, just compared with the fresh store's.
    if (step.status == 200) {
      EXPECT_EQ(first.body, step.body) << step.what;
    }
    expect_same(first, from_disk(path(), step.url), step.what);
    expect_same(again, first, step.what);
  }
  EXPECT_EQ(files.kept(), 2u);  // the script and the client route; no error answer
}

TEST_F(StaticAnswers, LargeFilesAndMadeUpPathsAreNotAllKept) {
  testing::write_text(file("index.html"), "<!doctype html>");
  // 2 MiB must be served whole, yet leave kept() at 0.
  testing::write_text(file("big.bin"), std::string(2 * 1024 * 1024, 'x'));
  const StaticFiles files(path());
  EXPECT_EQ(files.answer("/big.bin").body.size(), 2u * 1024 * 1024);
  EXPECT_EQ(files.kept(), 0u);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(files.answer("/route/" + std::to_string(i)).status, 200u);
  }
  // Some of the 2000 routes are kept but not all; the exact limit is left open.
  EXPECT_GT(files.kept(), 0u);
  EXPECT_LT(files.kept(), 2000u);
}

TEST_F(StaticAnswers, ARootThatAppearsLaterIsServed) {
  // The folder does not exist yet, and the 404 it causes must not outlast its creation.
  const StaticFiles files(file("later"));
  EXPECT_EQ(files.answer("/").status, 404u);
  testing::write_text(file("later/index.html"), "<!doctype html>");
  EXPECT_EQ(files.answer("/").body, "<!doctype html>");
}

}  // namespace
}  // namespace faehre::web
