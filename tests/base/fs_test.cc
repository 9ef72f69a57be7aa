/*
 * Checks that PasswdHome finds a user's home folder in passwd text by the numeric id, and gives an
 * empty string when there is none.
 */
#include "base/fs.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(PasswdHomeTest, TheHomeFieldOfTheUsersEntry) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# a comment:x:1000:\n"
      "short:x:1000:1000\n"
      "ana:x:1000:1000:Ana Ü,,,:/home/ana b:/bin/sh\n"
      "bo:x:10000:10000::/home/bo:\n"
      "last:x:7:7::/var/last:/bin/false";
  // Id 1000 must pass over the comment and the short line, which carry it too; 100 must not match
  // the start of 1000; 7 stands on a last line without a newline.
  const std::pair<unsigned long, const char*> cases[] = {
      {0, "/root"}, {1000, "/home/ana b"}, {10000, "/home/bo"}, {7, "/var/last"}, {1, ""}, {100, ""},
  };
  for (auto [uid, home] : cases) EXPECT_EQ(PasswdHome(passwd, uid), home) << uid;
  EXPECT_EQ(PasswdHome("", 0), "");
}

}  // namespace
}  // namespace rw
