// Serving while tools run, in-process with the real tools and real ffmpeg:
// answers during a call, progress notifications, cancellation by the client,
// the limit of calls at once, settings taken when a request is read, one
// writer per output file, and calls that go on as background jobs.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "mcp/server.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/registry.h"

namespace rw {
namespace {

using namespace std::chrono_literals;
using testing::CorpusFile;
using testing::TempDir;

// 640x360 x264 + AAC clips that take real time to re-encode here: the long
// one (30 s) several seconds, the medium one (12 s) a few.
struct Clips {
  // Must stay the first member: the two paths below are initialized from it, and members are
  // initialized in the order they are declared.
  TempDir dir;
  std::string long_clip = dir.File("long.mp4");
  std::string medium_clip = dir.File("medium.mp4");
  Clips() {
    // The encoder uses every core: a large machine gets a larger picture, so
    // that the grading takes about as long everywhere.
    std::string size = std::thread::hardware_concurrency() > 4 ? "1920x1080" : "640x360";
    // Each pair gives a target path and its length in seconds as text, since the length is pasted
    // into the ffmpeg source descriptions. At 30 frames a second, "-g 60" puts a keyframe at least
    // every 2 s.
    for (auto [path, seconds] : {std::pair{long_clip, "30"}, std::pair{medium_clip, "12"}}) {
      std::string err;
      int rc = testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=s=" + size + ":r=30:d=" + seconds, "-f", "lavfi", "-i",
                                    std::string("sine=f=440:sample_rate=48000:d=") + seconds, "-c:v", "libx264",
                                    "-preset", "ultrafast", "-g", "60", "-c:a", "aac", "-shortest", path},
                                   nullptr, &err);
      EXPECT_EQ(rc, 0) << err;
    }
  }
};

// The clips are encoded on the first call and reused by later tests, so just the first test that
// needs them pays for it. The tests must treat the files as read-only input.
const Clips& SharedClips() {
  static Clips* clips = new Clips;  // kept for the whole test run
  return *clips;
}

// The ffmpeg processes this test process started with `needle` among their
// arguments (an output counts by the temporary file that stands for it).
std::vector<pid_t> FfmpegChildren(const std::string& needle) {
  // Walks /proc and keeps a process that passes four tests: it is named ffmpeg, its parent is this
  // process, it is not a zombie, and one of its arguments matches `needle`. Without /proc the list
  // is empty.
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    // Entries that are not processes, such as "self", turn into 0 here and are skipped.
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::string base = "/proc/" + std::to_string(pid);
    // A process may end while it is looked at: then its files cannot be read.
    std::string stat = ReadFile(base + "/stat").value_or("");
    // The stat line reads like "4242 (ffmpeg) S 4200 ...". The name may itself hold spaces or
    // parentheses, so the fields after it are found from the last ")": here state S and parent
    // 4200.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(ffmpeg)") == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid()) continue;
    // A zombie has already ended and merely waits to be reaped, so it doesn't count as running.
    if (state == 'Z') continue;
    std::string cmdline = ReadFile(base + "/cmdline").value_or("");
    // The arguments in cmdline are separated by NUL bytes. For "ffmpeg\0-y\0" the first round
    // takes bytes 0 to 5 and goes on at 7. Whole arguments are compared, so a path that merely
    // contains `needle` doesn't match.
    for (size_t at = 0; at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      if (testing::FinalName(cmdline.substr(at, end - at)) == needle) {
        // One matching argument is enough; going on could list the same process twice.
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  ::closedir(proc);
  return found;
}

// Waits until the process group led by `pid` is empty (true) or a second passes.
bool GroupGoneWithinASecond(pid_t pid) {
  // Signal 0 delivers nothing and just asks whether the group has members; ESRCH means it has
  // none. A killed process stays a member until it is reaped, so true also means that the reaping
  // is done.
  for (auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;) {
    if (::kill(-pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Null `params` leaves the member out of the message altogether instead of sending "params": null.
Json Request(const Json& id, const std::string& method, const Json& params = nullptr) {
  Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) msg["params"] = params;
  return msg;
}

// A progress token travels in params._meta.progressToken. Null stands for a call without one, so a
// null token can't be sent through this helper.
Json ToolCallMsg(const Json& id, const std::string& tool, const Json& args, const Json& token = nullptr) {
  Json params = {{"name", tool}, {"arguments", args}};
  if (!token.is_null()) params["_meta"] = {{"progressToken", token}};
  return Request(id, "tools/call", params);
}

// A notification, so it has no id of its own. `request_id` must have the JSON type used in the
// request: the tests pass "long" for a call sent with the id "long".
Json Cancellation(const Json& request_id) {
  return {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
          {"params", {{"requestId", request_id}, {"reason", "timed out"}}}};
}

// The text of a tools/call answer, parsed when it is JSON.
Json ResultText(const Json& answer) {
  std::string text = answer["result"]["content"][0]["text"];
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

// Answers have no "method"; the default "" makes them count as not progress.
bool IsProgress(const Json& msg) { return msg.value("method", "") == "notifications/progress"; }

// The real server with the real tools, serving on pipes on a thread of its own.
class LiveSession {
 public:
  // The arguments are the settings the tests vary: how many calls run at once, after how many
  // seconds a call goes on as a job, and which whisper program is started.
  explicit LiveSession(int64_t max_concurrent = 2, int64_t background_after = 0,
                       const std::string& whisper = "whisper") {
    // The settings are complete and the folders exist before Register and UseSettings receive
    // config_.
    config_.WhisperPath = whisper;
    config_.OutputDir = dir_.File("out");
    config_.TempDir = dir_.File("tmp");
    config_.MaxConcurrent = max_concurrent;
    config_.BackgroundAfter = background_after;
    (void)MkdirAll(config_.OutputDir);
    (void)MkdirAll(config_.TempDir);
    runners_ = Register(tools_, config_, queue_);
    server_.UseSettings(config_, queue_);
    // Two pipes join the test and the server: the test writes to in[1] and the server reads in[0];
    // the server writes to out[1] and the test reads out[0].
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the ffmpeg processes started meanwhile. A child
    // holding a write end would keep the reader from seeing the end of the stream.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    in_ = in[1];
    out_ = out[0];
    // The thread owns r and w and closes them once Serve returns; closing w is what lets Next see
    // the end of the output.
    thread_ = std::thread([this, r = in[0], w = out[1]] {
      served_ = server_.Serve(r, w, ctx_);
      ::close(r);
      ::close(w);
    });
  }
  ~LiveSession() {
    // Cancelling first stops calls that are still running, so a test that left early on a failed
    // ASSERT doesn't wait for long encodings. After Finish the thread is already joined, hence the
    // joinable check.
    ctx_.Cancel();
    CloseInput();
    if (thread_.joinable()) thread_.join();
    ::close(out_);
  }

  std::string Out(const std::string& name) const { return config_.OutputDir + "/" + name; }
  const TempDir& dir() const { return dir_; }
  Context& ctx() { return ctx_; }

  void Send(const Json& msg) { SendRaw(msg.dump() + "\n"); }
  void SendRaw(const std::string& text) {
    // A write to a pipe may take just part of the text, so the loop goes on from the first byte
    // not yet written.
    for (size_t off = 0; off < text.size();) {
      ssize_t n = ::write(in_, text.data() + off, text.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    // With -1 in place a second call does nothing, so the destructor can follow Finish without
    // closing a descriptor twice.
    in_ = -1;
  }

  // The next line as JSON (kept in lines()); null after `timeout` or at the end.
  Json Next(std::chrono::milliseconds timeout = 60s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Whole lines already in buffer_ are served before the clock or the pipe is looked at,
      // because one read may bring several messages at once.
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        Json msg = Json::parse(buffer_.substr(0, nl), nullptr, false);
        EXPECT_FALSE(msg.is_discarded()) << "not a whole JSON line: " << buffer_.substr(0, nl).substr(0, 300);
        buffer_.erase(0, nl + 1);
        // Each parsed message is kept, so AnswerTo and the checks after Finish can look back at
        // the whole session in the order it was written.
        lines_.push_back(msg);
        return msg;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return nullptr;
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline above decides whether
      // to give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      // Zero means that the server's thread has closed its end; callers see null, just as after a
      // timeout.
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The answer to `id`: one already read, or the next one to come.
  Json AnswerTo(const Json& id, std::chrono::milliseconds timeout = 120s) {
    // Calls end in any order, so the wanted answer may have been read while another was awaited.
    // This also means that an id must not be reused within a session: the first answer to it would
    // be found again.
    for (const Json& msg : lines_)
      if (msg.contains("id") && msg["id"] == id) return msg;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      Json msg = Next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (msg.is_null()) break;
      if (msg.contains("id") && msg["id"] == id) return msg;
    }
    ADD_FAILURE() << "no answer to " << id.dump();
    return nullptr;
  }

  // Ends the input and reads everything up to the end; returns how serving ended.
  Expected<void> Finish() {
    // The order matters: the end of input tells the server that no more requests come, reading on
    // keeps it from blocking on a full output pipe, and served_ may be read once the join has
    // ended the thread that writes it.
    CloseInput();
    while (!Next(120s).is_null()) {
    }
    thread_.join();
    return served_;
  }

  const std::vector<Json>& lines() const { return lines_; }
  Queue& queue() { return queue_; }

 private:
  TempDir dir_;
  Config config_;
  Queue queue_;
  ToolTable tools_;
  RunnersPtr runners_;
  // Built from tools_, so it must be declared after it; the constructor body fills the table with
  // Register before serving starts.
  Server server_{tools_};
  Context ctx_;
  int in_ = -1, out_ = -1;
  // Bytes read from the server that don't yet make up a line handed out by Next.
  std::string buffer_;
  // The messages handed out by Next, oldest first; a position in it serves the tests as a point in
  // time.
  std::vector<Json> lines_;
  std::thread thread_;
  // Written by the serving thread, so it may be read after the join and not before.
  Expected<void> served_;
};

TEST(ServeWhileWorkingTest, AnswersDuringACallAndReportsItsProgress) {
  const Clips& clips = SharedClips();
  LiveSession session;
  std::string graded = session.Out("graded.mp4");
  session.Send(ToolCallMsg(1, "color_grade", {{"input", clips.medium_clip}, {"brightness", 0.1}, {"output", graded}},
                           "grade-1"));
  // A short call with an integer token, one without a token, and calls whose
  // tokens are of other types: these ask for nothing.
  std::string cut = CorpusFile("h264_gop2.mp4");
  session.Send(ToolCallMsg(2, "color_grade", {{"input", cut}, {"contrast", 1.2}, {"output", session.Out("small.mp4")}}, 77));
  session.Send(ToolCallMsg(3, "trim_video", {{"input", cut}, {"start", "0"}, {"end", "2"}, {"output", session.Out("t0.mp4")}}));
  int id = 10;
  for (const Json& token : {Json(1.5), Json::object({{"a", 1}}), Json::array({1}), Json(true)}) {
    // The id names the output as well as the request, so these calls write t10.mp4 to t13.mp4 and
    // none waits for another's file.
    std::string out = session.Out("t" + std::to_string(id) + ".mp4");
    session.Send(ToolCallMsg(id++, "trim_video", {{"input", cut}, {"start", "0"}, {"end", "2"}, {"output", out}}, token));
  }
  // Wait for the long call to report, then ask things of the server.
  for (Json msg = session.Next(); !msg.is_null(); msg = session.Next()) {
    // The first report shows that the long call is under way, so the ping and the listing below
    // are sent while it works.
    if (IsProgress(msg) && msg["params"]["progressToken"] == "grade-1") break;
  }
  session.Send(Request(100, "ping"));
  session.Send(Request(101, "tools/list"));
  EXPECT_EQ(session.AnswerTo(100)["result"], Json::object());
  EXPECT_EQ(session.AnswerTo(101)["result"]["tools"].size(), testing::kToolCount);
  size_t asked_at = session.lines().size();
  Json answer = session.AnswerTo(1);
  EXPECT_EQ(ResultText(answer)["output"], graded) << answer.dump();
  for (size_t i = asked_at; i + 1 < session.lines().size(); ++i)
    EXPECT_FALSE(session.lines()[i].contains("id") && session.lines()[i]["id"] == 1);
  ASSERT_TRUE(session.Finish().has_value());

  // The JSON text keeps types apart: the string token is stored under "grade-1" with its quotes,
  // the integer under 77, and a token sent back as the string "77" would make a third entry.
  std::map<std::string, std::vector<Json>> by_token;  // the token's JSON text -> its notifications
  std::set<Json> answered;
  for (const Json& msg : session.lines()) {
    if (IsProgress(msg)) {
      const Json& p = msg["params"];
      // The token leads back to the call's id, 1 for "grade-1" and 2 otherwise; that id must not
      // have been answered yet when its progress comes.
      EXPECT_FALSE(answered.count(p["progressToken"] == "grade-1" ? Json(1) : Json(2)))
          << "progress after the answer: " << msg.dump();
      by_token[p["progressToken"].dump()].push_back(p);
    } else if (msg.contains("id")) {
      answered.insert(msg["id"]);
      // Ids under 100 are the tool calls; 100 and 101 are the ping and the listing.
      if (msg["id"].is_number() && msg["id"] < 100) {
        EXPECT_FALSE(msg["result"].value("isError", false)) << msg.dump();
      }
    }
  }
  // Calls 1 to 3, the four with ids 10 to 13, the ping and the listing make 9.
  EXPECT_EQ(answered.size(), 9u);
  // Must come before the lookups below, since indexing the map adds an entry for a missing key.
  EXPECT_EQ(by_token.size(), 2u) << "only the calls with a string or integer token";
  const auto& grade = by_token["\"grade-1\""];
  EXPECT_GE(grade.size(), 3u);
  for (size_t i = 0; i < grade.size(); ++i) {
    // The total is in seconds of the clip, which is 12 s long and encoded in one pass.
    EXPECT_NEAR(grade[i]["total"].get<double>(), 12, 0.2);
    EXPECT_TRUE(grade[i]["message"].get<std::string>().starts_with("Encoding 0:")) << grade[i].dump();
    if (i > 0) {
      // Each report must be further on than the one before; a repeated value fails too.
      EXPECT_GT(grade[i]["progress"].get<double>(), grade[i - 1]["progress"].get<double>());
    }
  }
  ASSERT_FALSE(by_token["77"].empty());
  // The token comes back with the type it was sent with, a number and not text.
  EXPECT_TRUE(by_token["77"][0]["progressToken"].is_number_integer());
  EXPECT_EQ(testing::DecodeErrors(graded), "");
}

// A transcription: the extraction of the sound counts once, what whisper
// prints of its transcript once more.
TEST(ServeWhileWorkingTest, TranscriptionReportsBothPasses) {
  LiveSession session(2, 0, std::string(REELWRIGHT_FIXTURES) + "/whisper_talking.sh");
  std::string clip = CorpusFile("h264_gop2.mp4");  // 6 s
  session.Send(ToolCallMsg(1, "generate_subtitles", {{"input", clip}}, "subs"));
  Json answer = session.AnswerTo(1);
  EXPECT_EQ(ResultText(answer)["status"], "ok") << answer.dump();
  ASSERT_TRUE(session.Finish().has_value());
  std::vector<double> done;
  for (const Json& msg : session.lines()) {
    if (!IsProgress(msg)) continue;
    // The 6 s clip counts twice, 6 for the extraction and 6 for whisper, so the total is 12.
    EXPECT_NEAR(msg["params"]["total"].get<double>(), 12, 0.2) << msg.dump();
    done.push_back(msg["params"]["progress"]);
  }
  ASSERT_GE(done.size(), 2u);
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  // The extraction alone can't pass 6, so a value above 8.9 must include part of the transcript.
  EXPECT_GT(done.back(), 8.9) << "whisper's pieces count after the extraction";
}

TEST(ServeWhileWorkingTest, ClientCancellationKillsTheRunningChildAndDropsTheQueuedCall) {
  const Clips& clips = SharedClips();
  // With a single slot the second call has to wait behind the first, which gives the test one
  // running call and one queued call to cancel.
  LiveSession session(/*max_concurrent=*/1);
  std::string partial = session.Out("cancelled.mp4");
  std::string never = session.Out("never.mp4");
  // An earlier result at the output's name survives the cancelled run.
  ASSERT_TRUE(WriteFile(partial, "earlier result"));
  session.Send(ToolCallMsg("long", "color_grade", {{"input", clips.long_clip}, {"saturation", 1.5}, {"output", partial}}, 5));
  session.Send(ToolCallMsg("queued", "color_grade", {{"input", clips.long_clip}, {"saturation", 1.2}, {"output", never}}));
  // The progress token on the long call is there for this wait: its first report shows that ffmpeg
  // is at work before the processes are listed.
  for (Json msg = session.Next(); !msg.is_null() && !IsProgress(msg); msg = session.Next()) {
  }
  std::vector<pid_t> children = FfmpegChildren(partial);
  // An ASSERT, because children[0] is used further down as the leader of the process group to
  // watch.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(ReadFile(partial).value_or(""), "earlier result") << "ffmpeg writes a file of its own meanwhile";

  // A flood of pings and cancellations of unknown requests changes nothing.
  std::string flood;
  // The pings use the ids 1000 to 2999 and the cancellations name 50000 to 51999, which no request
  // here ever had.
  for (int i = 0; i < 2000; ++i) {
    flood += Request(1000 + i, "ping").dump() + "\n";
    flood += Cancellation(50000 + i).dump() + "\n";
  }
  // Three cancellations that name no usable request follow: a null id, no params at all, and an
  // object that merely contains "long". None may stop the running call.
  flood += Cancellation(nullptr).dump() + "\n";
  flood += R"({"jsonrpc":"2.0","method":"notifications/cancelled"})" "\n";
  flood += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":{"id":"long"}}})" "\n";
  session.SendRaw(flood);
  EXPECT_EQ(session.AnswerTo(2999)["result"], Json::object());
  EXPECT_EQ(FfmpegChildren(partial), children) << "still running";

  // The waiting call is cancelled first. In the other order, stopping the long one would free the
  // slot and the queued call could start.
  session.Send(Cancellation("queued"));
  session.Send(Cancellation("long"));
  // This ping is read after both cancellations, so its answer marks the point from which no more
  // progress may appear.
  session.Send(Request("after", "ping"));
  session.AnswerTo("after");
  size_t after_cancel = session.lines().size();
  EXPECT_TRUE(GroupGoneWithinASecond(children[0]));

  // The next call works.
  std::string next = session.Out("next.mp4");
  session.Send(ToolCallMsg("next", "trim_video", {{"input", CorpusFile("h264_gop2.mp4")}, {"start", "0"}, {"end", "2"}, {"output", next}}));
  Json next_answer = session.AnswerTo("next");
  EXPECT_FALSE(next_answer["result"].contains("isError")) << next_answer.dump();
  ASSERT_TRUE(session.Finish().has_value());
  // A cancelled request gets no answer, neither a result nor an error.
  for (const Json& msg : session.lines()) {
    EXPECT_FALSE(msg.contains("id") && (msg["id"] == "long" || msg["id"] == "queued")) << msg.dump();
  }
  for (size_t i = after_cancel; i < session.lines().size(); ++i) EXPECT_FALSE(IsProgress(session.lines()[i]));
  EXPECT_EQ(ReadFile(partial).value_or(""), "earlier result") << "the earlier result is kept";
  EXPECT_EQ(testing::ListTree(session.dir().File("out")), (std::set<std::string>{"cancelled.mp4", "next.mp4"}))
      << "the cancelled run's file is removed";
  EXPECT_FALSE(IsRegularFile(never)) << "the queued call never started";
  EXPECT_TRUE(IsRegularFile(next));
  EXPECT_TRUE(FfmpegChildren(clips.long_clip).empty());
  std::vector<std::string> scratch;
  // The temporary folder must be empty as well, so the cancelled run left no working files behind.
  for (const auto& e : std::filesystem::directory_iterator(session.dir().File("tmp"))) scratch.push_back(e.path());
  EXPECT_TRUE(scratch.empty()) << scratch.front();
}

TEST(ServeWhileWorkingTest, SettingsAreTakenWhenARequestIsRead) {
  LiveSession session(/*max_concurrent=*/1);
  std::string clip = CorpusFile("h264_gop10.mp4");
  std::string second = session.dir().File("second");
  // All four calls go out in one text with a single slot, so calls 2 and 4 are read while call 1
  // is still being worked on. Call 3 changes the folder between them.
  std::string burst = ToolCallMsg(1, "trim_video", {{"input", clip}, {"start", "0"}, {"end", "4"}}).dump() + "\n" +
                      ToolCallMsg(2, "mute_audio", {{"input", clip}}).dump() + "\n" +
                      ToolCallMsg(3, "set_output_path", {{"path", second}}).dump() + "\n" +
                      ToolCallMsg(4, "mute_audio", {{"input", clip}}).dump() + "\n";
  session.SendRaw(burst);
  // set_output_path is answered before the calls read ahead of it end.
  Json first = session.Next();
  EXPECT_EQ(first["id"], 3) << first.dump();
  // Call 2 was read before the change and keeps the old folder although it runs later; call 4 was
  // read after it and writes to the new one.
  EXPECT_EQ(ResultText(session.AnswerTo(2))["output"], session.dir().File("out/h264_gop10_muted.mp4"));
  EXPECT_EQ(ResultText(session.AnswerTo(4))["output"], second + "/h264_gop10_muted.mp4");
  ASSERT_TRUE(session.Finish().has_value());
}

TEST(ServeWhileWorkingTest, CallsWritingOneFileTakeTurnsWithoutHoldingUpOthers) {
  const Clips& clips = SharedClips();
  LiveSession session(/*max_concurrent=*/2);
  std::string shared = session.Out("shared.mp4");
  std::string other = session.Out("other.mp4");
  // Calls 1 and 2 share an output and call 3 has its own. With two slots, call 3 should run beside
  // call 1 while call 2 waits for the file.
  session.Send(ToolCallMsg(1, "color_grade", {{"input", clips.medium_clip}, {"brightness", 0.1}, {"output", shared}}));
  session.Send(ToolCallMsg(2, "color_grade", {{"input", clips.medium_clip}, {"brightness", -0.1}, {"output", shared}}));
  session.Send(ToolCallMsg(3, "color_grade", {{"input", clips.medium_clip}, {"contrast", 1.3}, {"output", other}}));
  // The watcher thread alone writes these two, and they are read after its join, so they need no
  // lock. `answered` is used by both threads at once and is therefore atomic.
  size_t most_on_shared = 0;
  bool other_beside_shared = false;
  std::atomic<bool> answered{false};
  std::thread watcher([&] {
    while (!answered) {
      size_t on_shared = FfmpegChildren(shared).size();
      most_on_shared = std::max(most_on_shared, on_shared);
      if (on_shared > 0 && !FfmpegChildren(other).empty()) other_beside_shared = true;
      std::this_thread::sleep_for(5ms);
    }
  });
  // Waits for all three in turn; an answer that came early is found among the lines already read.
  Json a = session.AnswerTo(1), b = session.AnswerTo(2), c = session.AnswerTo(3);
  answered = true;
  watcher.join();
  for (const Json& answer : {a, b, c}) EXPECT_FALSE(answer["result"].contains("isError")) << answer.dump();
  // Exactly 1 also rules out 0, which would mean that the watcher never saw a writer.
  EXPECT_EQ(most_on_shared, 1u) << "never two writers of one file";
  EXPECT_TRUE(other_beside_shared) << "the third call ran while the second waited";
  EXPECT_EQ(testing::DecodeErrors(shared), "");
  ASSERT_TRUE(session.Finish().has_value());
}

TEST(ServeWhileWorkingTest, CallsThatOutlastTheWaitGoOnAsJobs) {
  const Clips& clips = SharedClips();
  LiveSession session(/*max_concurrent=*/1, /*background_after=*/1);
  std::string cancelled = session.Out("job_cancelled.mp4");
  std::string completed = session.Out("job_completed.mp4");
  // Kept in a variable because the same call is made again at the end to compare its answer with
  // the job's.
  Json completed_args = {{"input", clips.medium_clip}, {"brightness", 0.05}, {"output", completed}};
  ASSERT_TRUE(WriteFile(cancelled, "earlier result"));
  session.Send(ToolCallMsg(1, "color_grade", {{"input", clips.long_clip}, {"gamma", 1.2}, {"output", cancelled}}, "t1"));
  session.Send(ToolCallMsg(2, "color_grade", completed_args));
  // The input doesn't exist, so this job is the one that has to end as failed.
  session.Send(ToolCallMsg(3, "trim_video", {{"input", session.dir().File("missing.mp4")}, {"start", "0"}, {"end", "1"}}));

  std::map<int, std::string> job_of;
  for (int id : {1, 2, 3}) {
    // The wait counts time in the queue too: calls 2 and 3 can't start while call 1 holds the
    // slot, yet they also answer "running" with a job id.
    Json running = ResultText(session.AnswerTo(id));
    ASSERT_EQ(running["status"], "running") << running.dump();
    std::string job = running["job_id"];
    job_of[id] = job;
    EXPECT_EQ(running["message"], "Still working after 1 s; the work goes on in the background. Call get_job_status with id " +
                                      job + " for progress and the result, or cancel_job to stop it.");
    EXPECT_EQ(running["tool"], id == 3 ? "trim_video" : "color_grade");
  }
  // Answering a call in the background doesn't free its slot, so the second job is still queued.
  EXPECT_EQ(session.queue().Get(job_of[2])->Status, kJobQueued);
  // The first job is running and reports how far it got.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       session.queue().Get(job_of[1])->Progress.empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  session.Send(ToolCallMsg(10, "list_jobs", nullptr));
  Json list = ResultText(session.AnswerTo(10));
  ASSERT_EQ(list.size(), 3u) << list.dump();
  for (const Json& job : list)
    if (job["id"] == job_of[1]) {
      EXPECT_EQ(job["status"], "RUNNING") << job.dump();
    }
  std::vector<pid_t> children = FfmpegChildren(cancelled);
  ASSERT_EQ(children.size(), 1u);
  session.Send(ToolCallMsg(11, "cancel_job", {{"id", job_of[1]}}));
  EXPECT_EQ(ResultText(session.AnswerTo(11))["status"], "ok");
  EXPECT_TRUE(GroupGoneWithinASecond(children[0]));

  // get_job_status waits (up to a second) for the end; ask until it came.
  auto status_of = [&](int id, int request) {
    // Each question gets an id of its own, such as 20000, 20001 and so on for job 2. With a
    // repeated id AnswerTo would return the first, outdated status.
    for (int i = 0; i < 120; ++i) {
      session.Send(ToolCallMsg(request * 1000 + i, "get_job_status", {{"id", job_of[id]}}));
      Json status = ResultText(session.AnswerTo(request * 1000 + i));
      if (status["status"] != "RUNNING" && status["status"] != "QUEUED") return status;
    }
    // Null after 120 tries, which then fails the caller's comparison of the status.
    return Json();
  };
  Json done = status_of(2, 20);
  EXPECT_EQ(done["status"], "COMPLETED") << done.dump();
  Json failed = status_of(3, 30);
  EXPECT_EQ(failed["status"], "FAILED") << failed.dump();
  EXPECT_EQ(status_of(1, 40)["status"], "CANCELLED");
  ASSERT_TRUE(session.Finish().has_value());
  EXPECT_EQ(ReadFile(cancelled).value_or(""), "earlier result") << "cancel_job keeps the earlier result";
  // Call 1 carried the token "t1", and its job went on after the "running" answer; from that line
  // on its progress may be seen through the job tools but not as notifications.
  bool after_answer = false;
  for (const Json& msg : session.lines()) {
    if (msg.contains("id") && msg["id"] == 1) after_answer = true;
    if (IsProgress(msg)) {
      EXPECT_FALSE(after_answer) << "progress after the job's \"running\" answer";
    }
  }

  // The job's output is what the call answers on its own; its error the call's failure text.
  ToolTable tools;
  // A second set of tools works in the same folders, so the paths in its answers can equal those
  // of the job.
  Config config;
  config.OutputDir = session.dir().File("out");
  config.TempDir = session.dir().File("tmp");
  Queue queue;
  RunnersPtr runners = Register(tools, config, queue);
  Server direct(tools);
  Context ctx;
  // Passes one message straight to HandleLine, with no pipes or serving thread, and unpacks the
  // answer as for a live session.
  auto alone = [&](const Json& msg) { return ResultText(Json::parse(*direct.HandleLine(msg.dump(), ctx))); };
  // The job keeps its output as JSON text inside a string, so it is parsed once more before the
  // comparison. The direct call encodes the same output file again.
  EXPECT_EQ(Json::parse(done["output"].get<std::string>()), alone(ToolCallMsg(1, "color_grade", completed_args)));
  EXPECT_EQ(Json::parse(failed["error"].get<std::string>()),
            alone(ToolCallMsg(1, "trim_video", {{"input", session.dir().File("missing.mp4")}, {"start", "0"}, {"end", "1"}})));
  EXPECT_EQ(testing::DecodeErrors(completed), "");
}

TEST(ServeWhileWorkingTest, AStopAnswersEveryCallWithItsFailureAndCancelsJobs) {
  const Clips& clips = SharedClips();
  LiveSession session(/*max_concurrent=*/1, /*background_after=*/1);
  session.Send(ToolCallMsg(1, "color_grade", {{"input", clips.long_clip}, {"gamma", 0.9}, {"output", session.Out("a.mp4")}}));
  // Call 1 has now turned into a job that still holds the only slot, so the stop meets both kinds
  // of work: a background job and calls awaiting an answer.
  Json running = ResultText(session.AnswerTo(1));
  ASSERT_EQ(running["status"], "running");
  session.Send(ToolCallMsg(2, "color_grade", {{"input", clips.long_clip}, {"gamma", 0.8}, {"output", session.Out("b.mp4")}}));
  session.Send(ToolCallMsg(3, "color_grade", {{"input", clips.long_clip}, {"gamma", 0.7}, {"output", session.Out("c.mp4")}}));
  // The answer to this ping shows that calls 2 and 3 were read before the stop; requests still
  // unread at that moment might get no answer.
  session.Send(Request(4, "ping"));
  session.AnswerTo(4);
  session.ctx().Cancel();
  Json second = session.AnswerTo(2, 10s), third = session.AnswerTo(3, 10s);
  // Unlike a cancellation by the client, a stop answers the waiting calls, each with the failure
  // code of its tool.
  for (const Json& answer : {second, third}) {
    EXPECT_TRUE(answer["result"].value("isError", false)) << answer.dump();
    EXPECT_EQ(ResultText(answer)["code"], "FFMPEG_ENCODE_ERROR") << answer.dump();
  }
  Expected<void> served = session.Finish();
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "context canceled");
  // The job was already answered with "running", so its end shows in the queue and not in another
  // message.
  EXPECT_EQ(session.queue().Get(running["job_id"])->Status, kJobCancelled);
  EXPECT_TRUE(FfmpegChildren(clips.long_clip).empty());
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) EXPECT_FALSE(IsRegularFile(session.Out(name))) << name;
}

}  // namespace
}  // namespace rw
