/*
 * Walks a schema and a value side by side and reports the first disagreement as text.
 * SchemaMismatch calls itself for anyOf choices, object members and array items, and `where` grows
 * on the way down, so a message names the exact spot, such as "$.clips[2].name". StructuredOf
 * shapes a tool's text into a value that can be checked this way.
 */
#include "support/schema_check.h"

#include <cmath>

namespace rw::testing {

namespace {

bool HasType(const Json& value, const std::string& type) {
  // A whole number held as a float counts too: 3.0 passes, 3.5 does not.
  if (type == "integer")
    return value.is_number_integer() || value.is_number_unsigned() ||
           (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>());
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "null") return value.is_null();
  return false;
}

}  // namespace

std::string SchemaMismatch(const Json& schema, const Json& value, const std::string& where) {
  if (auto type = schema.find("type"); type != schema.end()) {
    bool any = false;
    for (const Json& each : type->is_array() ? *type : Json::array({*type})) any |= HasType(value, each);
    if (!any) return where + ": " + value.dump() + " is not of type " + type->dump();
  }
  if (auto want = schema.find("const"); want != schema.end() && *want != value)
    return where + ": " + value.dump() + " is not " + want->dump();
  if (auto choices = schema.find("anyOf"); choices != schema.end()) {
    std::string why;
    bool matched = false;
    // Every choice is tried, and the collected reasons are used only when none fits; an empty
    // anyOf therefore fails.
    for (const Json& choice : *choices) {
      std::string mismatch = SchemaMismatch(choice, value, where);
      if (mismatch.empty()) matched = true;
      else why += "\n  " + mismatch;
    }
    if (!matched) return where + ": matches none of anyOf:" + why;
  }
  if (value.is_object()) {
    const Json required = schema.value("required", Json::array());
    for (const Json& key : required)
      if (!value.contains(key.get<std::string>())) return where + ": " + key.get<std::string>() + " is missing";
    const Json properties = schema.value("properties", Json::object());
    for (const auto& [key, sub] : properties.items()) {
      // An absent member passes here; `required` above has already caught those that must exist.
      if (!value.contains(key)) continue;
      if (std::string mismatch = SchemaMismatch(sub, value[key], where + "." + key); !mismatch.empty())
        return mismatch;
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < value.size(); ++i)
      if (std::string mismatch = SchemaMismatch(schema["items"], value[i], where + "[" + std::to_string(i) + "]");
          !mismatch.empty())
        return mismatch;
  }
  return "";
}

Json StructuredOf(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_object()) return parsed;
  // `[1,2]` becomes {"result": [1,2]}; text that does not parse is kept as a string.
  return {{"result", parsed.is_discarded() ? Json(text) : parsed}};
}

// nlohmann::json keeps object keys sorted, so parsing the dumps again drops member order; array
// order still counts.
bool SameJson(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

}  // namespace rw::testing
