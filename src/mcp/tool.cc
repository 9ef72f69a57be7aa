#include "mcp/tool.h"

#include <algorithm>
#include <mutex>

#include "json/writer.h"

namespace rw {

namespace {
const char* KindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::kString: return "string";
    case ParamKind::kNumber: return "number";
    case ParamKind::kBoolean: return "boolean";
    case ParamKind::kObject: return "object";
    case ParamKind::kArray: return "array";
  }
  return "string";
}
}  // namespace

ProtocolVersion NegotiateVersion(const std::string* asked) {
  if (asked && *asked == "2025-11-25") return ProtocolVersion::k20251125;
  if (asked && *asked == "2025-06-18") return ProtocolVersion::k20250618;
  return ProtocolVersion::k20241105;
}

const char* VersionName(ProtocolVersion version) {
  switch (version) {
    case ProtocolVersion::k20241105: return "2024-11-05";
    case ProtocolVersion::k20250618: return "2025-06-18";
    case ProtocolVersion::k20251125: return "2025-11-25";
  }
  return "2024-11-05";
}

std::string RenderToolObject(const ToolDecl& decl, const ToolExtras* extras) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Param& p : decl.params) {
    Json entry = {{"type", KindName(p.kind)}, {"description", p.description}};
    if (p.kind == ParamKind::kObject) entry["properties"] = Json::object();
    properties[p.name] = std::move(entry);
    if (p.required) required.push_back(p.name);
  }
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  Json tool = {{"name", decl.name},
               {"inputSchema", std::move(schema)},
               {"annotations", {{"destructiveHint", true}, {"openWorldHint", true}}}};
  if (!decl.description.empty()) tool["description"] = decl.description;
  if (extras && !extras->title.empty()) tool["title"] = extras->title;
  if (extras && !extras->output_schema.is_null()) tool["outputSchema"] = extras->output_schema;
  return *RenderJson(tool, JsonStyle::kCompactSorted);
}

void ToolTable::Add(ToolDecl decl, ToolHandler handler, Scheduling scheduling, const ToolExtras& extras) {
  std::unique_lock lock(mu_);
  std::string name = decl.name;
  std::string rendered = RenderToolObject(decl);
  std::string structured = RenderToolObject(decl, &extras);
  tools_[name] = Entry{std::move(decl), std::move(rendered), std::move(structured), std::move(handler), scheduling};
  for (auto& listing : listings_) listing.reset();
}

std::optional<Scheduling> ToolTable::SchedulingOf(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = tools_.find(name);
  if (it == tools_.end()) return std::nullopt;
  return it->second.scheduling;
}

bool ToolTable::Call(const std::string& name, const ToolCall& call, HandlerResult* result) const {
  ToolHandler handler;
  {
    std::shared_lock lock(mu_);
    auto it = tools_.find(name);
    if (it == tools_.end()) return false;
    handler = it->second.handler;
  }
  *result = handler(call);
  return true;
}

std::string ToolListing::After(const std::string& after) const {
  size_t next = static_cast<size_t>(std::upper_bound(names.begin(), names.end(), after) - names.begin());
  if (next == 0) return whole;
  constexpr std::string_view kOpen = "{\"tools\":[";
  std::string page(kOpen);
  if (next == names.size()) return page + "]}";
  page += std::string_view(whole).substr(starts[next]);
  return page;
}

std::shared_ptr<const ToolListing> ToolTable::Listing(ProtocolVersion version) const {
  size_t which = Structured(version) ? 1 : 0;
  {
    std::shared_lock lock(mu_);
    if (listings_[which]) return listings_[which];
  }
  std::unique_lock lock(mu_);
  if (listings_[which]) return listings_[which];
  auto listing = std::make_shared<ToolListing>();
  listing->whole = "{\"tools\":[";
  for (const auto& [name, entry] : tools_) {
    if (!listing->names.empty()) listing->whole += ',';
    listing->names.push_back(name);
    listing->starts.push_back(listing->whole.size());
    listing->whole += which ? entry.rendered_structured : entry.rendered;
  }
  listing->whole += "]}";
  listings_[which] = listing;
  return listing;
}

size_t ToolTable::size() const {
  std::shared_lock lock(mu_);
  return tools_.size();
}

}  // namespace rw
