#pragma once
// JSON-RPC 2.0 over newline-delimited JSON: one message per input line. While
// tool calls run, the server goes on reading and answering; answers are paired
// with requests by their ids.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/expected.h"
#include "config/config.h"
#include "jobs/queue.h"
#include "mcp/tool.h"

namespace rw {

// One input line, read but not yet carried out.
struct Incoming {
  enum class Kind {
    kNothing,  // a notification or a client's response: no answer
    kAnswer,   // answered at once with `answer`
    kCall,     // a tools/call of a registered tool
    kCancel,   // the client cancels the request `id`
  };
  Kind kind = Kind::kNothing;
  std::string answer;
  std::string id;  // the request's id as rendered in its answer
  std::string tool;
  Json args;                          // null when the client sent none
  std::optional<std::string> token;   // the progress token, rendered
  Scheduling scheduling = Scheduling::kQueued;
  // The session's protocol version when the line was read.
  ProtocolVersion version = ProtocolVersion::k20241105;
};

// A call's answer line, and what a job keeps of it.
struct CallOutcome {
  std::string line;  // the whole JSON-RPC answer
  std::string text;  // the tool result's text, or the JSON-RPC error's message
  bool failed = false;
  std::vector<ImageContent> images;  // of the tool result
};

class Server {
 public:
  explicit Server(ToolTable& tools) : tools_(tools) {}

  // The live settings (each queued call takes a copy when read; their
  // max_concurrent and background_after shape Serve) and the job registry
  // where calls that go on in the background are kept. Without them Serve
  // runs up to two calls at once and never answers before a call's end.
  void UseSettings(Config& config, Queue& jobs) {
    config_ = &config;
    jobs_ = &jobs;
  }

  // Reads one line (without its line feed): answers what can be answered
  // at once and says what else is to be done. Runs no tool.
  Incoming Read(std::string_view line) const;

  // Handles one line completely, running a tool call to its end under
  // `ctx`. Returns the answer line, or nothing for notifications and client
  // responses.
  std::optional<std::string> HandleLine(std::string_view line, const Context& ctx);

  // Carries out a read tools/call under `ctx` with the given settings.
  CallOutcome RunCall(const Incoming& call, const Context& ctx, Config* settings) const;

  // Reads lines from in_fd and writes answers and notifications to out_fd
  // until the input ends and every call and job read before it is done
  // (success; an unterminated last line is dropped), or serving fails or the
  // context is cancelled (the error that ended it).
  Expected<void> Serve(int in_fd, int out_fd, const Context& ctx);

 private:
  Incoming ReadRequest(const std::string& method, const std::string& id, const Json* params) const;
  std::string ListTools(const std::string& id, const Json* params, ProtocolVersion version) const;

  ToolTable& tools_;
  // What the last initialize request agreed on; lines are read by one
  // thread, calls render their answers on others.
  mutable std::atomic<ProtocolVersion> version_{ProtocolVersion::k20241105};
  Config* config_ = nullptr;
  Queue* jobs_ = nullptr;
};

// The notifications/progress line for a progress token (rendered JSON).
std::string ProgressLine(const std::string& token, const ProgressFigure& figure);
// A tools/call answer line holding `result`, as a session of `version`
// receives it: in the later versions also the result's structured content
// (its JSON object; a text that is none as {"result": ...}) and a
// resource_link item for each of its files.
std::string ToolResultLine(const std::string& id, const ToolResult& result,
                           ProtocolVersion version = ProtocolVersion::k20241105);

// Names of the server, announced in the initialize answer.
inline constexpr const char* kServerName = "reelwright";
// The project's version (CMakeLists.txt).
inline constexpr const char* kServerVersion = REELWRIGHT_VERSION;
inline constexpr const char* kServerTitle = "Reelwright";
inline constexpr const char* kServerDescription =
    "Cuts, joins, subtitles, grades and exports local videos with ffmpeg, and looks at them for you: "
    "frames, scene changes, silences and spoken words with their times.";

}  // namespace rw
