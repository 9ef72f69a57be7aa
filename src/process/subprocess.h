#pragma once
// Runs one external program as a child process: an argument list and never a
// shell, standard input from the null device, standard output and standard
// error collected at the same time, cancellation through a Context.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace rw {

struct ProcessRequest {
  std::string program;            // a bare name (searched on PATH) or a path
  std::vector<std::string> args;  // the arguments after argv[0]
  bool capture_stdout = true;     // otherwise the null device
  bool capture_stderr = true;     // otherwise the null device
  // Handed each piece of standard error (and of standard output) as it
  // arrives, on the calling thread; the result keeps both whole as well.
  std::function<void(std::string_view)> on_stderr = {};
  std::function<void(std::string_view)> on_stdout = {};
};

struct ProcessResult {
  std::string out;      // captured standard output
  std::string err;      // captured standard error
  // Empty when the program ran and exited with status 0. Otherwise why it
  // failed: a start error ("exec: \"x\": executable file not found in $PATH",
  // "fork/exec /p/x: permission denied"), "exit status N", "signal: killed"
  // (also when the context was cancelled while it ran); "context canceled"
  // when the context was already cancelled and nothing was started; an
  // argument holding a NUL byte is refused before anything starts.
  std::string failure;
  bool ok() const { return failure.empty(); }
};

// Blocks until the child has ended and been reaped. When `ctx` is cancelled
// the child's whole process group (on Windows: its Job Object, whatever it
// started included) is killed at once.
ProcessResult RunProcess(const Context& ctx, const ProcessRequest& request);

// Why a request cannot be started as it stands (a NUL byte would silently cut
// the program's name or an argument short), or "" when it can. Both
// systems' RunProcess ask this first.
std::string RefusedRequest(const ProcessRequest& request);

// Resolves a program the way RunProcess does: a name with a "/" is checked
// directly, a bare name is searched on PATH. The path of an executable
// regular file, or nothing. On Windows a backslash or a drive ("D:") makes
// a path too, PATH is split at ";", each candidate is tried as named when
// it has an extension and then with each PATHEXT extension ("ffmpeg" finds
// "ffmpeg.exe"), and a batch file (.bat, .cmd) never counts: cmd.exe would
// read its arguments by rules of its own.
std::optional<std::string> LookPath(const std::string& name);

}  // namespace rw
