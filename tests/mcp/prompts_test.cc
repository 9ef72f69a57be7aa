// The prompts' texts: every tool they name is one a client can call, and the
// arguments given end up in the text.
#include "mcp/prompts.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tools/registry.h"

namespace rw {
namespace {

// The rendered text of `name` for `arguments`.
std::string TextOf(const std::string& name, const Json& arguments) {
  // GetPrompt hands back serialized JSON or an error. The text after << on the next line is built
  // just when the check fails, so error() is not read from a good result.
  auto result = GetPrompt(name, arguments);
  EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
  // An empty text lets the caller's own checks fail one by one instead of dereferencing a result
  // that holds no value.
  if (!result) return "";
  Json parsed = Json::parse(*result);
  EXPECT_EQ(parsed["messages"].size(), 1u);
  EXPECT_EQ(parsed["messages"][0]["role"], "user");
  EXPECT_EQ(parsed["messages"][0]["content"]["type"], "text");
  return parsed["messages"][0]["content"]["text"].get<std::string>();
}

TEST(PromptsTest, EveryToolNamedIsRegisteredAndEveryArgumentIsUsed) {
  ToolTable table;
  Config config;
  Queue queue;
  RunnersPtr runners = Register(table, config, queue);
  std::set<std::string> registered;
  // The names come from the same listing a 2024-11-05 client receives, so a tool that is
  // registered but not listed would count as unknown here.
  const Json listed = Json::parse(table.Listing(ProtocolVersion::k20241105)->whole);
  for (const Json& tool : listed["tools"])
    registered.insert(tool["name"].get<std::string>());

  // Group 1 is the text between two backticks without the ticks themselves: "`transcribe`" yields
  // transcribe, which can be looked up in `registered` as it stands.
  const std::regex backticked("`([^`]*)`");
  for (const PromptDecl& prompt : Prompts()) {
    SCOPED_TRACE(prompt.name);
    // Each prompt is rendered twice, with every argument and with the required ones alone. A
    // marker such as "<input given>" can't occur in the prompt's fixed wording by chance, so
    // finding it shows that the value itself was inserted.
    Json all = Json::object(), required = Json::object();
    for (const PromptArg& arg : prompt.args) {
      all[arg.name] = "<" + arg.name + " given>";
      if (arg.required) required[arg.name] = "<" + arg.name + " given>";
    }
    std::string full = TextOf(prompt.name, all);
    for (const PromptArg& arg : prompt.args)
      EXPECT_NE(full.find("<" + arg.name + " given>"), std::string::npos) << arg.name << " is not in\n" << full;
    std::string plain = TextOf(prompt.name, required);
    // Optional arguments may add or change sentences, so the tool names are checked in both
    // renderings.
    for (const std::string& text : {full, plain}) {
      std::set<std::string> named;
      for (std::sregex_iterator it(text.begin(), text.end(), backticked), end; it != end; ++it)
        named.insert((*it)[1]);
      // Without this minimum the loop below would pass on a text that names no tool at all.
      EXPECT_GE(named.size(), 3u) << text;
      for (const std::string& tool : named)
        EXPECT_TRUE(registered.count(tool)) << "`" << tool << "` is no tool";
    }
  }
}

TEST(PromptsTest, WorkflowsNameTheirToolsInOrder) {
  // The order of the first mention of each tool.
  auto order = [](const std::string& text, std::initializer_list<const char*> tools) {
    // `last` is the position of the previous tool's first mention. A tool that is absent or first
    // mentioned before that position is returned by name, so the failed comparison with "" shows
    // which one broke the order.
    size_t last = 0;
    for (const char* tool : tools) {
      size_t at = text.find(std::string("`") + tool + "`");
      if (at == std::string::npos || at < last) return std::string(tool) + " out of order";
      last = at;
    }
    return std::string();
  };
  std::string make_short = TextOf("make_short", {{"input", "/v/talk.mp4"}});
  EXPECT_EQ(order(make_short, {"transcribe", "read_subtitles", "timeline_view", "preview_video", "render_edit"}),
            "");
  EXPECT_NE(make_short.find("aspect \"9:16\""), std::string::npos);
  EXPECT_NE(make_short.find("between 30 and 60 seconds"), std::string::npos);
  // No music was given, so the text must not speak of it; the next rendering passes a track and
  // expects it inside the audio settings.
  EXPECT_EQ(make_short.find("music"), std::string::npos);
  // A given length replaces the default range: "45" must give "about 45 seconds" where the text
  // above said "between 30 and 60 seconds".
  std::string timed = TextOf("make_short", {{"input", "/v/talk.mp4"}, {"length", "45"}, {"music", "/m/b.mp3"}});
  EXPECT_NE(timed.find("about 45 seconds"), std::string::npos);
  EXPECT_NE(timed.find("audio {loudness: -14, music: \"/m/b.mp3\"}"), std::string::npos);

  std::string clean = TextOf("clean_up_talk", {{"input", "/v/talk.mp4"}, {"language", "de"}});
  EXPECT_EQ(order(clean, {"transcribe", "cut_by_transcript", "remove_silence", "normalize_audio", "timeline_view"}),
            "");
  EXPECT_NE(clean.find("language de"), std::string::npos);

  std::string candidates = TextOf("candidate_shorts", {{"input", "/v/talk.mp4"}});
  EXPECT_EQ(order(candidates, {"transcribe", "detect_scenes", "timeline_view"}), "");
  // Without a count the prompt falls back to 3 moments; the last check passes "5" and expects that
  // number instead.
  EXPECT_NE(candidates.find("Propose 3 moments"), std::string::npos);
  EXPECT_NE(candidates.find("Render nothing until the user picks."), std::string::npos);
  // render_edit appears only in the warning not to call it yet.
  EXPECT_GT(candidates.find("`render_edit`"), candidates.find("ask the user which ones"));
  EXPECT_NE(TextOf("candidate_shorts", {{"input", "/v/talk.mp4"}, {"count", "5"}}).find("Choose 5 moments"),
            std::string::npos);
}

}  // namespace
}  // namespace rw
