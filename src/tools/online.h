#pragma once
// The pure part of get_video_info, apart from its yt-dlp run.
#include "json/json.h"

namespace rw {

// The nine-key summary of yt-dlp's metadata object: title, duration
// ("M:SS"), duration_seconds, resolution ("WxH"), fps, size_mb, formats
// (height labels in first-seen order, or null), has_subtitles and
// available_subtitle_langs (uploaded, then "<lang>(auto)", or null). Members
// that are missing or of another type take their defaults; never fails.
Json VideoInfoSummary(const Json& info);

}  // namespace rw
