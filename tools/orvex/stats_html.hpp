// The statistics of a slave as one self-contained HTML page: inline CSS and SVG charts, no
// script, nothing fetched when it is viewed.
#pragma once

#include <string>

#include "stats_data.hpp"

namespace orvex::tool {

std::string StatsPage(const StatsData& data);

// Text for HTML element content and attribute values.
std::string EscapeHtml(const std::string& text);

}  // namespace orvex::tool
