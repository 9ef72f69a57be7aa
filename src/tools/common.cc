#include "tools/common.h"

#include <cmath>
#include <limits>

#include "base/fs.h"
#include "base/paths.h"
#include "json/writer.h"

namespace rw {

const Json* GetArg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string GetStringArg(const Json& args, const char* key) {
  const Json* v = GetArg(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double GetFloatArg(const Json& args, const char* key, double default_val) {
  const Json* v = GetArg(args, key);
  return v && v->is_number() ? v->get<double>() : default_val;
}

int64_t GetIntArg(const Json& args, const char* key, int64_t default_val) {
  const Json* v = GetArg(args, key);
  if (!v || !v->is_number()) return default_val;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  double d = std::trunc(v->get<double>());
  // Outside the 64-bit range the result is not fixed; clamp rather than overflow.
  if (!(d >= -9.2233720368547758e18)) return std::numeric_limits<int64_t>::min();
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

bool GetBoolArg(const Json& args, const char* key, bool default_val) {
  const Json* v = GetArg(args, key);
  return v && v->is_boolean() ? v->get<bool>() : default_val;
}

ToolResult ErrorResult(std::string_view code, std::string_view message, std::string_view tool) {
  std::string text = "{\"error\":true,\"code\":";
  AppendJsonString(text, code);
  text += ",\"message\":";
  AppendJsonString(text, message);
  text += ",\"tool\":";
  AppendJsonString(text, tool);
  text += '}';
  return ToolResult{std::move(text), true};
}

namespace {
HandlerResult Success(const Json& data, JsonStyle style) {
  auto text = RenderJson(data, style);
  if (!text) return Fail("failed to marshal result: " + text.error());
  return ToolResult{std::move(*text), false};
}
}  // namespace

HandlerResult SuccessResult(const Json& data) { return Success(data, JsonStyle::kIndentedSorted); }
HandlerResult SuccessResultInOrder(const Json& data) { return Success(data, JsonStyle::kIndentedAsBuilt); }

ToolResult TextResult(std::string text) { return ToolResult{std::move(text), false}; }

std::optional<ToolResult> CheckInputExists(const std::string& path, std::string_view tool) {
  if (PathMissing(path)) return ErrorResult("FILE_NOT_FOUND", "File not found: " + path, tool);
  return std::nullopt;
}

std::string OutputPath(const Config& config, const std::string& output) {
  if (IsAbsPath(output)) return output;
  return JoinPath(config.OutputDir, output);
}

std::string AutoOutputName(const Config& config, const std::string& input, std::string_view suffix) {
  std::string ext = Extension(input);
  std::string name = BaseName(input);
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.erase(name.size() - ext.size());
  return JoinPath(config.OutputDir, name + std::string(suffix) + ext);
}

std::string ResolveOutput(const Config& config, const Json& args, const std::string& input,
                          std::string_view suffix) {
  std::string output = GetStringArg(args, "output");
  if (!output.empty()) return OutputPath(config, output);
  return AutoOutputName(config, input, suffix);
}

}  // namespace rw
