#pragma once
// How captions are drawn, as burn_captions and render_edit take it.
#include "base/expected.h"
#include "json/json.h"
#include "mcp/tool.h"
#include "media/caption_script.h"

namespace rw {

struct CaptionChoice {
  CaptionOptions options;
  int words_per_line = 3;
};

// The members style, words, font, size, color, highlight_color, position
// and uppercase of `object` (each optional); the refusal comes as the
// INVALID_INPUT result of `tool`, its message prefixed by `place` ("" or
// "captions.").
tl::expected<CaptionChoice, ToolResult> ReadCaptionChoice(const Json& object, const char* tool,
                                                          const std::string& place = "");

// "highlight", "pop" or "plain".
const char* CaptionLookName(CaptionLook look);

}  // namespace rw
