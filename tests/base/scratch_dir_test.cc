#include "base/scratch_dir.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/paths.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::TempDir;

TEST(ScratchDirTest, CreatedPrivateAndRemovedWithItsContents) {
  TempDir temp;
  std::string path;
  {
    auto scratch = ScratchDir::Create(temp.path());
    ASSERT_TRUE(scratch) << scratch.error();
    path = scratch->path();
    EXPECT_EQ(DirName(path), CleanPath(temp.path()));
    std::string name = BaseName(path);
    ASSERT_EQ(name.size(), 11u) << name;
    EXPECT_TRUE(name.starts_with("call-")) << name;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_EQ(scratch->File("list.txt"), path + "/list.txt");
    ASSERT_TRUE(WriteFile(scratch->File("list.txt"), "x"));
    ASSERT_TRUE(MkdirAll(scratch->File("segments/deep")));
    ASSERT_TRUE(WriteFile(scratch->File("segments/deep/a.mp4"), "y"));

    auto other = ScratchDir::Create(temp.path());
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->path(), path);
  }
  EXPECT_TRUE(PathMissing(path));
  // Nothing else is left in the temp directory either.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(ScratchDirTest, MovesHandOverOwnership) {
  TempDir temp;
  auto first = ScratchDir::Create(temp.path());
  auto second = ScratchDir::Create(temp.path());
  ASSERT_TRUE(first && second);
  std::string first_path = first->path(), second_path = second->path();
  {
    ScratchDir moved(std::move(*first));
    EXPECT_EQ(moved.path(), first_path);
    EXPECT_EQ(first->path(), "");
    ScratchDir target(std::move(*second));
    // Assigning over an owner removes what it owned.
    target = std::move(moved);
    EXPECT_EQ(moved.path(), "");
    EXPECT_EQ(target.path(), first_path);
    EXPECT_TRUE(PathMissing(second_path));
    EXPECT_TRUE(IsDirectory(first_path));
  }
  EXPECT_TRUE(PathMissing(first_path));
}

TEST(ScratchDirTest, CreateFailure) {
  TempDir temp;
  std::string missing = temp.File("missing");
  auto scratch = ScratchDir::Create(missing);
  ASSERT_FALSE(scratch);
  EXPECT_EQ(scratch.error(), "cannot create scratch directory in '" + missing + "': no such file or directory");
  ASSERT_TRUE(WriteFile(temp.File("file"), "x"));
  EXPECT_EQ(ScratchDir::Create(temp.File("file")).error(),
            "cannot create scratch directory in '" + temp.File("file") + "': not a directory");
}

}  // namespace
}  // namespace rw
