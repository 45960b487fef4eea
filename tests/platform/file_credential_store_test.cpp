#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "base/errors.h"
#include "platform/credential_store.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using testing::TempDir;

TEST(FileCredentialStore, WritesPrivateFileAndReplacesByTarget) {
  TempDir dir;
  const auto file = dir.path() / "creds.json";
  auto store = platform::make_file_credential_store(file.string());
  EXPECT_FALSE(store->read("MeineFaehre-Buchung").has_value());

  store->write({"MeineFaehre-Buchung", "anna", "erstes"});
  // Same target, other user name: this replaces the entry, so list_all() below counts 1 and not 2.
  // The four bytes at the end are one UTF-8 character and must survive the trip through the file.
  store->write({"MeineFaehre-Buchung", "anna.neu", "zweites \xF0\x9F\x9A\xA2"});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = platform::make_file_credential_store(file.string());
  auto read = again->read("MeineFaehre-Buchung");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->username, "anna.neu");
  EXPECT_EQ(read->password, "zweites \xF0\x9F\x9A\xA2");
  EXPECT_EQ(again->list_all().size(), 1u);
  EXPECT_TRUE(again->remove("MeineFaehre-Buchung"));
  EXPECT_FALSE(again->remove("MeineFaehre-Buchung"));
}

TEST(FileCredentialStore, RefusesUnsafeOrBrokenFilesWithoutChangingThem) {
  TempDir dir;
  struct Case {
    const char* content;
    mode_t mode;
  };
  // The first content is well-formed, so its mode 0644 alone has to cause the refusal. The other
  // two have mode 0600 and fail on content: no JSON at all, and an array where an object belongs.
  for (const Case& c :
       {Case{"{\"credentials\": []}", 0644}, Case{"kein json", 0600}, Case{"[1,2]", 0600}}) {
    const auto file = dir.path() / "creds.json";
    testing::write_text(file, c.content);
    ::chmod(file.c_str(), c.mode);
    auto store = platform::make_file_credential_store(file.string());
    EXPECT_THROW(store->read("x"), PlatformError) << c.content;
    EXPECT_THROW(store->write({"x", "y", "z"}), PlatformError) << c.content;
    EXPECT_EQ(testing::read_text(file), c.content);
  }
}

TEST(FileCredentialStore, NamesAFolderOrSpecialFileForWhatItIs) {
  TempDir dir;
  const auto folder = dir.path() / "ordner.json";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // No process opens the other end of this FIFO, so a plain blocking open for reading would hang
  // the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {folder, "ist ein Ordner; erwartet wird eine Datei."},
      {dir.path() / "fifo.json", "ist keine gewöhnliche Datei."},
  };
  for (const auto& [path, message] : cases) {
    auto store = platform::make_file_credential_store(path.string());
    try {
      store->read("x");
      ADD_FAILURE() << path;
    } catch (const PlatformError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      // The folder has mode 0755; a mode check made first would complain about that instead of
      // naming the folder.
      EXPECT_EQ(std::string(e.what()).find("Modus"), std::string::npos) << e.what();
    }
    EXPECT_THROW(store->write({"x", "y", "z"}), PlatformError) << path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace faehre
