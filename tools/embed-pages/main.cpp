// embed-pages --out FILE [--depfile FILE] DIR
// embed-pages --icons --out FILE PNG...
//
// Turns the built pages in DIR into a C++ source defining amb::embedded_files(): each file
// Brotli-compressed, and each HTML page carrying the SHA-256 of the script it loads, both as the
// value the program puts into the page's content-security policy and as an integrity attribute
// on the script tag. Any surprise in DIR is an error, so a page that the policy would break
// fails the build instead of showing a blank window.
//
// With --icons it embeds the program's picture instead: the PNG files as they are, and the
// tray's size decoded to pixels (icons.h).
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/embedded_icons.h"
#include "html_script.h"
#include "icons.h"
#include "source_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";

struct Options {
  fs::path out, depfile, dir;
  bool icons = false;
  std::vector<fs::path> pngs;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "embed-pages: " << message << "\n"
            << "usage: embed-pages --out FILE [--depfile FILE] DIR\n"
            << "       embed-pages --icons --out FILE PNG...\n";
  std::exit(2);
}

Options parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" || arg == "--depfile") {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      (arg == "--out" ? options.out : options.depfile) = argv[++i];
    } else if (arg == "--icons") {
      options.icons = true;
    } else if (arg.starts_with("-")) {
      usage_error("unknown option " + arg);
    } else if (options.icons) {
      options.pngs.push_back(arg);
    } else if (options.dir.empty()) {
      options.dir = arg;
    } else {
      usage_error("only one folder may be given");
    }
  }
  if (options.out.empty()) usage_error("--out is required");
  if (options.icons && options.pngs.empty()) usage_error("--icons needs the PNG files");
  if (!options.icons && options.dir.empty()) usage_error("the folder of built pages is required");
  return options;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

// Writes next to the target and renames, so a failed run never leaves half a file behind.
void write_file(const fs::path& path, const std::string& text) {
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::string brotli_compress(const std::string& raw, const std::string& name) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;  // only for inputs too large for the estimate
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed for " + name);
  }
  out.resize(size);
  return out;
}

bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '_' || c == '-';
         });
}

// Name -> bytes for every file of the folder; anything but plain .html/.js files is refused.
std::map<std::string, std::string> read_pages(const fs::path& dir) {
  if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + " is not a folder");
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file()) {
      throw std::runtime_error(entry.path().string() + " is not a regular file (subfolders are not embedded)");
    }
    if (!is_plain_file_name(name)) {
      throw std::runtime_error("file name \"" + name + "\" may only hold letters, digits, '.', '_' and '-'");
    }
    if (!name.ends_with(".html") && !name.ends_with(".js")) {
      throw std::runtime_error(entry.path().string() + ": unsupported file type (only .html and .js are embedded)");
    }
    files.emplace(name, read_file(entry.path()));
  }
  if (files.empty()) throw std::runtime_error(dir.string() + " holds no pages");
  return files;
}

std::vector<embed::EmbeddedEntry> build_entries(const std::map<std::string, std::string>& files) {
  std::vector<embed::EmbeddedEntry> entries;
  for (const auto& [name, bytes] : files) {  // std::map keeps the output order stable
    embed::EmbeddedEntry entry;
    entry.path = "/" + name;
    std::string raw = bytes;
    if (name.ends_with(".html")) {
      try {
        const embed::ScriptTag tag = embed::find_page_script(bytes);
        const auto script = files.find(tag.file_name);
        if (script == files.end()) {
          throw std::runtime_error("loads " + tag.file_name + ", which is not in the folder");
        }
        embed::check_style_nonces(bytes, amb::config::kStyleNoncePlaceholder);
        entry.script_hash = sha256_base64(script->second);
        raw = embed::add_integrity(bytes, tag, entry.script_hash);
      } catch (const std::runtime_error& error) {
        throw std::runtime_error(name + ": " + error.what());
      }
      entry.content_type = kHtmlType;
    } else {
      entry.content_type = kScriptType;
    }
    entry.raw_size = raw.size();
    entry.compressed = brotli_compress(raw, name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : fs::absolute(path).string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Lists the folder itself too: its time stamp changes when a page is added or removed.
std::string make_depfile(const Options& options, const std::map<std::string, std::string>& files) {
  std::string out = depfile_path(options.out) + ":";
  out += " \\\n  " + depfile_path(options.dir);
  for (const auto& entry : files) out += " \\\n  " + depfile_path(options.dir / entry.first);
  return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_args(argc, argv);
  try {
    if (options.icons) {
      write_file(options.out, embed::generate_icon_source(options.pngs, amb::kTrayIconSize));
      return 0;
    }
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    const auto files = read_pages(options.dir);
    write_file(options.out, embed::generate_source(build_entries(files)));
    if (!options.depfile.empty()) write_file(options.depfile, make_depfile(options, files));
  } catch (const std::exception& error) {
    std::cerr << "embed-pages: error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
