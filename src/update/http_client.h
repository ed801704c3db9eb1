// HTTPS requests of the updater, on libcurl. Only https is spoken, also after a redirect.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace amb {

struct HttpOptions {
  std::string user_agent;
  // PEM text trusted in addition to the system's certificates (development builds); may be empty.
  std::string extra_ca_pem;
  // Set from another thread to end a running request early (the program is quitting).
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);

  // A GET whose body is kept, up to `limit` bytes (more is an error). Any status is answered.
  Result<HttpResponse> get(const std::string& url, std::string_view accept, size_t limit) const;

  // A GET whose body is handed to `sink` piece by piece while it arrives, but only when the
  // final status is in 200..299; a sink that returns false ends the request with an error.
  // The body arrives exactly as the server sent it: no content encoding is asked for or undone,
  // since a server that labels a .tar.gz "Content-Encoding: gzip" would otherwise hand over
  // other bytes than the ones signed. A body announced or streamed longer than `limit` bytes
  // ends the request with an error. Answers the final status.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;
  Result<long> stream(const std::string& url, std::string_view accept, std::uint64_t limit,
                      const Sink& sink) const;

 private:
  HttpOptions options_;
  std::string ca_bundle_;  // system bundle + extra_ca_pem, when there is an extra certificate
};

}  // namespace amb
