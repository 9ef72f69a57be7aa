// Serving's reads and writes on Windows pipes, run under Wine: the end of
// input, a stop that ends a wait for input or a write that a client does not
// read, and a whole session through Server::Serve.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/serve_io.h"
#include "mcp/server.h"

namespace rw {
namespace {

// An anonymous pipe as two C runtime descriptors, closed at the end.
struct Pipe {
  int read = -1, write = -1;
  explicit Pipe(DWORD size = 0) {
    HANDLE r, w;
    EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, size));
    read = _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
    write = _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_WRONLY | _O_BINARY);
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) _close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) _close(write);
    write = -1;
  }
  void Put(const std::string& text) { ASSERT_EQ(_write(write, text.data(), text.size()), int(text.size())); }
  std::string Take(size_t size) {
    std::string text(size, '\0');
    size_t got = 0;
    while (got < size) {
      int n = _read(read, text.data() + got, static_cast<unsigned>(size - got));
      if (n <= 0) break;
      got += n;
    }
    text.resize(got);
    return text;
  }
};

TEST(ServeWin, ReadsWhatComesThenTheEndOfInput) {
  Pipe pipe;
  Context ctx;
  ServeInput input(pipe.read);
  std::string bytes("a\r\n\x1a" "b\n", 6);  // binary: no CR LF folding, no end at Ctrl+Z
  pipe.Put(bytes);
  pipe.CloseWrite();
  char buf[64];
  ServeInput::Chunk got = input.Read(buf, sizeof buf, ctx);
  ASSERT_EQ(got.kind, ServeInput::Chunk::Kind::kData);
  EXPECT_EQ(std::string(buf, got.size), bytes);
  EXPECT_EQ(input.Read(buf, sizeof buf, ctx).kind, ServeInput::Chunk::Kind::kEnd);
}

TEST(ServeWin, AStopEndsAWaitForInputAndTheReadIsCancelledNotLeft) {
  Pipe pipe;
  Context ctx;
  ServeInput::Chunk got;
  {
    ServeInput input(pipe.read);
    std::thread reader([&] {
      char buf[64];
      got = input.Read(buf, sizeof buf, ctx);
    });
    ::Sleep(100);  // most likely inside ReadFile by now; either way the stop must end it
    ctx.Cancel();
    reader.join();
  }
  EXPECT_EQ(got.kind, ServeInput::Chunk::Kind::kCancelled);
  // No read is left behind to swallow what comes next.
  pipe.Put("after");
  DWORD available = 0;
  ASSERT_TRUE(::PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(pipe.read)), nullptr, 0, nullptr, &available,
                              nullptr));
  EXPECT_EQ(available, 5u);
}

TEST(ServeWin, AStopEndsAWriteThatTheClientDoesNotRead) {
  Pipe pipe(4096);
  Context ctx;
  ServeOutput output(pipe.write);
  Expected<void> written;
  std::thread writer([&] { written = output.WriteAll(std::string(1 << 20, 'x'), ctx); });
  EXPECT_EQ(pipe.Take(10), "xxxxxxxxxx");  // the write has begun
  ctx.Cancel();
  writer.join();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), Context::kCanceled);
}

TEST(ServeWin, ASessionThroughPipesEndsAtTheEndOfInput) {
  Pipe in, out;
  ToolTable tools;
  Server server(tools);
  Context serving;
  in.Put("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n[]\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
  in.CloseWrite();
  auto served = server.Serve(in.read, out.write, serving);
  ASSERT_TRUE(served) << served.error();
  out.CloseWrite();
  std::string expected =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Failed to parse message\"}}\n";
  EXPECT_EQ(out.Take(1000), expected);  // the unterminated last line is not answered
}

TEST(ServeWin, AStopWhileServingWaitsForInputEndsIt) {
  Pipe in, out;
  ToolTable tools;
  Server server(tools);
  Context serving;
  in.Put("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  std::thread stopper([&] {
    // The answer is out: serving is waiting for more input.
    EXPECT_EQ(out.Take(36), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
    serving.Cancel();
  });
  auto served = server.Serve(in.read, out.write, serving);
  stopper.join();
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), Context::kCanceled);
}

}  // namespace
}  // namespace rw
