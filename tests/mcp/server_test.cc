// Whole sessions through the line handler: raw lines in, exact lines out.
#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "json/writer.h"
#include "mcp/base64.h"
#include "mcp/prompts.h"
#include "support/test_support.h"
#include "tools/common.h"

namespace rw {
namespace {

// Drives an MCP server over JSON-RPC text and compares its answers, mostly byte for byte. The
// fixture owns a tool table, a server built on it and a context. Most tests push single lines
// through Handle, while the serving tests run the blocking loop on real pipes. The server keeps
// the protocol version from the last initialize, so what a test expects for titles, structured
// content, links and prompts depends on the handshake before it. Without a handshake a session
// gets the plain 2024-11-05 answers. Each test starts with a new fixture, so tools added by one
// test are not seen by the next.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    // The handler checks its own argument: a call without arguments reaches it, reads as empty
    // text and becomes an error result. That is a tool result with isError set, not a JSON-RPC
    // error.
    tools_.Add({"echo_tool", "Echoes its text.", {{"text", ParamKind::kString, "Text to echo", true}}},
               [](const ToolCall& call) -> HandlerResult {
                 std::string text = GetStringArg(call.args, "text");
                 if (text.empty()) return ErrorResult("INVALID_INPUT", "text is required", "echo_tool");
                 return SuccessResult({{"text", text}, {"status", "ok"}});
               });
    // NaN has no JSON form, so this call fails while its result is rendered. The failure table
    // expects that to come out as code -32603 with the request's id, not as a broken line.
    tools_.Add({"nan_tool", "Returns a number that cannot be rendered.", {}},
               [](const ToolCall&) { return SuccessResult({{"value", std::nan("")}}); });
    // The exception must not escape the server. The expected answer carries the exception's what()
    // text after the tool's name, again under -32603.
    tools_.Add({"throw_tool", "Throws.", {}}, [](const ToolCall&) -> HandlerResult { throw std::bad_alloc(); });
  }

  // The line handler gives no answer for notifications and for results sent by the client. The
  // marker stands for that case and cannot be mistaken for an answer, since an answer is a JSON
  // object.
  std::string Handle(std::string_view line) {
    auto answer = server_.HandleLine(line, ctx_);
    return answer ? *answer : "<none>";
  }

  // The table is declared before the server because members are built in order and the server's
  // initializer uses it. The constructor body, and some tests later on, add tools after the server
  // exists, so the server has to see the live table and not a snapshot.
  ToolTable tools_;
  Server server_{tools_};
  // Shared by every call of the test. Cancelling it ends a running Serve, which the cancellation
  // test does from another thread.
  Context ctx_;
};

TEST_F(ServerTest, FailureTable) {
  struct Case {
    std::string in, want;
  };
  // An array 100000 levels deep, far over the 1000 that are read. On its own, and also as a value
  // inside tool arguments, it must give a parse error and not exhaust the stack.
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  // The id is echoed only once the line has been decoded as a message; before that it is null, so
  // a request with id 1 and a numeric method is answered with null. Text that is no JSON gives
  // "Parse error", while valid JSON of the wrong shape gives "Failed to parse message": 1000 bare
  // brackets are read and then refused for being an array. The case with 990 brackets sits inside
  // three objects, 993 levels in all, and so still reaches the tool.
  const Case cases[] = {
      {"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"{not json", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {std::string("{\"jsonrpc\":\"2.0\",\0\"id\":1}", 23),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"\xff\xfe garbage", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      // A path that is not text never reaches a tool: an escaped unpaired
      // surrogate is a parse error, ill-formed bytes (here an encoded
      // surrogate) arrive as U+FFFD.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo_tool","arguments":{"text":"C:\\\ud800.mp4"}}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo_tool","arguments":{"text":"\udc00"}}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo_tool\",\"arguments\":{"
       "\"text\":\"\xed\xa0\x80.mp4\"}}}",
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"{\\n  \\\"status\\\": "
       "\\\"ok\\\",\\n  \\\"text\\\": \\\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.mp4\\\"\\n}\"}]}}"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      {deep_array, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {std::string(1000, '[') + std::string(1000, ']'),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      // A deep value followed by another member once overflowed the stack;
      // 1000 levels are read, more are refused.
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo_tool","arguments":{"x":)" +
           deep_array + R"(,"text":"hi"}}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo_tool","arguments":{"x":)" +
           std::string(990, '[') + std::string(990, ']') + R"(,"text":"hi"}}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"{\n  \"status\": \"ok\",\n  \"text\": \"hi\"\n}"}]}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"id":"a","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":[1]})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse notification"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo_tool","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"unparsable tools/call request: cannot decode array into params.arguments of type object"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"unparsable tools/call request: cannot decode number into params.name of type string"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":"x"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"unparsable initialize request: cannot decode string into params of type object"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"logging/setLevel","params":{"level":"debug"}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method logging/setLevel not found"}})"},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"client error"}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method  not found"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"prompts not supported"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/get","params":{"name":"make_short","arguments":{"input":"a.mp4"}}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"prompts not supported"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"resources not supported"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tool 'nope' not found: tool not found"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tool '' not found: tool not found"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"cursor":"!!"}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"illegal base64 data at input byte 0"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"nan_tool"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"failed to marshal result: json: unsupported value: NaN"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"throw_tool"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"tool 'throw_tool' failed: std::bad_alloc"}})"},
  };
  // All cases run on the same server, so a refused line must leave nothing behind that changes the
  // next answer. The label is cut to 80 bytes because some inputs are hundreds of kilobytes long.
  for (const Case& c : cases) EXPECT_EQ(Handle(c.in), c.want) << c.in.substr(0, 80);
}

TEST_F(ServerTest, AnswersAndSilences) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"reelwright","version":"1.0.0"}}})"},
      {"  {\"jsonrpc\":\"2.0\",\"id\":\"s\",\"method\":\"ping\"}\r",
       R"({"jsonrpc":"2.0","id":"s","result":{}})"},
      {R"({"jsonrpc":"2.0","id":7.0,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1e21,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e+21,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"<&>","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"\u003c\u0026\u003e","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", "<none>"},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", "<none>"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo_tool","arguments":{"text":"a<b"}}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\n  \"status\": \"ok\",\n  \"text\": \"a\\u003cb\"\n}"}]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo_tool"}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"error\":true,\"code\":\"INVALID_INPUT\",\"message\":\"text is required\",\"tool\":\"echo_tool\"}"}],"isError":true}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo_tool\",\"arguments\":{\"text\":\"a\xff\"}}}",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\n  \"status\": \"ok\",\n  \"text\": \"a�\"\n}"}]}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Handle(c.in), c.want) << c.in;
}

TEST_F(ServerTest, ToolsListAndCursor) {
  // A list rendered before more tools are registered does not hide them.
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").find("merge_clips"), std::string::npos);
  // No handler is needed since this tool is only listed, never called. Its title must show up in
  // later protocol versions and stay hidden in 2024-11-05.
  tools_.Add({"merge_clips", "M", {{"inputs", ParamKind::kArray, "Clips", true}}}, nullptr, Scheduling::kQueued,
             {"Merge clips", nullptr});
  // The optional parameter stands between two required ones on purpose: properties are expected
  // sorted by name, as input, level, style, while "required" holds only input and level.
  tools_.Add({"zoom_effect", "Z",
              {{"input", ParamKind::kString, "In", true},
               {"style", ParamKind::kObject, "S", false},
               {"level", ParamKind::kNumber, "L", true}}},
             nullptr);
  std::string all = Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // The tool was added without any hints, so both annotations appear as true. The members of each
  // object are sorted by name.
  EXPECT_NE(all.find(R"({"annotations":{"destructiveHint":true,"openWorldHint":true},"description":"Echoes its text.","inputSchema":{"properties":{"text":{"description":"Text to echo","type":"string"}},"required":["text"],"type":"object"},"name":"echo_tool"})"),
            std::string::npos)
      << all;
  // A tool without parameters still has an empty properties object, but no "required" member at
  // all.
  EXPECT_NE(all.find(R"("inputSchema":{"properties":{},"type":"object"},"name":"nan_tool")"), std::string::npos);
  // An object parameter carries its own empty properties object, which the string and number
  // parameters do not have.
  EXPECT_NE(all.find(R"("inputSchema":{"properties":{"input":{"description":"In","type":"string"},"level":{"description":"L","type":"number"},"style":{"description":"S","properties":{},"type":"object"}},"required":["input","level"],"type":"object"})"),
            std::string::npos)
      << all;

  // A cursor is the Base64 form of a name, and the page holds the tools whose names sort after it.
  // After merge_clips that leaves nan_tool, throw_tool and zoom_effect; echo_tool sorts earlier
  // and is left out.
  std::string after_merge = Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":")" +
                                   EncodeBase64("merge_clips") + "\"}}");
  EXPECT_EQ(after_merge.find("merge_clips"), std::string::npos);
  // If nan_tool were absent, find would return npos, the largest value, and the comparison would
  // fail. So this checks its presence as well as the order.
  EXPECT_LT(after_merge.find("\"name\":\"nan_tool\""), after_merge.find("\"name\":\"throw_tool\""));
  EXPECT_NE(after_merge.find("\"name\":\"zoom_effect\""), std::string::npos);
  EXPECT_EQ(after_merge.find("echo_tool"), std::string::npos);
  EXPECT_EQ(after_merge.find("nextCursor"), std::string::npos);

  // A cursor at the last name is valid and gives an empty array, not an error or a missing member.
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":")" +
                   EncodeBase64("zoom_effect") + "\"}}"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");

  // Asked again, and after any name (one of the tools' or another), the
  // list and its pages are the same rendering in both protocol versions.
  for (const char* version : {"2024-11-05", "2025-11-25"}) {
    SCOPED_TRACE(version);
    // A new initialize on the same server switches the version, so both rounds share one table,
    // and a list kept from the first round must not be served in the second.
    Handle(std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") + version +
           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    std::string whole = Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), whole);
    // Both sides are booleans: the title must be present exactly when the version is not
    // 2024-11-05.
    EXPECT_EQ(whole.find(R"("title":"Merge clips")") != std::string::npos, std::string(version) != "2024-11-05");
    Json tools = Json::parse(whole)["result"]["tools"];
    // The three tools of the fixture plus the two added above.
    ASSERT_EQ(tools.size(), 5u);
    // The cursor need not name a tool. "a" sorts before all of them and gives the whole list, "n"
    // falls between merge_clips and nan_tool and gives three tools, and "zz" lies past the end and
    // gives none.
    for (const char* after : {"", "a", "echo_tool", "merge_clips", "n", "throw_tool", "zz"}) {
      // Starts as an array so that a page without tools is compared with [] and not with null.
      Json want = Json::array();
      for (const Json& tool : tools)
        if (tool["name"].get<std::string>() > after) want.push_back(tool);
      std::string page = Handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":")" +
                                EncodeBase64(after) + "\"}}");
      // Comparing the whole result object also rules out extra members such as a next cursor.
      EXPECT_EQ(Json::parse(page)["result"], Json({{"tools", want}})) << after;
    }
  }
}

// Feeds `input` through Serve on pipes and returns what was written.
std::string ServeAll(Server& server, const std::string& input, const Context& ctx, Expected<void>* served) {
  // The first pipe carries input to the server and the second its output; in each, index 0 is the
  // read end and index 1 the write end.
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Input is written from its own thread because a pipe holds only a limited amount: a large input
  // would block the writer before Serve had begun to read. Closing the write end afterwards is
  // what lets Serve see the end of input and return.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      // A write to a pipe may take only part of the data, so the loop goes on from the offset
      // reached. An error ends the loop, and the write end is still closed.
      ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::string output;
  // Output is drained while Serve runs, since a full pipe would block the server's writes. The
  // read loop ends only when no write end of the pipe is open, so the caller has to close that end
  // after Serve returns and before joining this thread.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  });
  *served = server.Serve(in[0], out[1], ctx);
  ::close(out[1]);
  writer.join();
  // Only the reader thread touches the output string until this join; after it the string can be
  // returned without a lock.
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return output;
}

TEST_F(ServerTest, ServeAnswersEveryLineWholeAndDropsUnterminatedLine) {
  // 50 MiB, or 52428800 bytes, far more than a pipe or a single read holds, so the line has to be
  // put together from many reads and its answer sent in many writes.
  std::string huge_text(50 << 20, 'x');
  // Five pieces of input for four answers: ping 1, an empty line, the huge call 2, ping 3, and
  // ping 4 without a newline. The empty line is answered with a parse error, and the unterminated
  // last one gets nothing, though it is complete JSON.
  std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"
                      "\n" +
                      std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo_tool","arguments":{"text":")") +
                      huge_text + "\"}}}\n" + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n" +
                      R"({"jsonrpc":"2.0","id":4,"method":"ping"})";
  Expected<void> served;
  std::string out = ServeAll(server_, input, ctx_, &served);
  // The end of input is a normal end of serving, even with part of a line left over.
  EXPECT_TRUE(served.has_value());
  std::vector<std::string> lines;
  size_t start = 0, nl;
  while ((nl = out.find('\n', start)) != std::string::npos) {
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  // The scan stopped right at the end of the output, so the last answer also ended with a newline
  // and no fragment follows it.
  EXPECT_EQ(start, out.size());
  ASSERT_EQ(lines.size(), 4u);
  // Lines that need no tool are answered in order; the call's answer comes
  // when it is done.
  std::vector<std::string> quick;
  std::string call;
  // Only the chosen branch of the conditional is evaluated, so a new entry is appended just for
  // short lines. The huge answer is the only one over 1000 bytes and may arrive at any position
  // among the others.
  for (const std::string& line : lines) (line.size() > 1000 ? call : quick.emplace_back()) = line;
  ASSERT_EQ(quick.size(), 3u);
  EXPECT_EQ(quick[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(quick[1], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(quick[2], R"({"jsonrpc":"2.0","id":3,"result":{}})");
  EXPECT_TRUE(call.starts_with(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\n  \"status\": \"ok\",\n  \"text\": \"xxx)"))
      << call.substr(0, 200);
  // The envelope around the text takes 118 bytes, 108 before it and 10 after, counting the escaped
  // quotes and newlines as two bytes each. An exact size shows that nothing was lost, repeated or
  // mixed in from another answer.
  EXPECT_EQ(call.size(), huge_text.size() + 118);
}

TEST_F(ServerTest, CancelledWaitEndsServing) {
  // Nothing is written to this pipe and its write end stays open, so Serve sees neither data nor
  // an end of input. Only the cancellation can make it return; without that the test would hang.
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The short sleep gives Serve time to be waiting for input already when the cancellation comes.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx_.Cancel();
  });
  Expected<void> served = server_.Serve(in[0], devnull, ctx_);
  // Joined before the assertions, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  stopper.join();
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "context canceled");
  ::close(in[0]);
  ::close(in[1]);
  ::close(devnull);
}

TEST_F(ServerTest, ClosedOutputIsAWriteError) {
  // The read end of the output pipe is closed before serving starts, so the server's first write
  // has no reader and must fail.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  // One short line fits in an empty pipe, so it can be written before anything reads it and no
  // writer thread is needed.
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  // By default a write to a pipe without a reader kills the process with SIGPIPE. With the signal
  // ignored, write fails with EPIPE instead and Serve can report it. The setting applies to the
  // whole process and stays in force after this test.
  signal(SIGPIPE, SIG_IGN);
  Expected<void> served = server_.Serve(in[0], out[1], ctx_);
  ASSERT_FALSE(served.has_value());
  // The message names /dev/stdout whatever descriptor was passed; here it is a pipe.
  EXPECT_EQ(served.error(), "failed to write response: write /dev/stdout: broken pipe");
  ::close(in[0]);
  ::close(out[1]);
}

// The version an initialize asks for, and what a session of each version
// receives: the later ones titles, schemas, structured content and links.
TEST_F(ServerTest, ProtocolVersions) {
  // The initialize result of a plain session: no prompts capability, and neither title nor
  // description for the server.
  const std::string kPlain =
      R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"reelwright","version":"1.0.0"}})";
  // The argument is a raw piece of JSON with its leading comma, spliced in after the method. An
  // empty string therefore sends a request without any params.
  auto initialize = [&](const std::string& params) {
    return Handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + params + "}");
  };
  // The version must match exactly: a trailing space is enough to fall back to the plain answer.
  // So do 2025-03-26, an empty string, null, a missing member and a string of 200000 digits. The
  // description is sent only for 2025-11-25, while 2025-06-18 gets the title alone.
  const std::pair<std::string, std::string> cases[] = {
      {R"(,"params":{"protocolVersion":"2025-11-25"})",
       R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":true},"prompts":{}},"serverInfo":{"name":"reelwright","version":"1.0.0","title":"Reelwright","description":")" +
           std::string(kServerDescription) + R"("}})"},
      {R"(,"params":{"protocolVersion":"2025-06-18"})",
       R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":true},"prompts":{}},"serverInfo":{"name":"reelwright","version":"1.0.0","title":"Reelwright"}})"},
      {R"(,"params":{"protocolVersion":"2025-03-26"})", kPlain},
      {R"(,"params":{"protocolVersion":"2024-11-05"})", kPlain},
      {R"(,"params":{"protocolVersion":""})", kPlain},
      {R"(,"params":{"protocolVersion":"2025-11-25 "})", kPlain},
      {R"(,"params":{"protocolVersion":")" + std::string(200000, '9') + R"("})", kPlain},
      {R"(,"params":{"protocolVersion":null})", kPlain},
      {R"(,"params":{})", kPlain},
      {"", kPlain},
  };
  for (const auto& [params, want] : cases)
    EXPECT_EQ(initialize(params), R"({"jsonrpc":"2.0","id":1,"result":)" + want + "}") << params.substr(0, 80);
  // Null counts as absent, but a number is a type error, and the message gives the path of the
  // member that could not be decoded.
  EXPECT_EQ(initialize(R"(,"params":{"protocolVersion":20251125})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"unparsable initialize request: cannot decode number into params.protocolVersion of type string"}})");

  testing::TempDir dir;
  // The space and the "#" must be percent-encoded in a link's URI, yet appear unchanged in its
  // name.
  const std::string file = dir.File("a b#1.mp4");
  // The temporary stream is closed at the end of the statement, so all five bytes are in the file
  // before a link reports its size.
  std::ofstream(file) << "12345";
  // The only tool here with a title and an output schema. This test looks at it in the list and
  // does not call it.
  tools_.Add({"file_tool", "Writes a file.", {}},
             [&](const ToolCall&) { return SuccessResult({{"output", file}, {"status", "ok"}}); },
             Scheduling::kQueued, ToolExtras{"File tool", {{"type", "object"}}});
  // Gives the two kinds of result that are not objects, plain text and an array, so that both ways
  // of wrapping them as structured content can be checked.
  tools_.Add({"text_tool", "Says a sentence or a list.", {{"list", ParamKind::kBoolean, "A list", false}}},
             [](const ToolCall& call) -> HandlerResult {
               if (GetBoolArg(call.args, "list", false)) return SuccessResultInOrder(Json::array({1, "two"}));
               return TextResult("No jobs found.");
             });
  // The expected text contains the path of the temporary directory, so it is rendered through the
  // same function the tools use and then quoted as it appears inside an answer.
  HandlerResult written = SuccessResult({{"output", file}, {"status", "ok"}});
  ASSERT_TRUE(written.has_value());
  std::string written_text = QuoteJson(written->text);
  auto call = [&](const std::string& name, const std::string& args) {
    return Handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + name +
                  R"(","arguments":)" + args + "}}");
  };

  // A 2025-11-25 session.
  initialize(R"(,"params":{"protocolVersion":"2025-11-25"})");
  Json list = Json::parse(Handle(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"))["result"]["tools"];
  for (const Json& tool : list) {
    EXPECT_EQ(tool.contains("title"), tool["name"] == "file_tool") << tool;
    EXPECT_EQ(tool.contains("outputSchema"), tool["name"] == "file_tool") << tool;
  }
  // By name the order is echo_tool, file_tool, nan_tool, text_tool, throw_tool, which puts
  // file_tool at index 1.
  EXPECT_EQ(list[1]["title"], "File tool");
  EXPECT_EQ(list[1]["outputSchema"], Json({{"type", "object"}}));
  // The same value appears twice: as text, where the inner escape gets a second backslash, and as
  // a real object, where "<" is escaped only once.
  EXPECT_EQ(call("echo_tool", R"({"text":"a<b"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\n  \"status\": \"ok\",\n  \"text\": \"a\\u003cb\"\n}"}],"structuredContent":{"status":"ok","text":"a\u003cb"}}})");
  // The text keeps the error's own member order, while the structured copy is sorted by name.
  // Errors carry structured content too, placed before isError.
  EXPECT_EQ(call("echo_tool", "{}"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"error\":true,\"code\":\"INVALID_INPUT\",\"message\":\"text is required\",\"tool\":\"echo_tool\"}"}],"structuredContent":{"code":"INVALID_INPUT","error":true,"message":"text is required","tool":"echo_tool"},"isError":true}})");
  // Structured content is always an object in these answers, so text that is no object is wrapped
  // under "result". The array in the next check is wrapped the same way.
  EXPECT_EQ(call("text_tool", "{}"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"No jobs found."}],"structuredContent":{"result":"No jobs found."}}})");
  EXPECT_EQ(call("text_tool", R"({"list":true})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"[\n  1,\n  \"two\"\n]"}],"structuredContent":{"result":[1,"two"]}}})");
  // The tool's handler alone names no files: the tools layer finds them in
  // the result; here the result carries one.
  tools_.Add({"linked_tool", "Writes a file and says so.", {}}, [&](const ToolCall&) -> HandlerResult {
    HandlerResult result = SuccessResult({{"output", file}, {"status", "ok"}});
    if (result) result->files = {file};
    return result;
  });
  // Only spaces are replaced in the directory part; the file name is spelled out in its encoded
  // form, with %20 for the space and %23 for the "#".
  std::string uri = "file://" + ReplaceAll(dir.path(), " ", "%20") + "/a%20b%231.mp4";
  EXPECT_EQ(call("linked_tool", "{}"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":)" + written_text +
                R"(},{"type":"resource_link","uri":")" + uri +
                R"(","name":"a b#1.mp4","mimeType":"video/mp4","size":5}],"structuredContent":{"output":")" + file +
                R"(","status":"ok"}}})");

  // A later initialize asking for 2024-11-05 brings the plain answers back.
  EXPECT_EQ(initialize(R"(,"params":{"protocolVersion":"2024-11-05"})"), R"({"jsonrpc":"2.0","id":1,"result":)" + kPlain + "}");
  // The handler still names the file, but in a plain session neither the link nor the structured
  // content is sent.
  EXPECT_EQ(call("linked_tool", "{}"),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":)" + written_text + "}]}}");
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})").find("\"title\""), std::string::npos);
}

// Sessions of the later versions list the prompts and render them; an
// unknown prompt or argument, a missing one and a value that is no short
// string are invalid params. A 2024-11-05 session has none.
TEST_F(ServerTest, PromptsInLaterVersions) {
  auto initialize = [&](const char* version) {
    Handle(std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") + version +
           R"("}})");
  };
  // As with initialize above, params is a raw fragment with its leading comma; the quote added
  // before it closes the method name.
  auto request = [&](const std::string& method, const std::string& params) {
    return Handle(R"({"jsonrpc":"2.0","id":2,"method":")" + method + "\"" + params + "}");
  };
  auto error = [](int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":2,"error":{"code":)" + std::to_string(code) + R"(,"message":)" +
           QuoteJson(message) + "}}";
  };
  // Exactly at the limit, so it must be accepted. The failure case that appends one more "x" is
  // the first length refused.
  const std::string long_value(kMaxPromptArgBytes, 'x');
  struct Case {
    std::string params, want;
  };
  // Problems with the request's shape, such as a numeric prompt name or arguments that are no
  // object, give -32600. Problems with the prompt or a single argument give -32602, even when that
  // argument merely has the wrong JSON type. An empty required value counts as missing.
  const Case failures[] = {
      {R"(,"params":{"name":"nope"})", error(-32602, "prompt 'nope' not found")},
      {R"(,"params":{})", error(-32602, "prompt name is required")},
      {"", error(-32602, "prompt name is required")},
      {R"(,"params":{"name":"make_short"})", error(-32602, "prompt 'make_short': missing required argument 'input'")},
      {R"(,"params":{"name":"make_short","arguments":{"input":"","topic":"t"}})",
       error(-32602, "prompt 'make_short': missing required argument 'input'")},
      {R"(,"params":{"name":"make_short","arguments":{"input":"a.mp4","length":45}})",
       error(-32602, "prompt 'make_short': argument 'length' must be a string")},
      {R"(,"params":{"name":"candidate_shorts","arguments":{"input":["a.mp4"]}})",
       error(-32602, "prompt 'candidate_shorts': argument 'input' must be a string")},
      {R"(,"params":{"name":"clean_up_talk","arguments":{"input":"a.mp4","language":")" + long_value + "x\"}}",
       error(-32602, "prompt 'clean_up_talk': argument 'language' is longer than 4096 bytes")},
      {R"(,"params":{"name":"make_short","arguments":{"input":"a.mp4","lenght":"30"}})",
       error(-32602, "prompt 'make_short': no argument named 'lenght'")},
      {R"(,"params":{"name":5})",
       error(-32600, "unparsable prompts/get request: cannot decode number into params.name of type string")},
      {R"(,"params":{"name":"make_short","arguments":"input=a.mp4"})",
       error(-32600, "unparsable prompts/get request: cannot decode string into params.arguments of type object")},
  };
  for (const char* version : {"2025-06-18", "2025-11-25"}) {
    SCOPED_TRACE(version);
    initialize(version);
    std::string list = request("prompts/list", "");
    // The wire result must be the rendering of ListPrompts unchanged, placed in the envelope.
    EXPECT_EQ(list, R"({"jsonrpc":"2.0","id":2,"result":)" + ListPrompts("") + "}");
    Json prompts = Json::parse(list)["result"]["prompts"];
    ASSERT_EQ(prompts.size(), 3u);
    std::vector<std::string> names;
    for (const Json& prompt : prompts) {
      names.push_back(prompt["name"]);
      EXPECT_EQ(prompt.size(), 4u) << prompt;
      EXPECT_FALSE(prompt["title"].get<std::string>().empty());
      EXPECT_FALSE(prompt["description"].get<std::string>().empty());
      // Every prompt takes the required input as its first argument. The description is copied
      // from the answer itself, so its wording may change without breaking this check.
      EXPECT_EQ(prompt["arguments"][0], Json::parse(R"({"description":")" +
                                                    prompt["arguments"][0]["description"].get<std::string>() +
                                                    R"(","name":"input","required":true})"));
      for (const Json& arg : prompt["arguments"]) EXPECT_EQ(arg.size(), 3u) << arg;
    }
    // Sorted by name, which the cursor relies on; it also makes prompts[2] below make_short.
    EXPECT_EQ(names, (std::vector<std::string>{"candidate_shorts", "clean_up_talk", "make_short"}));
    // The cursor pages as the tools list's does.
    EXPECT_EQ(Json::parse(request("prompts/list", R"(,"params":{"cursor":")" + EncodeBase64("clean_up_talk") +
                                                      "\"}"))["result"],
              Json({{"prompts", Json::array({prompts[2]})}}));
    EXPECT_EQ(request("prompts/list", R"(,"params":{"cursor":"!!"})"),
              error(-32602, "illegal base64 data at input byte 0"));

    // The longest value is taken, a null one is no value, and the text is
    // the user's message.
    Json got = Json::parse(request("prompts/get", R"(,"params":{"name":"make_short","arguments":{"input":"a<b>.mp4","topic":")" +
                                                      long_value + R"(","music":null}})"));
    ASSERT_TRUE(got.contains("result")) << got;
    EXPECT_EQ(got["result"]["description"], prompts[2]["description"]);
    ASSERT_EQ(got["result"]["messages"].size(), 1u);
    const Json& message = got["result"]["messages"][0];
    EXPECT_EQ(message["role"], "user");
    EXPECT_EQ(message["content"]["type"], "text");
    const std::string text = message["content"]["text"];
    EXPECT_NE(text.find("a<b>.mp4"), std::string::npos);
    EXPECT_NE(text.find(long_value), std::string::npos);
    // An argument given as null must leave no trace in the prompt text, not even its name.
    EXPECT_EQ(text.find("music"), std::string::npos);

    // Run in both later versions, after successful requests, so the errors must not depend on the
    // version.
    for (const Case& c : failures) EXPECT_EQ(request("prompts/get", c.params), c.want) << c.params.substr(0, 80);
  }
  // The version outlives the loop, so the session has to be switched back explicitly. The same
  // requests are then refused as unsupported before their params matter.
  initialize("2024-11-05");
  EXPECT_EQ(request("prompts/list", ""), error(-32601, "prompts not supported"));
  EXPECT_EQ(request("prompts/get", R"(,"params":{"name":"make_short"})"), error(-32601, "prompts not supported"));
}

TEST(Base64Test, RoundTripAndErrors) {
  // Lengths zero to three cover each amount of padding: "a" becomes YQ==, "ab" becomes YWI= and
  // "abc" becomes YWJj.
  for (std::string s : {"", "a", "ab", "abc", "merge_clips", "zoom_effect"})
    EXPECT_EQ(DecodeBase64(EncodeBase64(s)).value(), s);
  // Refused in turn: a length that is no multiple of four, three padding signs, padding followed
  // by a data character, and a second group after a padded one. In the last case both groups would
  // be valid alone, so padding must end the input.
  EXPECT_FALSE(DecodeBase64("abc").has_value());
  EXPECT_FALSE(DecodeBase64("a===").has_value());
  EXPECT_FALSE(DecodeBase64("ab=c").has_value());
  EXPECT_FALSE(DecodeBase64("YQ==YQ==").has_value());
}

}  // namespace
}  // namespace rw
