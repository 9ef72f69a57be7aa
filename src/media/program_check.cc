/*
 * Looks up each configured program and builds a text report with one line for each. CheckPrograms
 * resolves the name with LookPath, and VersionLine runs a program that was found, while a second
 * thread cancels the run at the time limit. Only a required program that is not found clears `ok`;
 * one that fails to give its version just says so in its line.
 */
#include "media/program_check.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "process/subprocess.h"

namespace rw {

namespace {

constexpr auto kVersionLimit = std::chrono::seconds(10);

// True when `name` holds a directory part, so it is not searched on PATH.
bool HasDirectory(const std::string& name) {
#ifdef _WIN32
  return name.find_first_of("/\\:") != std::string::npos;
#else
  return name.find('/') != std::string::npos;
#endif
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The first line the program prints for `args`, or why there is none.
std::string VersionLine(const std::string& path, const std::vector<std::string>& args) {
  Context ctx;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread deadline([&] {
    std::unique_lock lock(mu);
    // `finished` is tested under the lock before any waiting, so a run that ends before this
    // thread gets here is not waited out.
    if (!cv.wait_for(lock, kVersionLimit, [&] { return finished; })) ctx.Cancel();
  });
  ProcessResult run = RunProcess(ctx, {path, args});
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  // The thread refers to the locals above, so it must end before they do; after the join,
  // Cancelled can no longer change through it.
  deadline.join();
  if (ctx.Cancelled()) return "(no version: no answer within " + std::to_string(kVersionLimit.count()) + " s)";
  if (!run.ok()) return "(no version: " + run.failure + ")";
  std::string line = FirstLine(run.out.empty() ? run.err : run.out);
  return line.empty() ? "(no version output)" : line;
}

}  // namespace

ProgramReport CheckPrograms(const std::vector<ProgramProbe>& probes) {
  ProgramReport report;
  for (const ProgramProbe& probe : probes) {
    std::string line = probe.label;
    // Pads to 9 columns but leaves at least two spaces: "ffmpeg" (6) gets three, a label of 10
    // characters gets two.
    line.resize(std::max<size_t>(line.size() + 2, 9), ' ');
    auto path = LookPath(probe.configured);
    if (!path) {
      report.ok = report.ok && !probe.required;
      line += HasDirectory(probe.configured) ? "missing (no executable file at " + probe.configured + ")"
                                             : "missing (no \"" + probe.configured + "\" on PATH)";
    } else {
      line += *path;
      if (!probe.version_args.empty()) line += "  " + VersionLine(*path, probe.version_args);
    }
    report.text += line + "\n";
  }
  return report;
}

}  // namespace rw
