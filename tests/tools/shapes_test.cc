// What clients of the later protocol versions learn of each tool: a title,
// an output schema, and the files a result names.
#include "tools/shapes.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/schema_check.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/registry.h"

namespace rw {
namespace {

// Parses the listing served to the newest protocol version and holds each tool's schema against
// three sample answers: an error object, a "running" object and an empty object. The first must
// fit, the last must not, and the middle one depends on how the tool is scheduled.
TEST(ShapesTest, EveryToolHasATitleAndASchemaOfItsAnswers) {
  ToolTable table;
  Config config;
  Queue queue;
  RunnersPtr runners = Register(table, config, queue);
  std::set<std::string> titles;
  std::vector<std::string> listed;
  const Json later = Json::parse(table.Listing(ProtocolVersion::k20251125)->whole);
  for (const Json& tool : later["tools"]) {
    std::string name = tool["name"];
    listed.push_back(name);
    ASSERT_TRUE(tool.contains("title") && tool.contains("outputSchema")) << name;
    // insert() reports false in its second member when the title is already in the set, so two
    // tools sharing a title fail here.
    EXPECT_TRUE(titles.insert(tool["title"].get<std::string>()).second) << "a second " << tool["title"];
    const Json& schema = tool["outputSchema"];
    EXPECT_EQ(schema["type"], "object") << name;
    // Any tool's failure fits; the "running" answer only where calls may go
    // to the background.
    Json error = Json::parse(ErrorResult("INVALID_INPUT", "bad", name).text);
    EXPECT_EQ(testing::SchemaMismatch(schema, error), "") << name;
    Json running = {{"job_id", "job_1"}, {"message", "m"}, {"status", "running"}, {"tool", name}};
    bool queued = table.SchedulingOf(name) == Scheduling::kQueued;
    // An empty mismatch text means the answer fits. The equality works both ways: a queued tool
    // whose schema refuses the running answer fails, and so does an unqueued tool whose schema
    // accepts it.
    EXPECT_EQ(testing::SchemaMismatch(schema, running).empty(), queued) << name;
    EXPECT_NE(testing::SchemaMismatch(schema, Json::object()), "") << name << " admits anything";
  }
  EXPECT_EQ(listed.size(), testing::kToolCount);
  std::vector<std::string> described = DescribedTools();
  // Just this side is sorted. The comparison therefore also requires the listing itself to come in
  // ascending order of name.
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, listed);
  // A 2024-11-05 session sees neither.
  const Json first = Json::parse(table.Listing(ProtocolVersion::k20241105)->whole);
  for (const Json& tool : first["tools"])
    EXPECT_FALSE(tool.contains("title")) << tool["name"];
}

TEST(ShapesTest, FieldsReadAsTypes) {
  Json schema = SuccessSchema("a:string b?:integer[] c:object[]|null d:string|object[]");
  // A "?" after the name leaves a field out of "required", so b is missing here. "[]" marks an
  // array and "|" separates accepted types.
  EXPECT_EQ(schema["required"], Json({"a", "c", "d"}));
  EXPECT_EQ(testing::SchemaMismatch(schema, {{"a", "x"}, {"b", {1, 2}}, {"c", nullptr}, {"d", "text"}}), "");
  EXPECT_EQ(testing::SchemaMismatch(schema, {{"a", "x"}, {"c", Json::array({Json::object()})}, {"d", Json::array()}}),
            "");
  // One field is wrong in each of the next three: a number for the string a, 1.5 among the
  // integers of b, and a number among the objects of c.
  EXPECT_NE(testing::SchemaMismatch(schema, {{"a", 1}, {"c", nullptr}, {"d", "t"}}), "");
  EXPECT_NE(testing::SchemaMismatch(schema, {{"a", "x"}, {"b", {1.5}}, {"c", nullptr}, {"d", "t"}}), "");
  EXPECT_NE(testing::SchemaMismatch(schema, {{"a", "x"}, {"c", Json::array({1})}, {"d", "t"}}), "");
}

TEST(ShapesTest, WrittenFilesAreTheResultsFilesThatExist) {
  testing::TempDir dir;
  for (const char* name : {"a.mp4", "b.mp4", "in.mp4", "c.srt"}) std::ofstream(dir.File(name)) << "x";
  Json result = {{"input", dir.File("in.mp4")},
                 {"output", dir.File("a.mp4")},
                 {"outputs", {dir.File("b.mp4"), dir.File("gone.mp4"), dir.File("a.mp4"), 5}},
                 {"srt_file", dir.File("c.srt")},
                 {"output_dir", dir.path()}};
  // The order is part of the contract: the files of single fields come first, then those of
  // "outputs". The input, the directory, the missing gone.mp4, the number 5 and the second a.mp4
  // all drop out.
  EXPECT_EQ(WrittenFiles(result.dump(), "split_video"),
            (std::vector<std::string>{dir.File("a.mp4"), dir.File("c.srt"), dir.File("b.mp4")}));
  // Plain text and a JSON array are not result objects, so neither names a file, even though a.mp4
  // exists.
  EXPECT_EQ(WrittenFiles("No jobs found.", "list_jobs"), std::vector<std::string>{});
  EXPECT_EQ(WrittenFiles(Json::array({dir.File("a.mp4")}).dump(), "trim_video"), std::vector<std::string>{});
  // A transcript a tool wrote is linked; one it only read is not.
  std::ofstream(dir.File("t.words.json")) << "{}";
  Json drawn = {{"output", dir.File("a.mp4")}, {"transcript", dir.File("t.words.json")}};
  EXPECT_EQ(WrittenFiles(drawn.dump(), "cut_by_transcript"),
            (std::vector<std::string>{dir.File("a.mp4"), dir.File("t.words.json")}));
  // The same JSON gives a different answer here: the tool's name decides whether "transcript"
  // counts as written.
  EXPECT_EQ(WrittenFiles(drawn.dump(), "burn_captions"), std::vector<std::string>{dir.File("a.mp4")});
}

}  // namespace
}  // namespace rw
