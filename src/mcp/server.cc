#include "mcp/server.h"

#include <exception>
#include <new>

#include "base/strings.h"
#include "json/writer.h"
#include "mcp/base64.h"

namespace rw {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

std::string ErrorLine(const std::string& id, int code, std::string_view message) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id;
  out += ",\"error\":{\"code\":";
  out += std::to_string(code);
  out += ",\"message\":";
  AppendJsonString(out, message);
  out += "}}";
  return out;
}

std::string ResultLine(const std::string& id, std::string_view result) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id;
  out += ",\"result\":";
  out += result;
  out += '}';
  return out;
}

const char* TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// A member of `obj` that, when present and not null, must have the given
// kind. Returns the decoder's complaint, or "" when the member fits.
std::string CheckMember(const Json& obj, const char* path, const char* key, Json::value_t kind) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null() || it->type() == kind) return "";
  const char* want = kind == Json::value_t::string ? "string" : "object";
  return std::string("cannot decode ") + TypeName(*it) + " into " + path + key + " of type " + want;
}

// The parameter shape of a request; returns the decoder's complaint or "".
std::string CheckParams(const std::string& method, const Json* params) {
  if (!params || params->is_null()) return "";
  if (!params->is_object())
    return std::string("cannot decode ") + TypeName(*params) + " into params of type object";
  const Json& p = *params;
  if (method == "initialize") {
    for (auto [key, kind] : {std::pair{"protocolVersion", Json::value_t::string},
                             std::pair{"capabilities", Json::value_t::object},
                             std::pair{"clientInfo", Json::value_t::object}}) {
      if (auto err = CheckMember(p, "params.", key, kind); !err.empty()) return err;
    }
    if (auto it = p.find("clientInfo"); it != p.end() && it->is_object()) {
      for (const char* key : {"name", "version"})
        if (auto err = CheckMember(*it, "params.clientInfo.", key, Json::value_t::string); !err.empty())
          return err;
    }
  } else if (method == "tools/list") {
    return CheckMember(p, "params.", "cursor", Json::value_t::string);
  } else if (method == "tools/call") {
    if (auto err = CheckMember(p, "params.", "name", Json::value_t::string); !err.empty()) return err;
    return CheckMember(p, "params.", "arguments", Json::value_t::object);
  }
  return "";
}

const std::string* StringMember(const Json* params, const char* key) {
  if (!params || !params->is_object()) return nullptr;
  auto it = params->find(key);
  if (it == params->end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string_view TrimJsonSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Deeper than this, a line is refused before it is read, as common JSON
// decoders refuse such depths: the reader copies a nested value recursively
// when the object around it grows, so a deep value followed by another
// member would overflow the stack (at some thousands of levels in a debug
// build). No message of this protocol comes near this depth.
constexpr size_t kMaxNesting = 1000;

bool TooDeep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> Server::HandleLine(std::string_view raw, const Context& ctx) {
  const std::string kNullId = "null";
  std::string_view line = TrimJsonSpace(raw);
  if (TooDeep(line)) return ErrorLine(kNullId, kParseError, "Parse error");
  // Invalid UTF-8 inside strings reads as U+FFFD; outside strings it is a
  // parse error either way.
  Json msg = Json::parse(SanitizeUtf8(line), nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) return ErrorLine(kNullId, kParseError, "Parse error");

  // The envelope: jsonrpc and method are strings, id a string or a number.
  if (!msg.is_object()) return ErrorLine(kNullId, kParseError, "Failed to parse message");
  auto jsonrpc_it = msg.find("jsonrpc");
  auto method_it = msg.find("method");
  auto id_it = msg.find("id");
  if ((jsonrpc_it != msg.end() && !jsonrpc_it->is_string() && !jsonrpc_it->is_null()) ||
      (method_it != msg.end() && !method_it->is_string() && !method_it->is_null()) ||
      (id_it != msg.end() && !id_it->is_null() && !id_it->is_string() && !id_it->is_number()))
    return ErrorLine(kNullId, kParseError, "Failed to parse message");

  std::string id = kNullId;
  if (id_it != msg.end() && id_it->is_string()) id = QuoteJson(id_it->get_ref<const std::string&>());
  if (id_it != msg.end() && id_it->is_number()) id = *FormatJsonNumber(id_it->get<double>());

  bool version_ok = jsonrpc_it != msg.end() && jsonrpc_it->is_string() && *jsonrpc_it == "2.0";
  if (!version_ok) return ErrorLine(id, kInvalidRequest, "Invalid JSON-RPC version");

  auto params_it = msg.find("params");
  const Json* params = params_it == msg.end() ? nullptr : &*params_it;

  if (id_it == msg.end() || id_it->is_null()) {
    // A notification. No handlers are registered for any, so after decoding
    // it is dropped without an answer.
    if (params && !params->is_null() && !params->is_object())
      return ErrorLine(kNullId, kParseError, "Failed to parse notification");
    return std::nullopt;
  }
  if (msg.contains("result")) return std::nullopt;  // a client's response

  std::string method = method_it != msg.end() && method_it->is_string()
                           ? method_it->get<std::string>()
                           : std::string();
  return HandleRequest(method, id, params, ctx);
}

std::string Server::HandleRequest(const std::string& method, const std::string& id,
                                  const Json* params, const Context& ctx) {
  if (method == "prompts/list" || method == "prompts/get")
    return ErrorLine(id, kMethodNotFound, "prompts not supported");
  if (method == "resources/list" || method == "resources/read" || method == "resources/templates/list")
    return ErrorLine(id, kMethodNotFound, "resources not supported");
  if (method != "initialize" && method != "ping" && method != "tools/list" && method != "tools/call")
    return ErrorLine(id, kMethodNotFound, "Method " + method + " not found");

  if (std::string complaint = CheckParams(method, params); !complaint.empty())
    return ErrorLine(id, kInvalidRequest, "unparsable " + method + " request: " + complaint);

  if (method == "initialize") {
    static const std::string kInitialize =
        std::string("{\"protocolVersion\":\"") + kProtocolVersion +
        "\",\"capabilities\":{\"tools\":{\"listChanged\":true}},\"serverInfo\":{\"name\":\"" + kServerName +
        "\",\"version\":\"" + kServerVersion + "\"}}";
    return ResultLine(id, kInitialize);
  }
  if (method == "ping") return ResultLine(id, "{}");
  if (method == "tools/list") return ListTools(id, params);
  return CallTool(id, params, ctx);
}

std::string Server::ListTools(const std::string& id, const Json* params) {
  std::string after;
  if (const std::string* cursor = StringMember(params, "cursor"); cursor && !cursor->empty()) {
    auto decoded = DecodeBase64(*cursor);
    if (!decoded) return ErrorLine(id, kInvalidParams, decoded.error());
    after = *decoded;
  }
  std::string result = "{\"tools\":[";
  bool first = true;
  for (const std::string& tool : tools_.ListAfter(after)) {
    if (!first) result += ',';
    first = false;
    result += tool;
  }
  result += "]}";
  return ResultLine(id, result);
}

std::string Server::CallTool(const std::string& id, const Json* params, const Context& ctx) {
  const std::string* name_ptr = StringMember(params, "name");
  std::string name = name_ptr ? *name_ptr : std::string();
  static const Json kNoArguments;
  const Json* args = &kNoArguments;
  if (params && params->is_object()) {
    if (auto it = params->find("arguments"); it != params->end()) args = &*it;
  }

  if (before_tool_call_) before_tool_call_();
  HandlerResult result;
  bool found;
  try {
    found = tools_.Call(name, ToolCall{*args, ctx}, &result);
  } catch (const std::exception& e) {
    return ErrorLine(id, kInternalError, std::string("tool '") + name + "' failed: " + e.what());
  }
  if (!found) return ErrorLine(id, kInvalidParams, "tool '" + name + "' not found: tool not found");
  if (!result) return ErrorLine(id, kInternalError, result.error());

  std::string out = "{\"content\":[{\"type\":\"text\",\"text\":";
  AppendJsonString(out, result->text);
  out += "}]";
  if (result->is_error) out += ",\"isError\":true";
  out += '}';
  return ResultLine(id, out);
}

}  // namespace rw
