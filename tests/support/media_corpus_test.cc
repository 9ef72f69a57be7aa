// The corpus itself: every file is what its entry says, and decodes cleanly.
#include <gtest/gtest.h>

#include "support/media_corpus.h"
#include "support/test_support.h"

namespace rw::testing {
namespace {

TEST(MediaCorpusTest, EveryFileIsWhatItsEntrySays) {
  for (const CorpusEntry& entry : CorpusEntries()) {
    SCOPED_TRACE(entry.name + " (" + entry.what + ")");
    std::string path = CorpusFile(entry.name);
    std::vector<std::string> types = StreamTypes(path);
    auto has = [&](const char* type) { return std::find(types.begin(), types.end(), type) != types.end(); };
    EXPECT_EQ(has("video"), entry.video);
    EXPECT_EQ(has("audio"), entry.audio);
    EXPECT_EQ(has("subtitle"), entry.subtitle);
    EXPECT_NEAR(ProbeDuration(path), entry.seconds, 0.15);
    EXPECT_EQ(DecodeErrors(path), "");
  }
}

}  // namespace
}  // namespace rw::testing
