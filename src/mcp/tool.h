#pragma once
// What the protocol layer knows of a tool: its declaration, its handler and
// the result envelope. The tools themselves register into a ToolTable.
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/expected.h"
#include "json/json.h"

namespace rw {

enum class ParamKind { kString, kNumber, kBoolean, kObject, kArray };

struct Param {
  std::string name;
  ParamKind kind;
  std::string description;
  bool required = false;
};

struct ToolDecl {
  std::string name;
  std::string description;
  std::vector<Param> params;
};

// One text item, plus isError for failures.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

// A handler's answer: a tool result, or the one handler error there is (a
// success result that cannot be rendered), which becomes JSON-RPC -32603.
using HandlerResult = Expected<ToolResult>;

struct ToolCall {
  const Json& args;    // the `arguments` object, or null when the client sent none
  const Context& ctx;  // the serving context; hand it to every child process
};

using ToolHandler = std::function<HandlerResult(const ToolCall&)>;

// The tool object of tools/list, keys sorted at every level, compact.
std::string RenderToolObject(const ToolDecl& decl);

class ToolTable {
 public:
  // Registering a name that is already present replaces the entry.
  void Add(ToolDecl decl, ToolHandler handler);
  // Returns false when no tool has that name.
  bool Call(const std::string& name, const ToolCall& call, HandlerResult* result) const;
  // Rendered tool objects of the tools whose names sort strictly after `after`.
  std::vector<std::string> ListAfter(const std::string& after) const;
  size_t size() const;

 private:
  struct Entry {
    ToolDecl decl;
    std::string rendered;
    ToolHandler handler;
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry> tools_;  // std::map: ascending byte order
};

}  // namespace rw
