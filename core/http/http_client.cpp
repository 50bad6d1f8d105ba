/*
 * Sends one HTTP request per call through a libcurl easy handle and turns the outcome into a
 * complete HTTPResponse or an HTTPTransportError. An error status such as 404 is an answer, not an
 * exception. The handle, header list, response and error buffer are locals of send, and curl calls
 * the two collectors on the same thread while curl_easy_perform runs. Calls therefore share only
 * the user agent and the limits, which they read. The constructor must set libcurl up before the
 * first handle is made.
 */
#include "core/http/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Clients may be constructed on several threads at once: call_once runs the global set-up a single
// time, and later callers wait until it has finished.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What curl hands back to collectResponse as its context. The body belongs to the response in send
// and must outlive the transfer; tooLong tells a break-off for length from a real connection
// failure.
struct ResponseSink {
  Bytes* body;
  std::uint64_t limit;
  bool tooLong = false;
};

std::size_t collectResponse(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<ResponseSink*>(context);
  const std::size_t length = size * count;
  // Checked before the append, so the body never grows past the limit. With a limit of 10 and 8
  // bytes held, a piece of 2 is taken and a piece of 3 ends the transfer.
  if (sink->body->size() + length > sink->limit) {
    sink->tooLong = true;
    return 0;  // breaks the transfer off
  }
  sink->body->insert(sink->body->end(), data, data + length);
  return length;
}

// Keeps the header lines of the last answer: a new status line (after an
// interim "100 Continue") starts the list again.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return length;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers lands here. It is skipped but still reported as consumed,
  // because a count other than the length makes curl abort.
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // The views point into curl's buffer, which is valid only during this call, hence the copies.
  // Repeated names stay separate entries.
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return length;
}

// curl's text without the time the attempt took ("… after 3 ms: …"), so
// that one failure gives one text however long it took to fail.
std::string withoutElapsedTime(std::string text) {
  // For "closed after 3 ms: refused" the match is at 6, the digits end at 14 and 11 characters go,
  // leaving "closed: refused". Text without digits and " ms" right after the first " after " is
  // returned unchanged.
  const std::size_t after = text.find(" after ");
  if (after == std::string::npos) return text;
  std::size_t end = after + 7;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == after + 7 || text.compare(end, 3, " ms") != 0) return text;
  text.erase(after, end + 3 - after);
  return text;
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the comparison does not depend on the process locale.
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (sameHeaderName(key, name)) return value;
  return std::nullopt;
}

CurlHTTPClient::CurlHTTPClient(std::string userAgent) : CurlHTTPClient(std::move(userAgent), {}) {}

CurlHTTPClient::CurlHTTPClient(std::string userAgent, Limits limits)
    : userAgent_(std::move(userAgent)), limits_(limits) {
  initialiseCurlOnce();
}

HTTPResponse CurlHTTPClient::send(const HTTPRequest& request) {
  std::unique_ptr<CURL, CurlEasyFree> handle(curl_easy_init());
  if (!handle) throw HTTPTransportError(tr("не удалось подготовить запрос к сайту"));
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, CurlListFree> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // curl copies the line and returns the head of the list. On failure it returns null and leaves
    // the old list to the unique_ptr, which frees it during the throw.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) throw HTTPTransportError(tr("не удалось подготовить запрос к сайту"));
    (void)headers.release();
    // For a non-empty list the new head is the old pointer, so ownership is released first; a
    // plain reset would free the list it is about to hold.
    headers.reset(appended);
  }
  // curl adds "Expect: 100-continue" to larger bodies; the site answers at once.
  curl_slist* appended = curl_slist_append(headers.get(), "Expect:");
  // A header name with nothing after the colon tells curl to leave that header out. If the append
  // fails, the request still goes out without this setting.
  if (appended) {
    (void)headers.release();
    headers.reset(appended);
  }

  HTTPResponse response;
  ResponseSink sink{&response.body, limits_.maxResponseBytes};
  // Starts zeroed, so an empty first character later means that curl wrote no detail.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Replaces only the method word. The body options below still decide what is sent, so a POST
  // with an empty body goes out without one.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) {
    // curl keeps this pointer without copying; the request outlives the blocking transfer. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.withoutData.count()));
  // Together with the next option: less than 1 byte per second for withoutData seconds ends the
  // transfer. By default a stall ends after 20 seconds, and a slow but steady answer after 60.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.withoutData.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits_.wholeRequest.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode code = curl_easy_perform(curl);
  // Tested before the curl code, since curl reports this break-off as a write error, which would
  // otherwise be shown as a lost connection.
  if (sink.tooLong) throw HTTPTransportError(tr("ответ сайта слишком длинный"));
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT) throw HTTPTransportError(tr("сайт не ответил вовремя"));
    const std::string detail =
        errorText[0] ? withoutElapsedTime(errorText) : curl_easy_strerror(code);
    throw HTTPTransportError(tr("нет связи с сайтом: %@", detail));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace pelorin
