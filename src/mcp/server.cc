#include "mcp/server.h"

#include <exception>
#include <new>

#include "base/file_uri.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "json/writer.h"
#include "mcp/base64.h"
#include "mcp/prompts.h"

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
  std::string out;
  out.reserve(id.size() + result.size() + 32);
  out += "{\"jsonrpc\":\"2.0\",\"id\":";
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
  } else if (method == "tools/list" || method == "prompts/list") {
    return CheckMember(p, "params.", "cursor", Json::value_t::string);
  } else if (method == "tools/call" || method == "prompts/get") {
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

// A member of the params object, or null.
const Json& Member(const Json* params, const char* key) {
  static const Json kNull;
  if (!params || !params->is_object()) return kNull;
  auto it = params->find(key);
  return it == params->end() ? kNull : *it;
}

// The name a list request's cursor says to list after ("": from the start).
Expected<std::string> CursorAfter(const Json* params) {
  const std::string* cursor = StringMember(params, "cursor");
  if (!cursor || cursor->empty()) return std::string();
  return DecodeBase64(*cursor);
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

// The id of a request (or the requestId of a cancellation) as its answer
// carries it: a string stays a string, a number is written in its shortest
// form; nothing for any other value.
std::optional<std::string> RenderId(const Json& id) {
  if (id.is_string()) return QuoteJson(id.get_ref<const std::string&>());
  if (id.is_number()) return FormatJsonNumber(id.get<double>()).value_or("null");
  return std::nullopt;
}

// params._meta.progressToken when it is a string or an integer, rendered
// exactly as sent; other values ask for nothing.
std::optional<std::string> ProgressToken(const Json& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  auto token = meta->find("progressToken");
  if (token == meta->end()) return std::nullopt;
  if (token->is_string()) return QuoteJson(token->get_ref<const std::string&>());
  if (token->is_number_unsigned()) return std::to_string(token->get<uint64_t>());
  if (token->is_number_integer()) return std::to_string(token->get<int64_t>());
  return std::nullopt;
}

std::string InitializeResult(ProtocolVersion version) {
  Json info = {{"name", kServerName}, {"version", kServerVersion}};
  if (Structured(version)) info["title"] = kServerTitle;
  if (version == ProtocolVersion::k20251125) info["description"] = kServerDescription;
  Json capabilities = {{"tools", {{"listChanged", true}}}};
  if (OffersPrompts(version)) capabilities["prompts"] = Json::object();
  Json result = {{"protocolVersion", VersionName(version)},
                 {"capabilities", std::move(capabilities)},
                 {"serverInfo", std::move(info)}};
  return RenderJson(result, JsonStyle::kCompact).value_or("{}");
}

// A tool result's text as structured content: its JSON object, or
// {"result": value} for any other JSON value, or {"result": "text"}.
std::string StructuredContent(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  Json content = parsed.is_object() ? std::move(parsed)
                                    : Json{{"result", parsed.is_discarded() ? Json(text) : std::move(parsed)}};
  return RenderJson(content, JsonStyle::kCompactSorted).value_or("{}");
}

// The resource_link item of a file a call wrote (an absolute path).
std::string ResourceLink(const std::string& path) {
  std::string out = "{\"type\":\"resource_link\",\"uri\":";
  AppendJsonString(out, FileUri(path));
  out += ",\"name\":";
  AppendJsonString(out, BaseName(path));
  out += ",\"mimeType\":";
  AppendJsonString(out, MediaTypeOf(path));
  if (FileStamp stamp = StampOf(path); stamp.exists) {
    out += ",\"size\":";
    out += std::to_string(stamp.size);
  }
  out += '}';
  return out;
}

}  // namespace

Incoming Server::Read(std::string_view raw) const {
  const std::string kNullId = "null";
  auto answer = [](std::string line) {
    Incoming in;
    in.kind = Incoming::Kind::kAnswer;
    in.answer = std::move(line);
    return in;
  };
  std::string_view line = TrimJsonSpace(raw);
  if (TooDeep(line)) return answer(ErrorLine(kNullId, kParseError, "Parse error"));
  // Invalid UTF-8 inside strings reads as U+FFFD; outside strings it is a
  // parse error either way.
  Json msg = Json::parse(SanitizeUtf8(line), nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) return answer(ErrorLine(kNullId, kParseError, "Parse error"));

  // The envelope: jsonrpc and method are strings, id a string or a number.
  if (!msg.is_object()) return answer(ErrorLine(kNullId, kParseError, "Failed to parse message"));
  auto jsonrpc_it = msg.find("jsonrpc");
  auto method_it = msg.find("method");
  auto id_it = msg.find("id");
  if ((jsonrpc_it != msg.end() && !jsonrpc_it->is_string() && !jsonrpc_it->is_null()) ||
      (method_it != msg.end() && !method_it->is_string() && !method_it->is_null()) ||
      (id_it != msg.end() && !id_it->is_null() && !id_it->is_string() && !id_it->is_number()))
    return answer(ErrorLine(kNullId, kParseError, "Failed to parse message"));

  std::string id = kNullId;
  if (id_it != msg.end()) id = RenderId(*id_it).value_or(kNullId);

  bool version_ok = jsonrpc_it != msg.end() && jsonrpc_it->is_string() && *jsonrpc_it == "2.0";
  if (!version_ok) return answer(ErrorLine(id, kInvalidRequest, "Invalid JSON-RPC version"));

  auto params_it = msg.find("params");
  const Json* params = params_it == msg.end() ? nullptr : &*params_it;
  std::string method = method_it != msg.end() && method_it->is_string()
                           ? method_it->get<std::string>()
                           : std::string();

  if (id_it == msg.end() || id_it->is_null()) {
    // A notification; only the client's cancellation of a request is acted
    // on, and none is answered.
    if (params && !params->is_null() && !params->is_object())
      return answer(ErrorLine(kNullId, kParseError, "Failed to parse notification"));
    Incoming in;
    if (method == "notifications/cancelled" && params && params->is_object()) {
      auto request = params->find("requestId");
      if (request != params->end()) {
        if (auto target = RenderId(*request)) {
          in.kind = Incoming::Kind::kCancel;
          in.id = *target;
        }
      }
    }
    return in;
  }
  if (msg.contains("result")) return Incoming{};  // a client's response

  Incoming in = ReadRequest(method, id, params);
  if (in.kind == Incoming::Kind::kCall && params_it != msg.end() && params_it->is_object()) {
    if (auto args = params_it->find("arguments"); args != params_it->end()) in.args = std::move(*args);
    in.token = ProgressToken(*params_it);
  }
  return in;
}

Incoming Server::ReadRequest(const std::string& method, const std::string& id, const Json* params) const {
  Incoming in;
  in.kind = Incoming::Kind::kAnswer;
  bool prompts = method == "prompts/list" || method == "prompts/get";
  if (prompts && !OffersPrompts(version_)) {
    in.answer = ErrorLine(id, kMethodNotFound, "prompts not supported");
  } else if (method == "resources/list" || method == "resources/read" || method == "resources/templates/list") {
    in.answer = ErrorLine(id, kMethodNotFound, "resources not supported");
  } else if (!prompts && method != "initialize" && method != "ping" && method != "tools/list" &&
             method != "tools/call") {
    in.answer = ErrorLine(id, kMethodNotFound, "Method " + method + " not found");
  } else if (std::string complaint = CheckParams(method, params); !complaint.empty()) {
    in.answer = ErrorLine(id, kInvalidRequest, "unparsable " + method + " request: " + complaint);
  } else if (method == "initialize") {
    ProtocolVersion version = NegotiateVersion(StringMember(params, "protocolVersion"));
    version_ = version;
    in.answer = ResultLine(id, InitializeResult(version));
  } else if (method == "ping") {
    in.answer = ResultLine(id, "{}");
  } else if (method == "tools/list") {
    in.answer = ListTools(id, params, version_);
  } else if (method == "prompts/list") {
    auto after = CursorAfter(params);
    in.answer = after ? ResultLine(id, ListPrompts(*after)) : ErrorLine(id, kInvalidParams, after.error());
  } else if (method == "prompts/get") {
    const std::string* name = StringMember(params, "name");
    auto result = GetPrompt(name ? *name : std::string(), Member(params, "arguments"));
    in.answer = result ? ResultLine(id, *result) : ErrorLine(id, kInvalidParams, result.error());
  } else {
    const std::string* name = StringMember(params, "name");
    in.tool = name ? *name : std::string();
    std::optional<Scheduling> scheduling = tools_.SchedulingOf(in.tool);
    if (!scheduling) {
      in.answer = ErrorLine(id, kInvalidParams, "tool '" + in.tool + "' not found: tool not found");
    } else {
      in.kind = Incoming::Kind::kCall;
      in.id = id;
      in.version = version_;
      in.scheduling = *scheduling;
    }
  }
  return in;
}

std::optional<std::string> Server::HandleLine(std::string_view line, const Context& ctx) {
  Incoming in = Read(line);
  switch (in.kind) {
    case Incoming::Kind::kNothing:
    case Incoming::Kind::kCancel: return std::nullopt;
    case Incoming::Kind::kAnswer: return std::move(in.answer);
    case Incoming::Kind::kCall: break;
  }
  return RunCall(in, ctx, nullptr).line;
}

std::string Server::ListTools(const std::string& id, const Json* params, ProtocolVersion version) const {
  auto after = CursorAfter(params);
  if (!after) return ErrorLine(id, kInvalidParams, after.error());
  // The list does not change while the server runs: it is rendered once.
  std::shared_ptr<const ToolListing> listing = tools_.Listing(version);
  if (after->empty()) return ResultLine(id, listing->whole);
  return ResultLine(id, listing->After(*after));
}

CallOutcome Server::RunCall(const Incoming& call, const Context& ctx, Config* settings) const {
  static const Json kNoArguments;
  HandlerResult result;
  bool found;
  auto rpc_error = [&](int code, std::string message) {
    return CallOutcome{ErrorLine(call.id, code, message), message, true, {}};
  };
  try {
    found = tools_.Call(call.tool, ToolCall{call.args, ctx, settings}, &result);
  } catch (const std::exception& e) {
    return rpc_error(kInternalError, std::string("tool '") + call.tool + "' failed: " + e.what());
  }
  if (!found) return rpc_error(kInvalidParams, "tool '" + call.tool + "' not found: tool not found");
  if (!result) return rpc_error(kInternalError, result.error());
  return CallOutcome{ToolResultLine(call.id, *result, call.version), result->text, result->is_error, result->images};
}

std::string ToolResultLine(const std::string& id, const ToolResult& result, ProtocolVersion version) {
  std::string out = "{\"content\":[{\"type\":\"text\",\"text\":";
  AppendJsonString(out, result.text);
  out += '}';
  for (const ImageContent& image : result.images) {
    out += ",{\"type\":\"image\",\"data\":";
    AppendJsonString(out, image.data);
    out += ",\"mimeType\":";
    AppendJsonString(out, image.mime_type);
    out += '}';
  }
  if (Structured(version)) {
    for (const std::string& file : result.files) out += "," + ResourceLink(file);
  }
  out += ']';
  if (Structured(version)) {
    out += ",\"structuredContent\":";
    out += StructuredContent(result.text);
  }
  if (result.is_error) out += ",\"isError\":true";
  out += '}';
  return ResultLine(id, out);
}

std::string ProgressLine(const std::string& token, const ProgressFigure& figure) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progressToken\":";
  out += token;
  out += ",\"progress\":";
  out += FormatJsonNumber(figure.done).value_or("0");
  if (figure.total) {
    out += ",\"total\":";
    out += FormatJsonNumber(*figure.total).value_or("0");
  }
  out += ",\"message\":";
  AppendJsonString(out, ProgressMessage(figure));
  out += "}}";
  return out;
}

}  // namespace rw
