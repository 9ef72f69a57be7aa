/*
 * Runs the server binary as a child process and lets a test talk to it through pipes. What it
 * prints gathers in two buffers: ReadLine cuts lines from the stdout one and RestOfStdout empties
 * it, while the stderr one is kept, so Stderr can be called repeatedly. Wait fills both while it
 * polls for the exit, so output can still be read afterwards. The destructor kills and reaps a
 * child that Wait has not collected.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace rw::testing {

ServerProcess::ServerProcess(const std::map<std::string, std::string>& env, const std::string& cwd) {
  // Close-on-exec keeps our pipe ends out of the server, while the dup2 copies on 0, 1 and 2 lose
  // the flag and survive. If the server inherited in[1], it would not see the end of its input
  // after CloseInput.
  int in[2], out[2], err[2];
  ::pipe2(in, O_CLOEXEC);
  ::pipe2(out, O_CLOEXEC);
  ::pipe2(err, O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Keyed by name, so an override replaces the inherited value instead of adding a duplicate.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since growing it could move the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(REELWRIGHT_BINARY), nullptr};
  posix_spawn(&pid_, REELWRIGHT_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Writing to a server that has exited then returns an error, which ends Send, instead of killing
  // the test process. The setting is process-wide and outlives this object.
  signal(SIGPIPE, SIG_IGN);
}

ServerProcess::~ServerProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void ServerProcess::Send(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(in_, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void ServerProcess::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void ServerProcess::CloseOutput() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

void ServerProcess::Drain(int fd, std::string* into, int timeout_ms) {
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into->append(buf, static_cast<size_t>(n));
}

std::string ServerProcess::ReadLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Bytes after the line feed wait for the next call: "a\nb" returns "a" and keeps "b".
    size_t nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    out_buf_.append(buf, static_cast<size_t>(n));
  }
}

int ServerProcess::Wait(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    // Emptying both pipes keeps a server with much to print from blocking on a full one and never
    // exiting.
    Drain(err_, &err_buf_, 10);
    Drain(out_, &out_buf_, 0);
  }
  // Stops the destructor from signalling a pid that may by then belong to another process.
  reaped_ = true;
  for (;;) {
    size_t before = err_buf_.size();
    Drain(err_, &err_buf_, 0);
    if (err_buf_.size() == before) break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServerProcess::Signal(int sig) { ::kill(pid_, sig); }

std::string ServerProcess::Stderr() {
  Drain(err_, &err_buf_, 0);
  return err_buf_;
}

std::string ServerProcess::RestOfStdout() {
  for (;;) {
    size_t before = out_buf_.size();
    Drain(out_, &out_buf_, 100);
    if (out_buf_.size() == before) break;
  }
  std::string rest = out_buf_;
  out_buf_.clear();
  return rest;
}

}  // namespace rw::testing
