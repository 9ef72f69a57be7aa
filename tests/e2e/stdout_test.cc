// Standard output carries protocol lines only: a whole session through the
// built server, with every tool called on real fixtures (real ffmpeg, real
// yt-dlp against a loopback site, the whisper stand-in), where each line
// written must be exactly one JSON-RPC message answering the next request.
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "json/json.h"
#include "support/http_server.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace rw {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;
using testing::TempDir;

TEST(StdoutTest, EveryToolCalledAndOnlyProtocolLinesWritten) {
  TempDir dir;
  const std::string media = dir.File("media"), site = dir.File("site"), cwd = dir.File("cwd");
  for (const std::string& d : {media, site, cwd}) fs::create_directories(d);
  testing::MakeClip(site + "/clip.mp4");
  fs::copy_file(site + "/clip.mp4", media + "/clip.mp4");
  testing::MakeClip(media + "/clip two.mp4");
  testing::ClipSpec audio;
  audio.video = false;
  testing::MakeClip(media + "/voice.m4a", audio);
  ASSERT_EQ(testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=32x32",
                                 "-frames:v", "1", media + "/logo.png"}),
            0);
  ASSERT_TRUE(WriteFile(media + "/subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n"));
  ASSERT_TRUE(WriteFile(site + "/x.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\n"));
  ASSERT_TRUE(WriteFile(site + "/page.html",
            "<html><head><title>My Clip</title></head><body><video src=\"clip.mp4\">"
            "<track kind=\"subtitles\" srclang=\"en\" src=\"x.vtt\"></video></body></html>\n"));
  testing::MakeClip(site + "/a.m4a", audio);
  ASSERT_TRUE(WriteFile(site + "/audio.html",
            "<html><head><title>Song</title></head><body><audio src=\"a.m4a\"></audio></body></html>\n"));
  testing::HttpServer http(site);
  std::string base_url = http.Url("");
  base_url.pop_back();  // no trailing "/"

  Json calls = testing::ToolCallCatalogue({{"$CLIP2", media + "/clip two.mp4"},
                                           {"$CLIP", media + "/clip.mp4"},
                                           {"$AUDIO", media + "/voice.m4a"},
                                           {"$IMAGE", media + "/logo.png"},
                                           {"$SRT", media + "/subs.srt"},
                                           {"$WORDS", REELWRIGHT_FIXTURES "/clip.words.json"},
                                           {"$URL", base_url},
                                           {"$OUT", dir.File("out")}});

  // The session: requests with numeric and string ids, a notification, a
  // client's response and a bad line among them, all sent at once.
  std::string session;
  // Answers pair with requests by id (each id used once; null for the bad
  // line): the calls run side by side, so they may come in another order.
  std::map<std::string, std::optional<size_t>> expected;  // id -> index into `calls`
  auto request = [&](const Json& id, const std::string& method, const Json& params,
                     std::optional<size_t> call = std::nullopt) {
    Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) msg["params"] = params;
    session += msg.dump() + "\n";
    expected[id.dump()] = call;
  };
  request(1, "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "stdout-test"}, {"version", "1"}}}});
  session += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  request("list", "tools/list", nullptr);
  std::set<std::string> called;
  size_t n = 0;
  for (const Json& call : calls) {
    Json id = n % 2 ? Json("call-" + std::to_string(n)) : Json(1000 + n);
    request(id, "tools/call", {{"name", call["tool"]}, {"arguments", call["arguments"]}}, n);
    called.insert(call["tool"].get<std::string>());
    if (n == 3) {
      session += "{not json\n";
      expected["null"] = std::nullopt;
      session += R"({"jsonrpc":"2.0","id":99,"result":{}})" "\n";
      request(2.5, "ping", nullptr);
    }
    ++n;
  }
  EXPECT_EQ(called.size(), testing::kToolCount) << "the catalogue calls every tool";

  ServerProcess server({{"HOME", dir.File("home")},
                        {"KINOROLL_OUTPUT_DIR", dir.File("out")},
                        {"KINOROLL_TEMP_DIR", dir.File("tmp")},
                        {"KINOROLL_WHISPER_PATH", std::string(REELWRIGHT_FIXTURES) + "/whisper_standin.sh"}},
                       cwd);
  server.Send(session);
  server.CloseInput();
  ASSERT_EQ(server.Wait(280000), 0) << server.Stderr();
  std::string out = server.RestOfStdout();

  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n') << "every message ends with a line feed";
  std::istringstream lines(out);
  std::string line;
  size_t answered = 0;
  while (std::getline(lines, line)) {
    Json msg = Json::parse(line, nullptr, false);  // strict: one value, nothing after it
    ASSERT_TRUE(msg.is_object()) << "line " << answered << " is not one JSON object: " << line.substr(0, 500);
    EXPECT_EQ(msg.value("jsonrpc", ""), "2.0") << line;
    auto it = msg.contains("id") ? expected.find(msg["id"].dump()) : expected.end();
    ASSERT_NE(it, expected.end()) << "an answer nobody asked for: " << line.substr(0, 500);
    std::optional<size_t> call_index = it->second;
    expected.erase(it);
    ++answered;
    EXPECT_EQ(msg.size(), 3u) << line.substr(0, 500);
    EXPECT_TRUE(msg.contains("result") != msg.contains("error")) << line.substr(0, 500);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // The tool calls answer as the catalogue says.
    if (call_index) {
      const Json& call = calls[*call_index];
      ASSERT_TRUE(msg.contains("result") && msg["result"].contains("content")) << line.substr(0, 500);
      const Json& result = msg["result"];
      std::string what = call["tool"].get<std::string>() + " " + call["arguments"].dump();
      bool failed = result.value("isError", false);
      EXPECT_EQ(failed, call.contains("error")) << what << ": " << line.substr(0, 1500);
      if (call.contains("keys") && !failed) {
        Json data = Json::parse(result["content"][0].value("text", ""), nullptr, false);
        std::vector<std::string> keys;
        for (const auto& [key, value] : data.items()) keys.push_back(key);
        EXPECT_EQ(Json(keys), call["keys"]) << what;
      }
    }
  }
  EXPECT_TRUE(expected.empty()) << "every request answered once; " << expected.size() << " not answered";

  // Standard error holds the start-up line and nothing else.
  std::string err = server.Stderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Reelwright MCP server starting \(stdio\)\.\.\.\n)")))
      << err;
}

}  // namespace
}  // namespace rw
