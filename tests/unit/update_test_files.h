// Files for the updater's tests: a temporary folder, a snapshot of a tree, and commands run
// through the shell (minisign to make real keys and signatures, tar to make release archives).
#pragma once

#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace amb::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "amb-update-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs `command` with sh; throws with its output when it fails.
inline std::string sh(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every path below `root` with what it is: a link's target (links are not followed), a file's
// content, or "dir".
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).string();
    if (entry.is_symlink())
      out[rel] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      out[rel] = "dir";
    else
      out[rel] = read_text(entry.path());
  }
  return out;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair without a password, made by Debian's minisign.
struct MinisignKey {
  std::filesystem::path secret, public_file;
  // What the build configuration carries: the Base64 of the whole public-key file.
  std::string config_text() const { return base64(read_text(public_file)); }
};

inline MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
  MinisignKey key{folder / (name + ".key"), folder / (name + ".pub")};
  sh("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret) + " >/dev/null");
  return key;
}

// Signs `file` (prehashed, unless `extra` says "-l"); answers the Base64 of the signature file,
// as a manifest carries it.
inline std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                                 const std::string& extra = "",
                                 const std::string& trusted_comment = "ambrisa test release") {
  const std::filesystem::path sig = file.string() + ".minisig";
  sh("minisign -S " + extra + " -s " + quoted(key.secret) + " -m " + quoted(file) + " -x " +
     quoted(sig) + " -t '" + trusted_comment + "' </dev/null >/dev/null");
  return base64(read_text(sig));
}

}  // namespace amb::test
