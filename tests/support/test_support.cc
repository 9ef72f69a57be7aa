/*
 * Runs outside programs for the tests, makes and probes media with them, and calls tools while
 * checking their answers. RunCommand is the base: MakeClip runs ffmpeg through it and Probe runs
 * ffprobe, whose JSON ProbeDuration and StreamTypes read. ToolFixture's Call checks each answer
 * against the tool's schema, and CallOk and CallError add the expected outcome. ToolCallCatalogue
 * loads sample calls and fills in their placeholders.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/schema_check.h"
#include "tools/registry.h"
#include "tools/shapes.h"

extern char** environ;

namespace rw::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rwtest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` is the real path afterwards.
  char* made = ::mkdtemp(tmpl.data());
  if (!made) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Returns the exit status, or -1 when the program could not be started or died on a signal. Output
// is appended to `out` and `err`, so a string used for two runs holds both.
int RunCommand(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child only the copies made on 1 and 2. A stray write end inherited by
  // another child would hold back the end of output.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // ffmpeg listens for keys on its standard input; /dev/null keeps it off the test's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // Once the child is started, our write ends are closed as well; while they are open, read()
  // never reports the end and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Output nobody asked for is still read, since a child blocks once its pipe is full.
  std::string sink_out, sink_err;
  std::string* bufs[2] = {out ? out : &sink_out, err ? err : &sink_err};
  int fds[2] = {out_pipe[0], err_pipe[0]};
  bool open[2] = {rc == 0, rc == 0};
  char chunk[65536];
  // Both pipes are served together: reading one to its end first could hang while the child waits
  // on the other.
  while (open[0] || open[1]) {
    // poll skips a negative descriptor and sets its revents to 0, so a finished pipe drops out.
    pollfd p[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up alone must reach read() to get the 0
      // that closes this side.
      if (!open[i] || !p[i].revents) continue;
      ssize_t n = ::read(fds[i], chunk, sizeof chunk);
      if (n <= 0)
        open[i] = false;
      else
        bufs[i]->append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MakeClip(const std::string& path, const ClipSpec& spec) {
  std::vector<std::string> argv = {"ffmpeg", "-y", "-v", "error"};
  std::string dur = std::to_string(spec.seconds);
  if (spec.video) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "testsrc=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                                 ":rate=" + std::to_string(spec.fps) + ":duration=" + dur});
  }
  if (spec.audio) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + dur});
  }
  // Only the extension picks the codecs, and its case matters; for others ffmpeg uses its own
  // defaults for the format.
  std::string ext = path.substr(path.rfind('.') + 1);
  if (spec.video && (ext == "mp4" || ext == "mov" || ext == "mkv")) {
    // A keyframe every second, as real files have, so lossless cuts and splits find one.
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                             std::to_string(spec.fps)});
  }
  if (spec.audio && (ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "m4a")) {
    argv.insert(argv.end(), {"-c:a", "aac"});
  }
  // The output goes last, because ffmpeg applies options to the file that follows them.
  argv.push_back(path);
  std::string err;
  int rc = RunCommand(argv, nullptr, &err);
  ASSERT_EQ(rc, 0) << "making fixture " << path << " failed: " << err;
}

Json Probe(const std::string& path) {
  std::string out;
  int rc = RunCommand({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path},
                      &out);
  // Null stands for both a failed ffprobe and output that does not parse, so callers test the type
  // before looking inside.
  if (rc != 0) return nullptr;
  Json doc = Json::parse(out, nullptr, false);
  return doc.is_discarded() ? Json(nullptr) : doc;
}

double ProbeDuration(const std::string& path) {
  Json doc = Probe(path);
  if (!doc.is_object() || !doc.contains("format")) return -1;
  // ffprobe gives the duration as a string such as "2.500000", hence atof; a format without one
  // yields -1.
  return std::atof(doc["format"].value("duration", "-1").c_str());
}

std::vector<std::string> StreamTypes(const std::string& path) {
  std::vector<std::string> types;
  Json doc = Probe(path);
  if (!doc.is_object() || !doc.contains("streams")) return types;
  for (const auto& s : doc["streams"]) types.push_back(s.value("codec_type", ""));
  return types;
}

ToolFixture::ToolFixture() {
  config.OutputDir = dir.File("out");
  config.TempDir = dir.File("tmp");
  std::filesystem::create_directories(config.OutputDir);
  std::filesystem::create_directories(config.TempDir);
}

ToolResult ToolFixture::Call(const ToolDef& tool, const Json& args) {
  HandlerResult r = CallTool(tool, ToolCall{args, ctx}, env);
  // A handler error fails the test but does not stop it: the caller gets an empty ToolResult
  // below.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // Every answer fits the schema that clients of the later protocol
  // versions check it against.
  if (r) {
    EXPECT_EQ(SchemaMismatch(ExtrasOf(tool.decl.name, tool.scheduling == Scheduling::kQueued).output_schema,
                             StructuredOf(r->text)),
              "")
        << tool.decl.name << " answered " << r->text;
  }
  return r ? *r : ToolResult{};
}

// The outcome check does not stop the test either. The text comes back parsed, or as a JSON string
// when it is not JSON.
Json ToolFixture::CallOk(const ToolDef& tool, const Json& args) {
  ToolResult r = Call(tool, args);
  EXPECT_FALSE(r.is_error) << r.text;
  Json doc = Json::parse(r.text, nullptr, false);
  return doc.is_discarded() ? Json(r.text) : doc;
}

Json ToolFixture::CallError(const ToolDef& tool, const Json& args) {
  ToolResult r = Call(tool, args);
  EXPECT_TRUE(r.is_error) << r.text;
  Json doc = Json::parse(r.text, nullptr, false);
  return doc.is_discarded() ? Json(r.text) : doc;
}

namespace {

// `text` with each placeholder replaced; where two names start at the same
// place ("$CLIP2", "$CLIP"), the longer one wins.
std::string FillPlaceholders(const std::string& text, const std::map<std::string, std::string>& places) {
  std::string out;
  // `i` moves only through the source text, so a filled-in value is not searched again. With
  // "$CLIP" as "/a.mp4" and no "$CLIP3", "$CLIP3" becomes "/a.mp43".
  for (size_t i = 0; i < text.size();) {
    const std::pair<const std::string, std::string>* match = nullptr;
    if (text[i] == '$') {
      for (const auto& place : places)
        if (text.compare(i, place.first.size(), place.first) == 0 &&
            (!match || place.first.size() > match->first.size()))
          match = &place;
    }
    if (match) {
      out += match->second;
      i += match->first.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Works on a copy and descends through arrays and objects; strings are filled, while member names,
// numbers and the rest stay as they are.
Json FillPlaceholders(const Json& value, const std::map<std::string, std::string>& places) {
  if (value.is_string()) return FillPlaceholders(value.get<std::string>(), places);
  Json out = value;
  if (value.is_structured())
    for (auto it = out.begin(); it != out.end(); ++it) *it = FillPlaceholders(*it, places);
  return out;
}

}  // namespace

Json ToolCallCatalogue(const std::map<std::string, std::string>& places) {
  std::ifstream in(std::string(REELWRIGHT_FIXTURES) + "/tool_calls.json");
  // Json::parse throws when the catalogue cannot be read or is malformed, so a broken fixture is
  // not mistaken for an empty one.
  return FillPlaceholders(Json::parse(in)["calls"], places);
}

std::string FinalName(const std::string& path) {
  // Matches a leading dot, a name, eight letters or digits and an optional extension:
  // "/tmp/.clip.a1B2c3D4.mp4" becomes "/tmp/clip.mp4". Without the leading dot,
  // "clip.a1B2c3D4.mp4" is returned unchanged.
  static const std::regex kTemp(R"(^(.*[/\\])?\.(.+)\.[A-Za-z0-9]{8}(\.[^./\\]*)?$)");
  std::smatch m;
  if (!std::regex_match(path, m, kTemp)) return path;
  return m[1].str() + m[2].str() + m[3].str();
}

}  // namespace rw::testing
