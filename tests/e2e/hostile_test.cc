// Hostile argument values through the built server: every tool, every one of
// its parameters, every value of one table. Each answer must be one
// well-formed result or error for the request's id, within a time limit; the
// server must survive to the end of input; and nothing may be written
// outside the output and temp directories (the server runs with its working
// directory, home and system temp directory inside a sandbox whose tree is
// compared before and after every call).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "json/json.h"
#include "support/http_server.h"
#include "support/schema_check.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace rw {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;
using testing::TempDir;

// One hostile value as raw JSON text (so that it can carry bytes that are
// not UTF-8), with a name for the report.
struct Hostile {
  Hostile(const char* n, std::string j, bool u = false) : name(n), json(std::move(j)), unreadable(u) {}
  const char* name;
  std::string json;
  // Beyond what the server reads (a number beyond the double range, a lone
  // surrogate escape, nesting deeper than 1000 levels): the whole line is
  // refused and answered "Parse error" with a null id.
  bool unreadable = false;
};

std::string Nested(size_t depth, char open, char close, const std::string& inner) {
  return std::string(depth, open) + inner + std::string(depth, close);
}

std::string NestedObjects(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out += std::string(depth, '}');
  return out;
}

// What a parameter is for decides the values it gets: every value that could
// mean something to it, one value of each other kind, and the unreadable ones.
// (Each accepted value starts a real program, so values that would only
// repeat another one's path through the server are left out.)
enum class Role { kInput, kOutput, kUrl, kText, kChoice, kNumber, kBool, kArray, kObject };

std::vector<Hostile> ValuesFor(Role role) {
  static const std::vector<Hostile> strings = {
      {"quotes, colons, filter syntax", R"("it's \"a\": b:c',drawtext=text=pwn:x=0[v];[0:v]null'\\[a].mp4")"},
      {"newlines", R"("first\nsecond\r\nthird.mp4")"},
      {"leading hyphen", R"("-y")"},
      {"not UTF-8", "\"bad \xff\xfe\xc3\x28 bytes \xed\xa0\x80.mp4\""},
      {"NUL", R"("a\u0000b.mp4")"},
      {"empty", R"("")"},
      {"long", "\"" + std::string(5000, 'a') + "\""},
      {"shell, templates, unicode",
       R"("$(touch hostile-shell);`touch hostile-tick`|&<>*? %(title)s%d%03d ünï 🎬 \u202e.mp4")"},
  };
  static const std::vector<Hostile> inputs = {
      {"protocol", R"("pipe:0")"},
      {"lone hyphen", R"("-")"},
      {"file URL", R"("file:///etc/passwd")"},
      {"device", R"("/dev/zero")"},
      {"directory", R"(".")"},
  };
  static const std::vector<Hostile> outputs = {
      {"protocol", R"("pipe:1")"},
      {"lone hyphen", R"("-")"},
      {"option that writes", R"("-report.mp4")"},
  };
  static const std::vector<Hostile> urls = {
      {"hyphen URL", R"("--exec=touch hostile-exec")"},
      {"hyphen URL with options", R"("-o hostile-%(id)s http://127.0.0.1:1/x")"},
      {"refused URL", R"("http://127.0.0.1:1/none.mp4")"},
      {"file URL", R"("file:///etc/passwd")"},
  };
  // Huge, negative, and zero or subnormal (which divide into infinities).
  static const std::vector<Hostile> numbers = {
      {"1e308", "1e308"}, {"2^63", "9223372036854775808"}, {"-2^63-1", "-9223372036854775809"},
      {"negative fraction", "-2.5"}, {"zero", "0"}, {"1e-320", "1e-320"},
  };
  // A value of another kind is read as an absent one, whatever the kind, so
  // one stands for them all: an array where a string is expected, a string
  // where a number or a truth value is.
  static const std::vector<Hostile> other_kinds_for_strings = {
      {"string array", R"(["a.mp4","b.mp4"])"},
  };
  static const std::vector<Hostile> other_kinds_for_scalars = {
      {"number text", R"("2")"},
  };
  static const std::vector<Hostile> arrays = {
      {"string", R"("a.mp4")"},
      {"null", "null"},
      {"empty object", "{}"},
      {"empty array", "[]"},
      {"mixed array", R"([1,null,{},[],"-y",true])"},
      {"deep arrays", Nested(990, '[', ']', "1")},
  };
  static const std::vector<Hostile> objects = {
      {"string", R"("x")"}, {"null", "null"}, {"empty array", "[]"}, {"empty object", "{}"},
      {"deep objects", NestedObjects(990)},
  };
  static const std::vector<Hostile> unreadable = {
      {"overflow", "1e400", true},
      {"lone surrogate", R"("\ud800x.mp4")", true},
      {"too deep", Nested(2000, '[', ']', "1"), true},
  };

  std::vector<Hostile> values;
  auto add = [&](const std::vector<Hostile>& more) { values.insert(values.end(), more.begin(), more.end()); };
  switch (role) {
    case Role::kInput:
    case Role::kOutput:
    case Role::kUrl:
    case Role::kText:
      add(strings);
      if (role == Role::kInput) add(inputs);
      if (role == Role::kOutput) add(outputs);
      if (role == Role::kUrl) add(urls);
      add(other_kinds_for_strings);
      break;
    case Role::kChoice:
      // Any value but a listed one takes the same path: only bytes matter.
      add({strings[1], strings[2], strings[3], strings[4], strings[5]});  // newlines … empty
      add(other_kinds_for_strings);
      break;
    case Role::kNumber:
      add(numbers);
      add(other_kinds_for_scalars);
      break;
    case Role::kBool:
      values.emplace_back("one", "1");
      add(other_kinds_for_scalars);
      break;
    case Role::kArray:
      add(arrays);
      break;
    case Role::kObject:
      add(objects);
      break;
  }
  add(unreadable);
  return values;
}

// A string parameter's role by its name.
Role StringRole(const std::string& tool, const std::string& param) {
  // Looked up in a list, or handed to a program as one option's value.
  static const std::set<std::string> choices = {
      "download_video.quality", "download_video.browser", "export_video.quality", "export_video.preset",
      "color_grade.preset",     "add_watermark.position", "zoom_effect.direction", "generate_subtitles.model",
      "transcribe.model",
      "crop_video.anchor",      "resize_video.fit",       "rotate_video.flip",
      "crossfade_clips.transition", "overlay_video.position", "overlay_video.audio",
      "burn_captions.style",    "burn_captions.color",    "burn_captions.highlight_color",
      "burn_captions.position", "export_timeline.fit",    "export_timeline.format",
      "render_edit.fit",        "render_edit.preset",     "render_edit.transition"};
  if (choices.count(tool + "." + param)) return Role::kChoice;
  static const std::set<std::string> outputs = {"output", "output_path", "filename", "path"};
  static const std::set<std::string> inputs = {"input", "intro", "outro", "image", "video", "audio", "srt",
                                               "cookie_file", "overlay", "transcript"};
  if (param == "url") return Role::kUrl;
  if (outputs.count(param)) return Role::kOutput;
  if (inputs.count(param)) return Role::kInput;
  return Role::kText;
}

Role RoleOf(const std::string& tool, const std::string& param, const std::string& type) {
  if (type == "number" || type == "integer") return Role::kNumber;
  if (type == "boolean") return Role::kBool;
  if (type == "array") return Role::kArray;
  if (type == "object") return Role::kObject;
  return StringRole(tool, param);
}

// Where a hostile value goes: a parameter, or inside one (an element of an
// array parameter, a member of an object parameter or of its elements).
enum class Slot { kParam, kElement, kMember };

struct Target {
  Target(std::string t, std::string p, Role r, Slot s = Slot::kParam, std::string m = "")
      : tool(std::move(t)), param(std::move(p)), role(r), slot(s), member(std::move(m)) {}
  std::string tool;
  std::string param;
  Role role;
  Slot slot;
  std::string member;  // for kMember
};

// The parameters of every tool as declared. Checked against tools/list below.
const std::map<std::string, std::vector<std::string>>& Declared() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"add_fade", {"input", "fade_in", "fade_out", "fade_audio", "output"}},
      {"add_intro_outro", {"input", "intro", "outro", "output"}},
      {"add_subtitle_file", {"video", "srt", "burn_in", "style"}},
      {"add_watermark", {"input", "text", "image", "position", "opacity", "size", "output"}},
      {"blur_region", {"input", "x", "y", "w", "h", "start", "end", "output"}},
      {"burn_captions",
       {"input", "transcript", "style", "words", "font", "size", "color", "highlight_color", "position", "uppercase",
        "output"}},
      {"cancel_job", {"id"}},
      {"color_grade", {"input", "preset", "brightness", "contrast", "saturation", "gamma", "output"}},
      {"convert_video", {"input", "format", "mode", "output"}},
      {"crop_video", {"input", "aspect", "anchor", "x", "y", "width", "height", "output"}},
      {"crossfade_clips", {"inputs", "transition", "duration", "output"}},
      {"cut_and_keep", {"input", "keep", "output", "precise"}},
      {"cut_by_transcript", {"input", "transcript", "remove", "keep", "max_pause", "padding", "output"}},
      {"detect_scenes", {"input", "threshold", "min_shot", "start", "end"}},
      {"detect_silence", {"input", "noise", "min_duration", "start", "end"}},
      {"download_subtitles", {"url", "language"}},
      {"download_video", {"url", "quality", "output_path", "filename", "browser", "cookie_file"}},
      {"export_timeline", {"clips", "aspect", "size", "fit", "format", "output"}},
      {"export_video", {"input", "output", "format", "preset", "quality"}},
      {"extract_audio", {"input", "format", "bitrate", "start", "end", "track", "output"}},
      {"generate_subtitles", {"input", "url", "language", "model", "burn_in"}},
      {"generate_thumbnail", {"input", "timestamp", "output", "width"}},
      {"get_file_info", {"input"}},
      {"get_job_status", {"id"}},
      {"get_video_info", {"url"}},
      {"list_jobs", {}},
      {"list_subtitles", {"url"}},
      {"merge_clips", {"inputs", "output"}},
      {"mute_audio", {"input", "output"}},
      {"normalize_audio", {"input", "output"}},
      {"overlay_video", {"input", "overlay", "position", "size", "margin", "start", "end", "audio", "output"}},
      {"preview_video", {"input", "start", "end", "frames", "at", "columns", "width", "exact", "output"}},
      {"read_subtitles", {"input", "track", "search", "offset", "limit", "words"}},
      {"remove_subtitles", {"input", "output"}},
      {"remove_silence", {"input", "noise", "min_duration", "padding", "output"}},
      {"replace_audio", {"video", "audio", "mix", "output"}},
      {"render_edit",
       {"clips", "aspect", "size", "fit", "captions", "audio", "transition", "transition_duration", "preset",
        "output"}},
      {"resize_video", {"input", "width", "height", "fit", "output"}},
      {"rotate_video", {"input", "degrees", "flip", "output"}},
      {"set_output_path", {"path"}},
      {"speed_change", {"input", "speed", "output"}},
      {"split_video", {"input", "parts", "at", "precise"}},
      {"timeline_view", {"input", "start", "end", "frames", "width", "transcript", "marks"}},
      {"transcribe", {"input", "url", "language", "model", "start", "end", "output"}},
      {"trim_video", {"input", "start", "end", "output", "precise"}},
      {"zoom_effect", {"input", "zoom", "direction", "output"}},
  };
  return table;
}

// Every parameter with its declared type (`types`, from tools/list), plus
// the places inside parameters. (download_video's undeclared second names,
// cookies and cookie_browser, are read into the same values as cookie_file
// and browser and are left out.)
std::vector<Target> TargetsOf(const std::string& tool, const std::map<std::string, std::string>& types) {
  std::vector<Target> targets;
  for (const std::string& param : Declared().at(tool)) {
    auto type = types.find(param);
    targets.emplace_back(tool, param, RoleOf(tool, param, type == types.end() ? "string" : type->second));
  }
  if (tool == "merge_clips" || tool == "crossfade_clips")
    targets.emplace_back(tool, "inputs", Role::kInput, Slot::kElement);
  if (tool == "split_video") targets.emplace_back(tool, "at", Role::kText, Slot::kElement);
  if (tool == "cut_and_keep" || tool == "cut_by_transcript") {
    targets.emplace_back(tool, "keep", Role::kText, Slot::kMember, "start");
    targets.emplace_back(tool, "keep", Role::kText, Slot::kMember, "end");
  }
  if (tool == "cut_by_transcript") {
    targets.emplace_back(tool, "remove", Role::kText, Slot::kElement);
    targets.emplace_back(tool, "keep", Role::kText, Slot::kElement);
  }
  if (tool == "export_timeline" || tool == "render_edit") {
    targets.emplace_back(tool, "clips", Role::kInput, Slot::kMember, "input");
    targets.emplace_back(tool, "clips", Role::kText, Slot::kMember, "start");
    targets.emplace_back(tool, "clips", Role::kText, Slot::kMember, "end");
    targets.emplace_back(tool, "clips", Role::kChoice, Slot::kMember, "anchor");
    targets.emplace_back(tool, "clips", Role::kNumber, Slot::kMember, "x");
  }
  if (tool == "export_timeline" || tool == "render_edit")
    targets.emplace_back(tool, "clips", Role::kInput, Slot::kMember, "transcript");
  if (tool == "render_edit") {
    targets.emplace_back(tool, "captions", Role::kChoice, Slot::kMember, "style");
    targets.emplace_back(tool, "captions", Role::kNumber, Slot::kMember, "words");
    targets.emplace_back(tool, "captions", Role::kText, Slot::kMember, "font");
    targets.emplace_back(tool, "captions", Role::kChoice, Slot::kMember, "color");
    targets.emplace_back(tool, "audio", Role::kNumber, Slot::kMember, "loudness");
    targets.emplace_back(tool, "audio", Role::kInput, Slot::kMember, "music");
    targets.emplace_back(tool, "audio", Role::kNumber, Slot::kMember, "music_volume");
    targets.emplace_back(tool, "audio", Role::kBool, Slot::kMember, "duck");
  }
  if (tool == "add_subtitle_file") {
    targets.emplace_back(tool, "style", Role::kText, Slot::kMember, "font");
    targets.emplace_back(tool, "style", Role::kNumber, Slot::kMember, "size");
    targets.emplace_back(tool, "style", Role::kText, Slot::kMember, "color");
  }
  if (tool == "list_jobs") targets.emplace_back(tool, "id", Role::kText);  // an argument it does not take
  return targets;
}
// The sandbox: everything the server could reach by a relative path or by
// its environment. Only out/ and tmp/ may change.
struct Sandbox {
  TempDir root;
  std::string cwd = root.File("cwd");
  std::string home = root.File("home");
  std::string systmp = root.File("systmp");
  std::string media = root.File("media");
  std::string site = root.File("site");
  std::string out = root.File("out");
  std::string tmp = root.File("tmp");
  // Placeholders of the catalogue but "$URL".
  std::map<std::string, std::string> places;

  Sandbox() {
    for (const std::string& d : {cwd, home, systmp, media, site}) fs::create_directories(d);
    // Long and large enough for every base call (cut_and_keep keeps up to
    // 0:02, blur_region's region is 80x60 at 20,20), with few frames.
    testing::ClipSpec tiny;
    tiny.seconds = 2.0;
    tiny.width = 160;
    tiny.height = 120;
    tiny.fps = 5;
    testing::MakeClip(media + "/clip.mp4", tiny);
    fs::copy_file(media + "/clip.mp4", media + "/clip two.mp4");
    fs::copy_file(media + "/clip.mp4", site + "/clip.mp4");
    testing::ClipSpec blink = tiny;
    blink.seconds = 0.2;
    testing::MakeClip(media + "/blink.mp4", blink);
    testing::ClipSpec audio = tiny;
    audio.video = false;
    testing::MakeClip(media + "/voice.m4a", audio);
    testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=16x16", "-frames:v",
                         "1", media + "/logo.png"});
    EXPECT_TRUE(WriteFile(media + "/subs.srt", "1\n00:00:00,000 --> 00:00:00,500\nHello\n"));
    EXPECT_TRUE(WriteFile(site + "/x.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nHello\n"));
    EXPECT_TRUE(WriteFile(site + "/page.html",
          "<html><head><title>My Clip</title></head><body><video src=\"clip.mp4\">"
          "<track kind=\"subtitles\" srclang=\"en\" src=\"x.vtt\"></video></body></html>\n"));
    places = {{"$CLIP2", media + "/clip two.mp4"}, {"$CLIP", media + "/clip.mp4"}, {"$AUDIO", media + "/voice.m4a"},
              {"$IMAGE", media + "/logo.png"},     {"$SRT", media + "/subs.srt"},   {"$OUT", out},
              {"$WORDS", REELWRIGHT_FIXTURES "/clip.words.json"}};
  }

  std::map<std::string, std::string> Env() const {
    return {{"HOME", home},
            {"TMPDIR", systmp},
            {"KINOROLL_OUTPUT_DIR", out},
            {"KINOROLL_TEMP_DIR", tmp},
            {"KINOROLL_WHISPER_PATH", std::string(REELWRIGHT_FIXTURES) + "/whisper_standin.sh"}};
  }

  // Every entry outside out/ and tmp/ (and outside `skip`, when given) with
  // its kind, and for files their size and modification time. A directory's
  // own time is left out: a program's passing scratch file changes it.
  std::map<std::string, std::string> Snapshot(const std::string& skip = "") const {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root.path(), fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().string();
      if (p == out || p == tmp || (!skip.empty() && p == skip)) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) continue;
      tree[p] = std::to_string(st.st_mode);
      if (!S_ISDIR(st.st_mode))
        tree[p] += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
    }
    return tree;
  }
};

std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string diff;
  for (const auto& [path, what] : after) {
    auto it = before.find(path);
    if (it == before.end()) diff += "  written: " + path + "\n";
    else if (it->second != what) diff += "  changed: " + path + "\n";
  }
  for (const auto& [path, what] : before)
    if (!after.count(path)) diff += "  removed: " + path + "\n";
  return diff;
}

// The first good call of every tool in the shared catalogue, placeholders
// filled in; the hostile value replaces one argument of it.
Json BaseArguments(const std::string& tool, const Sandbox& box, const std::string& url) {
  std::map<std::string, std::string> places = box.places;
  places["$URL"] = url;
  for (const Json& call : testing::ToolCallCatalogue(places)) {
    if (call["tool"] != tool) continue;
    Json args = call["arguments"];
    // download_video is varied most, and a direct link is yt-dlp's cheapest
    // download (no page to read first).
    if (tool == "download_video") args["url"] = url + "/clip.mp4";
    // zoom_effect always draws full-HD frames at 30 a second: a fifth of a
    // second of input is work enough for every value.
    if (tool == "zoom_effect") args["input"] = box.media + "/blink.mp4";
    return args;
  }
  ADD_FAILURE() << "no call of " << tool << " in the catalogue";
  return Json::object();
}

constexpr char kSlotMark[] = "\"\\u0001hostile\\u0001\"";

// The request line with the hostile value spliced in as raw JSON text.
std::string RequestLine(int id, const Target& target, Json args, const Hostile& value) {
  Json mark = "\x01hostile\x01";
  switch (target.slot) {
    case Slot::kParam:
      args[target.param] = mark;
      break;
    case Slot::kElement:
      args[target.param] = Json::array({mark, args[target.param].is_array() && !args[target.param].empty()
                                                   ? args[target.param][0]
                                                   : Json("x")});
      break;
    case Slot::kMember:
      if (target.param == "keep" || target.param == "clips") {
        Json keep = args[target.param];
        keep[0][target.member] = mark;
        args[target.param] = keep;
      } else {
        if (!args[target.param].is_object()) args[target.param] = Json::object();
        args[target.param][target.member] = mark;
      }
      break;
  }
  std::string line = Json{{"jsonrpc", "2.0"},
                          {"id", id},
                          {"method", "tools/call"},
                          {"params", {{"name", target.tool}, {"arguments", args}}}}
                         .dump();
  size_t at = line.find(kSlotMark);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no slot in " << line;
    return line + "\n";
  }
  line.replace(at, sizeof kSlotMark - 1, value.json);
  return line + "\n";
}

const std::set<std::string> kErrorCodes = {"INVALID_INPUT",   "FILE_NOT_FOUND",   "INVALID_TIMESTAMP",
                                           "FFMPEG_ENCODE_ERROR", "BINARY_NOT_FOUND", "DOWNLOAD_FAILED",
                                           "JOB_NOT_FOUND",   "OUTPUT_DIR_NOT_WRITABLE"};

// Whether `line` is one well-formed answer to request `id` in a 2025-11-25
// session, whose structured content fits the tool's `schema`; why not
// otherwise.
std::string CheckAnswer(const std::string& line, int id, const std::string& tool, const Json& schema,
                        bool unreadable, std::string* kind) {
  Json msg = Json::parse(line, nullptr, false);
  if (!msg.is_object()) return "not one JSON object";
  if (unreadable) {
    if (line != R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})")
      return "expected a parse error";
    *kind = "rpc -32700";
    return "";
  }
  if (msg.value("jsonrpc", "") != "2.0") return "no jsonrpc 2.0";
  if (!msg.contains("id") || msg["id"] != id) return "wrong id";
  if (msg.size() != 3) return "extra members";
  if (msg.contains("error")) {
    const Json& error = msg["error"];
    if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
        !error.contains("message") || !error["message"].is_string() || error.size() != 2)
      return "malformed error";
    *kind = "rpc " + std::to_string(error["code"].get<int>());
    return "";
  }
  if (!msg.contains("result")) return "neither result nor error";
  const Json& result = msg["result"];
  if (!result.is_object() || !result.contains("content") || !result["content"].is_array() ||
      result["content"].empty())
    return "result without a content item";
  const Json& item = result["content"][0];
  if (item.value("type", "") != "text" || !item.contains("text") || !item["text"].is_string() || item.size() != 2)
    return "content item is not one text";
  bool is_error = result.value("isError", false);
  // A success may show images after its text (preview_video's sheet), then
  // link the files it wrote.
  bool linked = false;
  for (size_t i = 1; i < result["content"].size(); ++i) {
    const Json& extra = result["content"][i];
    if (!is_error && extra.value("type", "") == "resource_link") {
      linked = true;
      std::string uri = extra.value("uri", "");
      if (uri.rfind("file:///", 0) != 0 || !extra["name"].is_string() || !extra["mimeType"].is_string() ||
          !extra["size"].is_number_unsigned() || extra.size() != 5)
        return "malformed resource link";
      continue;
    }
    if (is_error || linked || extra.value("type", "") != "image" || !extra.contains("data") ||
        !extra["data"].is_string() || extra.value("mimeType", "") != "image/jpeg" || extra.size() != 3)
      return "content item after the text is not one image or link";
  }
  if (result.size() != (is_error ? 3u : 2u)) return "unexpected result members";
  const std::string& text = item["text"].get_ref<const std::string&>();
  if (!testing::SameJson(result["structuredContent"], testing::StructuredOf(text)))
    return "structured content is not the text";
  if (std::string mismatch = testing::SchemaMismatch(schema, result["structuredContent"]); !mismatch.empty())
    return "does not fit the output schema: " + mismatch;
  if (is_error) {
    Json body = Json::parse(text, nullptr, false);
    if (!body.is_object() || body.size() != 4 || body.value("error", false) != true ||
        !kErrorCodes.count(body.value("code", "")) || body.value("tool", "") != tool ||
        !body["message"].is_string())
      return "malformed tool error: " + text.substr(0, 300);
    *kind = body.value("code", "");
    return "";
  }
  if (tool == "list_jobs") {
    *kind = "ok";
    return "";
  }
  if (Json::parse(text, nullptr, false).is_discarded()) return "success text is not JSON";
  *kind = "ok";
  return "";
}

struct Tally {
  int inputs = 0;
  std::map<std::string, int> kinds;
};

class HostileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileTest, EveryValueInEveryArgument) {
  const std::string tool = GetParam();
  Sandbox box;
  testing::HttpServer site(box.site);
  std::string url = site.Url("");
  url.pop_back();  // the catalogue writes "$URL/page.html"
  Json base = BaseArguments(tool, box, url);
  ServerProcess server(box.Env(), box.cwd);

  // The table of parameters above is the server's own. The session is of
  // the latest version, so that every answer is checked against its schema.
  server.Send(R"({"jsonrpc":"2.0","id":-1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n");
  ASSERT_NE(server.ReadLine(30000).find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
  server.Send(R"({"jsonrpc":"2.0","id":0,"method":"tools/list"})" "\n");
  Json list = Json::parse(server.ReadLine(30000), nullptr, false);
  ASSERT_TRUE(list.is_object());
  bool listed = false;
  Json schema;
  std::map<std::string, std::string> types;
  std::set<std::string> required;
  for (const Json& t : list["result"]["tools"]) {
    if (t["name"] != tool) continue;
    listed = true;
    schema = t["outputSchema"];
    for (const Json& name : t["inputSchema"].value("required", Json::array())) required.insert(name.get<std::string>());
    std::vector<std::string> declared;
    for (const auto& [name, schema] : t["inputSchema"]["properties"].items()) {
      declared.push_back(name);
      types[name] = schema.value("type", "");
    }
    std::vector<std::string> expected = Declared().at(tool);
    std::sort(declared.begin(), declared.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(declared, expected) << tool;
  }
  ASSERT_TRUE(listed) << tool;

  int id = 1;
  Tally tally;
  std::string findings;
  for (const Target& target : TargetsOf(tool, types)) {
    // set_output_path and download_video's output_path create the directory
    // they are given, relative to the working directory: that is their job.
    bool names_a_directory = target.param == "path" || target.param == "output_path";
    // An empty string in an optional parameter the base call leaves out reads
    // as the absent value: that call would be the base call itself.
    bool empty_is_base =
        target.slot == Slot::kParam && !base.contains(target.param) && !required.count(target.param);
    for (const Hostile& value : ValuesFor(target.role)) {
      if (empty_is_base && value.json == R"("")") continue;
      std::string where = tool + "." + target.param +
                          (target.slot == Slot::kElement  ? "[0]"
                           : target.slot == Slot::kMember ? "." + target.member
                                                          : "") +
                          " = " + value.name;
      auto before = box.Snapshot(names_a_directory ? box.cwd : "");
      auto started = std::chrono::steady_clock::now();
      server.Send(RequestLine(id, target, base, value));
      std::string answer = server.ReadLine(90000);
      auto took = std::chrono::steady_clock::now() - started;
      ++tally.inputs;
      if (answer.empty()) {
        findings += where + ": no answer within 90 s (hang or crash); stderr: " + server.Stderr() + "\n";
        break;  // the session is gone or stuck; the rest of this target would only repeat it
      }
      std::string kind;
      std::string bad = CheckAnswer(answer, id, tool, schema, value.unreadable, &kind);
      if (!bad.empty()) findings += where + ": " + bad + ": " + answer.substr(0, 400) + "\n";
      ++tally.kinds[kind];
      if (took > std::chrono::seconds(5))
        std::printf("[ slow     ] %s: %lld ms\n", where.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      if (took > std::chrono::seconds(30))
        findings += where + ": took " + std::to_string(took / std::chrono::seconds(1)) + " s\n";
      ++id;
      if (names_a_directory && tool == "set_output_path") {
        // Back to the output directory before the next call.
        server.Send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                         {"params", {{"name", "set_output_path"}, {"arguments", {{"path", box.out}}}}}}
                        .dump() +
                    "\n");
        std::string reset = server.ReadLine(30000);
        if (reset.find("\"isError\"") != std::string::npos || reset.empty())
          findings += where + ": could not set the output directory back: " + reset + "\n";
        ++id;
      }
      std::string diff = Differences(before, box.Snapshot(names_a_directory ? box.cwd : ""));
      if (!diff.empty()) findings += where + ": wrote outside the output and temp directories:\n" + diff;
    }
    if (!findings.empty() && findings.find("no answer") != std::string::npos) break;
  }

  server.CloseInput();
  EXPECT_EQ(server.Wait(60000), 0) << "the server did not end cleanly; stderr: " << server.Stderr();
  EXPECT_EQ(server.RestOfStdout(), "") << "nothing unasked on standard output";
  EXPECT_EQ(findings, "") << tool;

  std::string summary;
  for (const auto& [kind, n] : tally.kinds) summary += " " + kind + "=" + std::to_string(n);
  std::printf("[ hostile  ] %s: %d inputs tried;%s\n", tool.c_str(), tally.inputs, summary.c_str());
  RecordProperty("inputs_tried", tally.inputs);
}

std::vector<std::string> ToolNames() {
  std::vector<std::string> names;
  for (const auto& [name, params] : Declared()) names.push_back(name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Tools, HostileTest, ::testing::ValuesIn(ToolNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace rw
