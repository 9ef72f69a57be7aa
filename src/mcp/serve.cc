// The serving loop over two descriptors. This thread reads and answers what
// needs no tool; a dispatcher carries out the tool calls; one writer thread
// writes every line. A stop ends a wait for input at once.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "mcp/dispatcher.h"
#include "mcp/serve_io.h"
#include "mcp/server.h"

namespace rw {

namespace {

// The one writer of standard output: whole lines, in the order they were
// posted, from any thread. A failed write cancels `session`, which ends
// serving; later lines are dropped.
class LineWriter {
 public:
  // Beyond this much unwritten output the reader stops reading, so a client
  // that floods requests without reading the answers cannot grow memory.
  static constexpr size_t kBacklogLimit = 1 << 20;

  LineWriter(int fd, const Context& serving, Context& session)
      : out_(fd), serving_(serving), session_(session), thread_([this] { Loop(); }) {}
  ~LineWriter() { Close(); }

  void Post(std::string_view lines) {
    if (lines.empty()) return;
    {
      std::lock_guard lock(mu_);
      if (!error_.empty()) return;
      pending_ += lines;
    }
    wake_.notify_all();
  }

  // Blocks while the backlog is over the limit (until the writer catches up
  // or fails, or serving is cancelled).
  void Throttle() {
    std::unique_lock lock(mu_);
    while (pending_.size() > kBacklogLimit && error_.empty() && !serving_.Cancelled())
      drained_.wait_for(lock, std::chrono::milliseconds(50));
  }

  // Writes what is left, then ends the thread. Returns the write error, if any.
  std::string Close() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    // The two buffers trade places and keep their room (up to the backlog
    // limit): long answers are not copied into freshly mapped pages every time.
    std::string batch;
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || !pending_.empty(); });
      if (pending_.empty()) return;  // closing, and all is written
      batch.swap(pending_);
      lock.unlock();
      auto written = out_.WriteAll(batch, serving_);
      if (batch.capacity() > kBacklogLimit) batch = std::string();
      batch.clear();
      lock.lock();
      drained_.notify_all();
      if (!written) {
        error_ = written.error();
        pending_.clear();
        lock.unlock();
        session_.Cancel();
        return;
      }
    }
  }

  ServeOutput out_;
  const Context& serving_;
  Context& session_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  std::string error_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

Expected<void> Server::Serve(int in_fd, int out_fd, const Context& serving) {
  // Cancelled with serving, or by a failed write.
  Context session(serving, nullptr);
  ServeInput input(in_fd);
  LineWriter writer(out_fd, serving, session);
  Dispatcher::Options options;
  if (config_) {
    options.max_concurrent = config_->MaxConcurrent;
    options.background_after = config_->BackgroundAfter;
  }
  options.jobs = jobs_;
  Dispatcher dispatcher(*this, options, session, [&writer](std::string line) {
    line += '\n';
    writer.Post(line);
  });

  // How serving ends: after the calls are done and their lines written.
  auto finish = [&](Expected<void> result) -> Expected<void> {
    if (serving.Cancelled() && jobs_) jobs_->CancelAll();
    dispatcher.WaitIdle();
    std::string write_error = writer.Close();
    if (!write_error.empty() && !serving.Cancelled()) {
      std::string err = "failed to write response: " + write_error;
      LogLine("Error handling message: " + err);
      return Fail(err);
    }
    return result;
  };

  std::string buffer;
  size_t start = 0;    // where the next line begins in `buffer`
  size_t scanned = 0;  // bytes of `buffer` already searched for a line feed
  char chunk[65536];
  // Answers to lines that were already read wait here until the loop would
  // block for input, so a burst of requests is answered with few writes.
  std::string answers;

  for (;;) {
    size_t nl = buffer.find('\n', std::max(start, scanned));
    if (nl == std::string::npos) {
      writer.Post(answers);
      answers.clear();
      writer.Throttle();
      buffer.erase(0, start);
      start = 0;
      scanned = buffer.size();
      ServeInput::Chunk got = input.Read(chunk, sizeof chunk, session);
      switch (got.kind) {
        case ServeInput::Chunk::Kind::kData: break;
        case ServeInput::Chunk::Kind::kCancelled:
          // A stop while calls run ends them first; one while only input was
          // awaited is an error of the read.
          if (serving.Cancelled() && !dispatcher.WorkAtStop())
            LogLine("Error reading input: " + std::string(Context::kCanceled));
          return finish(Fail(Context::kCanceled));
        case ServeInput::Chunk::Kind::kError:
          LogLine("Error reading input: " + got.error);
          return finish(Fail(got.error));
        case ServeInput::Chunk::Kind::kEnd: {
          // End of input: what was read is carried out and answered first.
          dispatcher.InputEnded();
          auto result = finish({});
          if (result && serving.Cancelled()) return Fail(Context::kCanceled);
          return result;
        }
      }
      buffer.append(chunk, got.size);
      continue;
    }

    Incoming in = Read(std::string_view(buffer).substr(start, nl - start));
    start = nl + 1;
    switch (in.kind) {
      case Incoming::Kind::kNothing: break;
      case Incoming::Kind::kAnswer:
        answers += in.answer;
        answers += '\n';
        if (answers.size() >= sizeof chunk) {
          writer.Post(answers);
          answers.clear();
        }
        break;
      case Incoming::Kind::kCancel: dispatcher.CancelRequest(in.id); break;
      case Incoming::Kind::kCall:
        if (in.scheduling == Scheduling::kInline) {
          // Takes effect before the next line is read; runs on this thread.
          answers += RunCall(in, session, nullptr).line;
          answers += '\n';
        } else {
          std::optional<Config> settings;
          if (config_) settings = *config_;
          dispatcher.Submit(std::move(in), std::move(settings));
        }
        break;
    }
  }
}

}  // namespace rw
