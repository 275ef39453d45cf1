// VXL map writer: paints the band of colours at level 62, flips every column
// (generation counts levels from the bottom, the file from the top) and
// encodes the world as column spans.
#pragma once

#include <string>

// Writes the current world to `path`. Returns true on success; on failure
// returns false and sets `error` to "<path>: <system reason>".
bool write_map_file(const char* path, std::string& error);
