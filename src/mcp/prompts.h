#pragma once
// The prompts of the protocol's later versions: workflows a user picks by
// name, each a text that names the tools in the order that works. In a
// prompt's text, backticks mark tool names and nothing else.
#include <map>
#include <string>
#include <vector>

#include "base/expected.h"
#include "json/json.h"
#include "mcp/tool.h"

namespace rw {

struct PromptArg {
  std::string name;
  std::string description;
  bool required = false;
};

// The values given for a prompt's arguments; an optional one that was not
// given (or given empty) is absent.
using PromptValues = std::map<std::string, std::string>;

struct PromptDecl {
  std::string name;
  std::string title;
  std::string description;
  std::vector<PromptArg> args;
  // The message text; every required argument is in `values`.
  std::string (*text)(const PromptValues& values);
};

// Sessions of 2024-11-05 are offered no prompts.
inline bool OffersPrompts(ProtocolVersion version) { return version != ProtocolVersion::k20241105; }

// Every prompt, in name order.
const std::vector<PromptDecl>& Prompts();

// The longest value one argument may have, in bytes: they are the user's
// words put into the text, not documents.
inline constexpr size_t kMaxPromptArgBytes = 4096;

// The result of prompts/list: the prompts whose names sort strictly after
// `after` ("": all), keys sorted, compact.
std::string ListPrompts(const std::string& after);

// The result of prompts/get for the prompt `name` with `arguments` (the
// request's arguments object, or null), or the message of the error that
// refuses them (JSON-RPC -32602): an unknown prompt, an unknown or missing
// argument, a value that is not a string or is too long.
Expected<std::string> GetPrompt(const std::string& name, const Json& arguments);

}  // namespace rw
