// Writes the C++ source that defines amb::embedded_files().
#pragma once

#include <string>
#include <vector>

namespace embed {

struct EmbeddedEntry {
  std::string path;          // "/index.html"
  std::string content_type;
  std::string compressed;    // Brotli bytes
  std::size_t raw_size = 0;
  std::string script_hash;   // Base64 SHA-256 of the page's script; empty for scripts
};

// Entries must already be sorted; the text depends on nothing but them.
std::string generate_source(const std::vector<EmbeddedEntry>& entries);

}  // namespace embed
