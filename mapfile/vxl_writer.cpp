#include "mapfile/vxl_writer.h"

// Placeholder until the encoder lands.
bool write_map_file(const char* path, std::string& error) {
  error = std::string(path) + ": writer not built yet";
  return false;
}
