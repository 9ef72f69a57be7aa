#pragma once
// What the protocol layer knows of a tool: its declaration, its handler and
// the result envelope. The tools themselves register into a ToolTable.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/expected.h"
#include "config/config.h"
#include "json/json.h"
#include "base/content.h"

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

// What clients of the protocol's later versions are told of a tool beside
// its declaration: a short human name ("Trim video") and the JSON Schema of
// every result's structured content (null: none).
struct ToolExtras {
  std::string title;
  Json output_schema;
};

// The versions of the protocol this server speaks. A later one adds tool
// titles, output schemas, structured results and links to the files written.
enum class ProtocolVersion { k20241105, k20250618, k20251125 };

// The version an initialize request asking for `asked` (nullptr: none, or
// not a string) is answered with: the same for one spoken here besides
// 2024-11-05, else 2024-11-05.
ProtocolVersion NegotiateVersion(const std::string* asked);
const char* VersionName(ProtocolVersion version);
inline bool Structured(ProtocolVersion version) { return version != ProtocolVersion::k20241105; }

// One text item, plus isError for failures, then any images.
struct ToolResult {
  std::string text;
  bool is_error = false;
  std::vector<ImageContent> images;
  // The files the call wrote or names as its result (absolute paths); the
  // later protocol versions link them after the text and the images.
  std::vector<std::string> files;
};

// A handler's answer: a tool result, or the one handler error there is (a
// success result that cannot be rendered), which becomes JSON-RPC -32603.
using HandlerResult = Expected<ToolResult>;

struct ToolCall {
  const Json& args;    // the `arguments` object, or null when the client sent none
  const Context& ctx;  // the call's context; hand it to every child process
  // The settings in force when the request was read (the call's own copy),
  // or nullptr for the shared ones.
  Config* settings = nullptr;
};

// When the server carries out a tool's calls, relative to the reading of
// further requests.
enum class Scheduling {
  kQueued,  // in arrival order, a limited number at once (the media tools)
  kAtOnce,  // at once, beside everything else (the job tools)
  kInline,  // before the next request is read (settings changes)
};

using ToolHandler = std::function<HandlerResult(const ToolCall&)>;

// The tool object of tools/list, keys sorted at every level, compact; with
// the title and the output schema of `extras` when given.
std::string RenderToolObject(const ToolDecl& decl, const ToolExtras* extras = nullptr);

// The result of tools/list, rendered once: every tool object in name
// order, and where each begins, so that a page after a cursor is the rest
// of the same text.
struct ToolListing {
  std::string whole;  // {"tools":[...]}
  std::vector<std::string> names;
  std::vector<size_t> starts;  // offset in `whole` of each tool's object
  // The result listing the tools whose names sort strictly after `after`.
  std::string After(const std::string& after) const;
};

class ToolTable {
 public:
  // Registering a name that is already present replaces the entry.
  void Add(ToolDecl decl, ToolHandler handler, Scheduling scheduling = Scheduling::kQueued,
           const ToolExtras& extras = {});
  // The scheduling of a registered tool; nothing for an unknown name.
  std::optional<Scheduling> SchedulingOf(const std::string& name) const;
  // Returns false when no tool has that name.
  bool Call(const std::string& name, const ToolCall& call, HandlerResult* result) const;
  // The rendered list for a session of `version`, made at its first use
  // after the last Add and shared from then on.
  std::shared_ptr<const ToolListing> Listing(ProtocolVersion version) const;
  size_t size() const;

 private:
  struct Entry {
    ToolDecl decl;
    std::string rendered;             // for 2024-11-05
    std::string rendered_structured;  // for the later versions
    ToolHandler handler;
    Scheduling scheduling;
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry> tools_;  // std::map: ascending byte order
  // For 2024-11-05 and for the later versions; empty until asked for.
  mutable std::shared_ptr<const ToolListing> listings_[2];
};

}  // namespace rw
