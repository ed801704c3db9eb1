#include "update/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/files.h"
#include "update/update_errors.h"

namespace amb {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than one byte a second for a minute counts as stalled.
constexpr long kStallSeconds = 60;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What a transfer's callbacks share.
struct Transfer {
  CURL* curl;
  const std::atomic<bool>* cancel;
  // get(): the kept body.
  std::string* body = nullptr;
  std::uint64_t limit = 0;  // of the kept or the streamed body
  bool too_large = false;
  // stream(): the sink, fed only while the response is a success, and what it was fed.
  const HttpClient::Sink* sink = nullptr;
  bool sink_refused = false;
  std::uint64_t streamed = 0;
};

size_t on_data(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body) {
    if (t->body->size() + size > t->limit) {
      t->too_large = true;
      return 0;
    }
    t->body->append(data, size);
    return size;
  }
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return size;  // an error page: dropped, the status tells
  // Counted here too: a body without Content-Length (chunked) is only known as it comes.
  t->streamed += size;
  if (t->streamed > t->limit) {
    t->too_large = true;
    return 0;
  }
  if (!(*t->sink)({reinterpret_cast<const std::uint8_t*>(data), size})) {
    t->sink_refused = true;
    return 0;
  }
  return size;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
  global_init();
  if (options_.extra_ca_pem.empty()) return;
  // A certificate given as a blob replaces curl's bundle file, so the system's bundle goes first.
  std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
  char* system_bundle = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
      system_bundle)
    ca_bundle_ = read_file(system_bundle).value_or("");
  ca_bundle_ += "\n" + options_.extra_ca_pem + "\n";
}

namespace {

Result<long> perform(const std::string& url, std::string_view accept, const HttpOptions& options,
                     const std::string& ca_bundle, Transfer& t) {
  const bool streamed = t.sink != nullptr;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Result<long>::fail("the HTTP library could not start");
  t.curl = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + std::string(accept)).c_str()));
  char error[CURL_ERROR_SIZE] = "";

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  if (streamed) {
    // A download is kept as sent, so the signature is checked over the very bytes it signed.
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Refused as soon as the headers announce more than the limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
  } else {
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // any encoding curl can undo
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (!ca_bundle.empty()) {
    curl_blob blob{const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }

  const CURLcode code = curl_easy_perform(c);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    if (!streamed) return Result<long>::fail(std::string(update_error::kTooLarge));
    return Result<long>::fail(std::string(update_error::kDownloadTooLarge) +
                              std::to_string(t.limit >> 20) + " MiB");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return Result<long>::fail(std::string(update_error::kCancelled));
  if (code != CURLE_OK && !t.sink_refused)
    return Result<long>::fail(error[0] ? error : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (t.sink_refused) return Result<long>::fail("the download could not be stored");
  return Result<long>::ok(status);
}

}  // namespace

Result<HttpResponse> HttpClient::get(const std::string& url, std::string_view accept,
                                     size_t limit) const {
  HttpResponse response;
  Transfer t{nullptr, options_.cancel};
  t.body = &response.body;
  t.limit = limit;
  auto status = perform(url, accept, options_, ca_bundle_, t);
  if (!status) return Result<HttpResponse>::fail(status.error());
  response.status = status.value();
  return Result<HttpResponse>::ok(std::move(response));
}

Result<long> HttpClient::stream(const std::string& url, std::string_view accept,
                                std::uint64_t limit, const Sink& sink) const {
  Transfer t{nullptr, options_.cancel};
  t.sink = &sink;
  t.limit = limit;
  return perform(url, accept, options_, ca_bundle_, t);
}

}  // namespace amb
