#pragma once
// The built server binary as a child process with pipes on all three
// standard streams, for end-to-end tests.
#include <sys/types.h>

#include <map>
#include <string>

namespace rw::testing {

class ServerProcess {
 public:
  // Starts the binary with the current environment plus `env` overrides,
  // in the working directory `cwd` (ours when empty).
  explicit ServerProcess(const std::map<std::string, std::string>& env = {}, const std::string& cwd = "");
  ~ServerProcess();

  void Send(const std::string& text);
  void CloseInput();
  // Closes our end of the server's stdout, as a client that goes away does.
  void CloseOutput();
  // Reads one line from the server's stdout (without the line feed); empty
  // when the output ended first or `timeout_ms` passed.
  std::string ReadLine(int timeout_ms = 10000);
  // Waits for the process; returns its exit status (-1 on a signal or timeout).
  int Wait(int timeout_ms = 10000);
  void Signal(int sig);
  // Everything written to stderr so far (drained after Wait).
  std::string Stderr();
  std::string RestOfStdout();
  pid_t pid() const { return pid_; }

 private:
  void Drain(int fd, std::string* into, int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool reaped_ = false;
};

}  // namespace rw::testing
