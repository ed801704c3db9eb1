// The two halves of bench/update-verify.sh:
//
//   update_verify_bench verify ARCHIVE SIGNATURE_B64_FILE PUBLIC_KEY_B64_FILE RUNS
//     Hashes ARCHIVE in 16 KiB pieces (the most libcurl hands over at once) and checks the
//     signature, RUNS times after one warm-up run; prints each run's MiB/s and the median.
//
//   update_verify_bench update ENDPOINT PUBLIC_KEY_B64_FILE CA_PEM_FILE INSTALL_ROOT DOWNLOAD_DIR
//     What the program does when it updates: the release updater checks ENDPOINT, downloads,
//     verifies and installs into INSTALL_ROOT; prints the peak resident memory of this process
//     before and after the download; unpacking (libarchive, in this process) is counted.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "core/config.h"
#include "platform/files.h"
#include "update/minisign.h"
#include "update/release_updater.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = 16 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

int fail(const std::string& why) {
  std::fprintf(stderr, "update_verify_bench: %s\n", why.c_str());
  return 1;
}

std::string text_of(const char* path) {
  std::string text = amb::read_file(path).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

double peak_rss_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Bytes hashed, or -1 when the file cannot be read or the signature does not hold.
long long verify_once(const char* archive, const amb::MinisignPublicKey& key,
                      const amb::MinisignSignature& signature) {
  const int fd = ::open(archive, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  amb::FileHasher hasher;
  std::vector<std::uint8_t> piece(kPiece);
  long long total = 0;
  ssize_t n = 0;
  while ((n = ::read(fd, piece.data(), piece.size())) > 0) {
    hasher.update({piece.data(), static_cast<size_t>(n)});
    total += n;
  }
  ::close(fd);
  if (n < 0 || amb::verify_signature(key, signature, hasher.finish())) return -1;
  return total;
}

int verify(char** args) {
  const auto signature = amb::decode_signature(text_of(args[1]));
  const auto key = amb::decode_public_key(text_of(args[2]));
  const int runs = std::max(1, std::atoi(args[3]));
  if (!signature) return fail("signature: " + signature.error());
  if (!key) return fail("public key: " + key.error());
  // The first run reads the file into the page cache, so the figures are hashing, not disk.
  if (verify_once(args[0], key.value(), signature.value()) < 0) return fail("the signature does not hold");

  std::vector<double> rates;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const long long bytes = verify_once(args[0], key.value(), signature.value());
    const std::chrono::duration<double> took = Clock::now() - start;
    if (bytes < 0) return fail("the signature does not hold");
    rates.push_back(static_cast<double>(bytes) / kMiB / took.count());
    std::printf("  run %d: %.0f MiB/s\n", i + 1, rates.back());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("verification (BLAKE2b-512 streamed + Ed25519), median of %d: %.0f MiB/s\n", runs,
              rates[rates.size() / 2]);
  return 0;
}

int update(char** args) {
  amb::UpdaterSettings settings;
  settings.endpoint = args[0];
  settings.public_key = text_of(args[1]);
  settings.extra_ca_pem = amb::read_file(args[2]).value_or("");
  settings.running_version = std::string(amb::config::kVersion);
  settings.default_install_root = args[3];
  // Not inside an installed version, so the install goes to the default root.
  settings.running_exe = std::filesystem::path(args[3]) / "elsewhere" / "ambrisa";
  settings.download_folder = args[4];
  const auto updater = amb::make_release_updater(settings);
  if (!updater) return fail("the updater refused its settings");

  auto answer = updater->check();
  if (!answer) return fail("check: " + answer.error());
  const auto* found = std::get_if<amb::FoundUpdate>(&answer.value());
  if (!found) return fail("check: the manifest offers no update");
  const double before = peak_rss_mib(RUSAGE_SELF);

  const auto start = Clock::now();
  auto installed = updater->download_and_install(*found);
  const std::chrono::duration<double> took = Clock::now() - start;
  if (!installed) return fail("download and install: " + installed.error());
  std::printf("installed %s in %.1f s (download over loopback HTTPS + verify + unpack)\n",
              installed.value().c_str(), took.count());
  std::printf("peak RSS of the updating process: %.1f MiB (%.1f MiB before the download)\n",
              peak_rss_mib(RUSAGE_SELF), before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 6) return verify(argv + 2);
  if (mode == "update" && argc == 7) return update(argv + 2);
  return fail("usage: verify ARCHIVE SIG_B64 KEY_B64 RUNS | update ENDPOINT KEY_B64 CA_PEM ROOT DOWNLOAD_DIR");
}
