// Which inputs render_edit's one run opens: a source is opened once for the
// clips that play in the order they lie in it, close together, and again
// for any clip that goes back or lies far ahead, so that nothing is decoded
// far ahead and no picture waits in memory for a later clip.
#include "tools/render_graph.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

EditPlan PlanOf(std::vector<PlanClip> clips) {
  EditPlan plan;
  for (const char* path : {"/a.mp4", "/b.mp4"}) {
    PlanSource source;
    source.path = path;
    source.shown = {640, 360};
    source.duration = 3600;
    source.has_audio = true;
    plan.sources.push_back(source);
  }
  plan.clips = std::move(clips);
  plan.frame = {360, 640};
  return plan;
}

TEST(RenderGraphTest, InputsServeTheClipsThatPlayInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<PlanClip> clips;
    std::vector<std::vector<size_t>> inputs;  // the clips of each input
  };
  const Case cases[] = {
      {"jump cuts of one recording", {{0, 1, 2, {}}, {0, 2.5, 4, {}}, {0, 4, 9, {}}}, {{0, 1, 2}}},
      {"two sources in turn", {{0, 1, 2, {}}, {1, 0, 1, {}}, {0, 3, 4, {}}, {1, 2, 3, {}}}, {{0, 2}, {1, 3}}},
      {"back in time", {{0, 10, 12, {}}, {0, 1, 2, {}}, {0, 12, 13, {}}}, {{0, 2}, {1}}},
      {"a repeat", {{0, 1, 2, {}}, {0, 1, 2, {}}}, {{0}, {1}}},
      {"far ahead: opened again there", {{0, 1, 2, {}}, {0, 600, 610, {}}}, {{0}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RenderInput> inputs = GroupInputs(PlanOf(c.clips));
    ASSERT_EQ(inputs.size(), c.inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(inputs[i].clips, c.inputs[i]) << i;
      EXPECT_DOUBLE_EQ(inputs[i].start, c.clips[c.inputs[i].front()].start);
      EXPECT_DOUBLE_EQ(inputs[i].end, c.clips[c.inputs[i].back()].end);
    }
  }
}

TEST(RenderGraphTest, MusicLoopsWithCrossfadesToCoverTheEdit) {
  EXPECT_EQ(LoopFor(60, 40).copies, 1) << "longer than the edit: cut";
  MusicLoop loop = LoopFor(10, 40);
  EXPECT_DOUBLE_EQ(loop.crossfade, 1);
  EXPECT_EQ(loop.copies, 5);
  EXPECT_GE(loop.copies * 10 - (loop.copies - 1) * loop.crossfade, 40);
  EXPECT_LT((loop.copies - 1) * 10 - (loop.copies - 2) * loop.crossfade, 40) << "no copy more than needed";
  EXPECT_DOUBLE_EQ(LoopFor(2, 5).crossfade, 0.5) << "a short piece fades over a quarter of itself";
}

}  // namespace
}  // namespace rw
