#pragma once
// A tiny HTTP/1.1 file server on 127.0.0.1 for tests that run the real
// yt-dlp: it serves the files of one directory on a port of its own, one
// connection at a time, on a background thread that stops with the object.
#include <atomic>
#include <string>
#include <thread>

namespace rw::testing {

class HttpServer {
 public:
  // Serves the files directly inside `root` ("/name" -> root/name).
  explicit HttpServer(std::string root);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<name>".
  std::string Url(const std::string& name) const;
  // Requests answered so far.
  int requests() const { return requests_.load(); }

 private:
  void Serve();
  void Handle(int fd);

  std::string root_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace rw::testing
