// output_file_test.cpp - the output file, as begun by the front end and made
// by the platform layer: it appears under its name only when completed, never
// over a name that appeared while it was being made, and leaves nothing
// behind when it is dropped.
#include "frontend/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "input_status.h"
#include "platform/platform.h"

namespace vostrel {
namespace {

using test::with_mode;

namespace fs = std::filesystem;

// Output files are made in the current directory, so each test works in a
// fresh one of its own.
class output_file_test : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    // The tests run twice at once (once under the preload that takes the
    // unnamed files away), so the folder is the run's own too.
    dir_ = fs::temp_directory_path() /
           ("vostrel_output_file_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  static void put(const std::string& name, const std::string& contents) {
    std::ofstream(name, std::ios::binary) << contents;
  }
  static std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every name in the directory, hidden ones included, sorted: the order a
  // directory is read in is its file system's (a tmpfs gives the newest
  // first).
  static std::string names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(".")) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    std::string all;
    for (const std::string& name : found) all += name + " ";
    return all;
  }
  static void write(int handle, const std::string& text) {
    int error = 0;
    ASSERT_TRUE(platform::write_file(handle, reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size(), error))
        << error;
  }

 private:
  fs::path home_;
  fs::path dir_;
};

TEST_F(output_file_test, a_new_name_appears_only_when_completed) {
  output_file out;
  int error = 0;
  ASSERT_TRUE(out.begin("new", false, with_mode(0644), error)) << error;
  write(out.handle(), "made");
  EXPECT_FALSE(fs::exists("new"));
  ASSERT_TRUE(out.complete(error)) << error;
  EXPECT_EQ(get("new"), "made");
  EXPECT_EQ(names(), "new ");
}

TEST_F(output_file_test, a_name_that_appeared_meanwhile_is_not_replaced) {
  output_file out;
  int error = 0;
  ASSERT_TRUE(out.begin("raced", false, with_mode(0644), error)) << error;
  write(out.handle(), "made");
  put("raced", "someone else's");
  EXPECT_FALSE(out.complete(error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(get("raced"), "someone else's");
  EXPECT_EQ(names(), "raced ");
}

TEST_F(output_file_test, a_replaced_file_stays_until_the_new_one_is_whole) {
  put("old", "old contents");
  output_file out;
  int error = 0;
  ASSERT_TRUE(out.begin("old", true, with_mode(0644), error)) << error;
  write(out.handle(), "new contents");
  EXPECT_EQ(get("old"), "old contents");
  ASSERT_TRUE(out.complete(error)) << error;
  EXPECT_EQ(get("old"), "new contents");
  EXPECT_EQ(names(), "old ");
}

TEST_F(output_file_test, an_abandoned_file_leaves_nothing) {
  put("kept", "old contents");
  for (const bool replacing : {false, true}) {
    const std::string name = replacing ? "kept" : "never";
    {
      output_file out;
      int error = 0;
      ASSERT_TRUE(out.begin(name, replacing, with_mode(0644), error)) << error;
      write(out.handle(), "half");
    }  // dropped, never completed
    EXPECT_EQ(get("kept"), "old contents");
    EXPECT_EQ(names(), "kept ");
  }
}

// Replacing in place, as when the directory takes no new file (here it
// would, so begin_in_place is called directly): the output is staged
// elsewhere, and the old file is untouched until the whole output is copied
// over it.
TEST_F(output_file_test, in_place_the_old_file_stays_until_the_copy) {
  for (const bool completed : {false, true}) {
    SCOPED_TRACE(completed);
    put("old", "old contents");
    output_file out;
    int error = 0;
    ASSERT_TRUE(out.begin_in_place("old", with_mode(0644), error)) << error;
    write(out.handle(), "new contents, longer than the old");
    EXPECT_EQ(get("old"), "old contents");
    EXPECT_EQ(names(), "old ");
    if (completed) {
      ASSERT_TRUE(out.complete(error)) << error;
      EXPECT_EQ(get("old"), "new contents, longer than the old");
    } else {
      out.abandon();
      EXPECT_EQ(get("old"), "old contents");
    }
    EXPECT_EQ(out.handle(), -1);
    EXPECT_EQ(names(), "old ");
  }
}

#if !defined(_WIN32)
// The staged copy is made where TMPDIR says, and in the system's own
// temporary folder (the platform's last) where TMPDIR cannot hold it,
// whatever TMPDIR named when the test began.
TEST_F(output_file_test, in_place_the_copy_is_staged_where_tmpdir_says) {
  const fs::path chosen = fs::current_path() / "chosen";
  fs::create_directory(chosen);
  put("old", "old contents");
  const char* saved = std::getenv("TMPDIR");
  const std::string before = saved != nullptr ? saved : "";
  for (const auto& [tmpdir, fallen_back] :
       {std::pair<fs::path, bool>{chosen, false}, {chosen / "missing", true}}) {
    SCOPED_TRACE(tmpdir);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const fs::path folder = fallen_back ? fs::path(platform::temporary_folders().back()) : chosen;
    output_file out;
    int error = 0;
    ASSERT_TRUE(out.begin_in_place("old", with_mode(0644), error)) << error;
    // An unnamed file shows as "FOLDER/#INODE (deleted)", a hidden one
    // whose name is gone as "FOLDER/.vostrel-... (deleted)".
    const fs::path staged = fs::read_symlink("/proc/self/fd/" + std::to_string(out.handle()));
    EXPECT_EQ(staged.parent_path(), fs::canonical(folder)) << staged;
    write(out.handle(), "new");
    ASSERT_TRUE(out.complete(error)) << error;
    EXPECT_EQ(get("old"), "new");
  }
  if (saved != nullptr) {
    setenv("TMPDIR", before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(names(), "chosen old ");
}
#endif

// A temporary folder that the environment names but that is missing costs
// nothing: the next folder the system would use serves for the copy, and
// the old file is not written over itself.
TEST_F(output_file_test, in_place_a_missing_temporary_folder_is_passed_over) {
#if defined(_WIN32)
  const char* variable = "TMP";
#else
  const char* variable = "TMPDIR";
#endif
  const char* saved = std::getenv(variable);
  const std::string before = saved != nullptr ? saved : "";
  const std::string missing = (fs::current_path() / "missing").string();
#if defined(_WIN32)
  _putenv_s(variable, missing.c_str());
#else
  setenv(variable, missing.c_str(), 1);
#endif
  put("old", "old contents");
  output_file out;
  int error = 0;
  const bool begun = out.begin_in_place("old", with_mode(0644), error);
#if defined(_WIN32)
  _putenv_s(variable, before.c_str());
#else
  if (saved != nullptr) {
    setenv(variable, before.c_str(), 1);
  } else {
    unsetenv(variable);
  }
#endif
  ASSERT_TRUE(begun) << error;
  EXPECT_FALSE(out.needs_size_first());
  write(out.handle(), "new");
  ASSERT_TRUE(out.complete(error)) << error;
  EXPECT_EQ(get("old"), "new");
  EXPECT_EQ(names(), "old ");
}

TEST_F(output_file_test, a_directory_or_an_empty_name_is_refused_at_once) {
  fs::create_directory("dir");
  for (const auto& [name, expected] :
       {std::pair<std::string, int>{"dir", EISDIR}, std::pair<std::string, int>{"", ENOENT}}) {
    output_file out;
    int error = 0;
    EXPECT_FALSE(out.begin(name, true, with_mode(0644), error)) << name;
    EXPECT_EQ(error, expected) << name;
    EXPECT_EQ(out.handle(), -1);
  }
  EXPECT_EQ(names(), "dir ");
}

}  // namespace
}  // namespace vostrel
