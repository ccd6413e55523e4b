// The pieces of every JSON text the program writes (the batch summary and its measured error).
#pragma once

#include <string>

namespace trivane {

// `s` as a JSON string, quotes included: '"', '\' and control characters escaped, well-formed
// UTF-8 passed through, and each byte of another encoding (a path in Latin-1, say) replaced by
// U+FFFD, so that the text stays valid JSON whatever the file names hold.
std::string json_string(const std::string& s);

// A number with nine significant digits (a float32 round-trips), or null when not finite.
std::string json_number(double v);

// Seconds with six decimals.
std::string json_seconds(double s);

}  // namespace trivane
