#pragma once
// What the protocol's later versions tell a client of each tool beside its
// declaration: a title, and the schema of its structured results.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "mcp/tool.h"

namespace rw {

// The title and output schema of the tool `name` (an empty title and a null
// schema for a tool not described here). `queued`: its calls may go to the
// background, so a result may also be the "running" answer.
ToolExtras ExtrasOf(std::string_view name, bool queued);

// The schema of one success object, from fields written "name:type" and
// separated by blanks; "name?:type" for a member that may be absent. Types:
// string, number, integer, boolean, object, array, null, a type followed by
// "[]" (an array of those), types joined by "|" (any of them:
// "object[]|null").
Json SuccessSchema(std::string_view fields);

// The names of the tools described here.
std::vector<std::string> DescribedTools();

// The files a success text of `tool` names as written ("output", "outputs",
// "file_path", "srt_file", "srt", "vtt", "ass", "captions" and "transcript"
// naming regular files), as absolute paths. The tools that draw a
// transcript (burn_captions, timeline_view) name the one they read as
// "transcript": not theirs to link.
std::vector<std::string> WrittenFiles(const std::string& text, std::string_view tool);

}  // namespace rw
