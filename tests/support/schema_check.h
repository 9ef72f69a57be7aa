#pragma once
// Checks a JSON value against the part of JSON Schema that tool output
// schemas use: type (one or several), const, properties, required, items,
// anyOf. Other members pass.
#include <string>

#include "json/json.h"

namespace rw::testing {

// "" when `value` matches `schema`, else where and why it does not.
std::string SchemaMismatch(const Json& schema, const Json& value, const std::string& where = "$");

// The structured content a later-version client receives for a tool
// result's text: its JSON object, else {"result": value or text}.
Json StructuredOf(const std::string& text);

// True when `a` and `b` hold the same data, whatever the order of members.
bool SameJson(const Json& a, const Json& b);

}  // namespace rw::testing
