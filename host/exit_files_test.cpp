/*
 * Checks that ending the process deletes the registered files and no others, and that the list
 * refuses what it cannot hold. The list is shared by the whole process, so each test has to leave
 * it empty for the next.
 */
#include "host/exit_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/fake_host.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;

TEST(ExitFiles, EndingTheProcessDeletesWhatWasRegisteredOnly) {
  FakeHost fake;
  const fs::path dir = fake.temp_dir();
  for (const char* name : {"a.CFG", "b.CFG", "kept"}) std::ofstream(dir / name) << "x";
  EXPECT_TRUE(delete_on_exit((dir / "a.CFG").string()));
  EXPECT_TRUE(delete_on_exit((dir / "a.CFG").string())) << "twice is one entry";
  EXPECT_TRUE(delete_on_exit((dir / "b.CFG").string()));
  keep_on_exit((dir / "b.CFG").string());
  // The fake deletes the files before it throws, so the checks can follow at once.
  EXPECT_THROW(fake.end_process(0), ProcessEnded);
  EXPECT_FALSE(fs::exists(dir / "a.CFG"));
  EXPECT_TRUE(fs::exists(dir / "b.CFG"));
  EXPECT_TRUE(fs::exists(dir / "kept"));
  // The list is empty again: a file made later under the same name stays.
  std::ofstream(dir / "a.CFG") << "new";
  EXPECT_THROW(fake.end_process(0), ProcessEnded);
  EXPECT_TRUE(fs::exists(dir / "a.CFG"));
}

TEST(ExitFiles, AFullListOrAnOverlongPathIsRefused) {
  for (int i = 0; i < kMaxExitFiles; ++i)
    EXPECT_TRUE(delete_on_exit("/nonexistent/" + std::to_string(i)));
  EXPECT_FALSE(delete_on_exit("/nonexistent/one too many"));
  // Frees the entries, so the refusals below come from the path (5000 bytes against a limit of
  // 4096, then none) and not from a full list.
  delete_exit_files();
  EXPECT_FALSE(delete_on_exit(std::string(5000, 'x')));
  EXPECT_FALSE(delete_on_exit(""));
}

}  // namespace
}  // namespace host
