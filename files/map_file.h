// Map files on disk: a world written to a path safely, and a path read into
// a decoded map, with the codec (vxl/) doing the bytes and safe output
// (files/safe_output.h) the file.
//
//   write_map_file(w, path, error, helper)
//                                      encode w and replace path with the map;
//                                      helper threads, if given, encode parts of the rows
//   write_map_file_and_release(w, path, error, helper)
//                                      the same, for a caller with no more work
//                                      for the helper: it is released
//                                      (release_row_helper) once the map is
//                                      encoded, so that its threads end while
//                                      the file is flushed; the caller still
//                                      stops it
//   read_vxl_file(path, map, error)    read and decode the map at path
//   read_map_bytes(path, bytes, error) a file's bytes, read only while they can be a map
//
// Writing. A regular file (or a path that does not exist yet) is written to a
// temporary file beside it and renamed into place only when every write and
// the close succeeded, so a failure never leaves a truncated map where a good
// one stood; devices and FIFOs are written directly. On failure `error` is
// "<path>: <reason>" (the system's, or why a link was not followed).
//
// Reading files. read_map_bytes rejects a regular file larger than
// max_map_file_size by its size, before reading any of it. Everything else is
// read in chunks, and the walker follows the chunks: a stream (a pipe, a
// device) stops being read as soon as its bytes cannot be a map (a malformed
// prefix, or any byte after a complete map), so /dev/zero or an endless pipe
// costs no more than one map's bytes; a regular file stops at a malformed
// prefix too. Memory: the bytes of the file (about 2.1 MiB for a generated
// map) while reading, then the decoded world (world.h) and 1 MiB of column
// offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxl/vxl_reader.h"
#include "world/world.h"

namespace vxlforge {

struct row_helper;

bool write_map_file(const world& w, const char* path, std::string& error, row_helper* helper = nullptr);
bool write_map_file_and_release(const world& w, const char* path, std::string& error, row_helper* helper);
bool read_vxl_file(const char* path, vxl_map& map, std::string& error);

enum class map_bytes_result {
  ok,       // bytes holds the whole file
  failed,   // the file could not be read: error is the system's reason or "file too large for a map"
  bad_map,  // reading stopped where the bytes could no longer be a map: error is the reader's message
};

// Reads the file at `path` into `bytes`, checking the columns as they arrive
// (see "Reading files" above). `error` never names the path.
map_bytes_result read_map_bytes(const char* path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vxlforge
