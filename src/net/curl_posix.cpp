/*
 * Performs one HTTP request through a libcurl opened at run time. Do checks the headers, takes the
 * function table from loadCurl, which fills it once per process, and sets up a fresh handle. While
 * easy_perform blocks, libcurl calls back into onHeader, onBody and onProgress, which reach the
 * response and the Activity clock through the pointers given at setup. Those objects live on Do's
 * stack and must outlast the transfer. Afterwards failureText words an error and finishTransfer
 * gives the result.
 */
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/strings.h"
#include "net/curl_loader.h"
#include "net/http.h"
#include "net/transfer.h"

namespace velk::net {
namespace {

#ifdef __APPLE__
constexpr std::array<const char*, 1> kLibraryNames = {"libcurl.4.dylib"};
constexpr const char* kNotInstalled =
    "libcurl could not be loaded: it ships with macOS, check /usr/lib/libcurl.4.dylib";
#else
constexpr std::array<const char*, 2> kLibraryNames = {"libcurl.so.4", "libcurl-gnutls.so.4"};
constexpr const char* kNotInstalled =
    "libcurl is not installed: install the libcurl4 package (apt-get install libcurl4)";
#endif

template <typename Fn>
bool resolve(void* lib, const char* symbol, Fn& out) {
  void* p = dlsym(lib, symbol);
  if (p == nullptr) return false;
  out = reinterpret_cast<Fn>(p);
  return true;
}

// The name of the first entry point missing from the library, if any.
std::optional<std::string> resolveAll(void* lib, CurlApi& api) {
  std::pair<const char*, bool> found[] = {
      {"curl_global_init", resolve(lib, "curl_global_init", api.global_init)},
      {"curl_easy_init", resolve(lib, "curl_easy_init", api.easy_init)},
      {"curl_easy_setopt", resolve(lib, "curl_easy_setopt", api.easy_setopt)},
      {"curl_easy_perform", resolve(lib, "curl_easy_perform", api.easy_perform)},
      {"curl_easy_getinfo", resolve(lib, "curl_easy_getinfo", api.easy_getinfo)},
      {"curl_easy_cleanup", resolve(lib, "curl_easy_cleanup", api.easy_cleanup)},
      {"curl_easy_strerror", resolve(lib, "curl_easy_strerror", api.easy_strerror)},
      {"curl_slist_append", resolve(lib, "curl_slist_append", api.slist_append)},
      {"curl_slist_free_all", resolve(lib, "curl_slist_free_all", api.slist_free_all)},
  };
  for (const auto& [symbol, ok] : found) {
    if (!ok) return symbol;
  }
  return std::nullopt;
}

// One handle and its header list, released on every path.
struct Easy {
  const CurlApi& api;
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;

  Easy(const CurlApi& a, CURL* h) : api(a), handle(h) {}
  // The handle goes first because libcurl keeps a pointer to the header list, not a copy.
  ~Easy() {
    if (handle != nullptr) api.easy_cleanup(handle);
    if (headers != nullptr) api.slist_free_all(headers);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  // The value travels through C varargs, where nothing converts it to the option's type: callers
  // must pass exactly the long, curl_off_t or pointer expected, hence 1L and not 1.
  template <typename T>
  CURLcode set(CURLoption option, T value) {
    return api.easy_setopt(handle, option, value);
  }
};

// Collects the first failing option, so that setup reads as a list.
struct Options {
  Easy& easy;
  CURLcode first = CURLE_OK;

  template <typename T>
  void set(CURLoption option, T value) {
    CURLcode rc = easy.set(option, value);
    if (first == CURLE_OK) first = rc;
  }
};

// When the transfer last moved a byte either way. libcurl calls the progress
// function about once a second even while nothing arrives, which is what
// lets a silent server be noticed at all.
struct Activity {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds idleLimit;
  // Starts at construction, so time spent resolving and connecting counts as idle too.
  Clock::time_point last = Clock::now();
  curl_off_t down = 0;
  curl_off_t up = 0;
  bool idleExpired = false;

  void touch() { last = Clock::now(); }
};

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK; idleExpired
// then tells failureText why. With a limit of 30 s and the last movement seen at 12 s, the first
// call from 42 s on stops it. Totals are compared for difference, not growth, so a counter that
// starts again lower also counts as movement.
int onProgress(void* userdata, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  auto* a = static_cast<Activity*>(userdata);
  if (downNow != a->down || upNow != a->up) {
    a->down = downNow;
    a->up = upNow;
    a->touch();
    return 0;
  }
  if (Activity::Clock::now() - a->last < a->idleLimit) return 0;
  a->idleExpired = true;
  return 1;
}

// The header callback's view: where headers go, and the clock they reset.
struct HeaderTarget {
  std::map<std::string, std::string>& headers;
  Activity& activity;
};

// A return other than n makes libcurl fail the transfer with a write error, so 0 is how a refused
// chunk stops it. The text of a caught exception is kept in body.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* body = static_cast<BodyReceiver*>(userdata);
  std::size_t n = size * count;
  try {
    return body->accept(std::string_view(data, n)) ? n : 0;
  } catch (const std::exception& e) {
    // Nothing may unwind through libcurl's frames.
    body->stop = BodyReceiver::Stop::sink_failed;
    body->sinkError = base::Error{fmt::format("store response body: {}", e.what())};
    return 0;
  }
}

// Header lines reset the idle clock here, so a server still sending headers is not taken for
// silent. Failing to store one returns 0, which stops the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* target = static_cast<HeaderTarget*>(userdata);
  std::size_t n = size * count;
  target->activity.touch();
  try {
    addHeaderLine(target->headers, std::string_view(data, n));
    return n;
  } catch (const std::exception&) {
    return 0;
  }
}

bool hasHeader(const Request& req, std::string_view name) {
  for (const auto& [key, value] : req.headers) {
    if (base::equalFold(key, name)) return true;
  }
  return false;
}

// Only http and https, for the first URL and for every redirect: a URL from
// a server's answer must not reach local files or other protocols.
void restrictProtocols(Options& o) {
  // Set through easy and not through o, so that an older libcurl's CURLE_UNKNOWN_OPTION is not
  // recorded as a setup failure and the bitmask options can take over.
  if (o.easy.set(CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_UNKNOWN_OPTION) {
    o.set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    o.set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    return;
  }
  o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void setMethodAndBody(Options& o, const Request& req) {
  if (req.method == "HEAD") {
    // Without NOBODY libcurl would wait for a body that a HEAD answer does not carry. A body in
    // the request is ignored.
    o.set(CURLOPT_NOBODY, 1L);
    return;
  }
  if (req.method == "POST" || !req.body.empty()) {
    // POSTFIELDS rather than a custom method, so that a 301, 302 or 303
    // turns the request into a GET the way browsers do.
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // libcurl reads the body in place, so req must stay alive until the transfer ends. The size
    // set beforehand lets the body contain zero bytes.
    o.set(CURLOPT_POSTFIELDS, req.body.c_str());
  }
  // A PUT with a body goes out as POSTFIELDS with only the method word replaced.
  if (req.method != "GET" && req.method != "POST") o.set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // POSTFIELDS alone would turn this request into a POST.
  if (req.method == "GET" && !req.body.empty()) o.set(CURLOPT_CUSTOMREQUEST, "GET");
}

void appendHeader(Options& o, const std::string& line) {
  // A failed append returns null and leaves the old list intact, so easy.headers keeps it for the
  // destructor to free.
  curl_slist* list = o.easy.api.slist_append(o.easy.headers, line.c_str());
  if (list == nullptr && o.first == CURLE_OK) o.first = CURLE_OUT_OF_MEMORY;
  if (list != nullptr) o.easy.headers = list;
}

void setHeaders(Options& o, const Request& req) {
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's spelling of a header sent with an empty value.
    appendHeader(o, value.empty() ? name + ";" : name + ": " + value);
  }
  // Without this libcurl waits for a "100 Continue" before larger bodies.
  if (!hasHeader(req, "Expect")) appendHeader(o, "Expect:");
  // libcurl would label every body as a form; the caller names its type.
  if (!hasHeader(req, "Content-Type")) appendHeader(o, "Content-Type:");
  // Set after the last append, because the first one gives the list its head.
  o.set(CURLOPT_HTTPHEADER, o.easy.headers);
}

bool connected(const Easy& easy) {
  double seconds = 0;
  easy.api.easy_getinfo(easy.handle, CURLINFO_CONNECT_TIME, &seconds);
  return seconds > 0;
}

std::string failureText(const Easy& easy, CURLcode rc, const char* errbuf, const Request& req,
                        const Activity& activity) {
  if (rc == CURLE_ABORTED_BY_CALLBACK && activity.idleExpired) return idleTimeoutText(req);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Both limits end in the same libcurl code, so the shorter one is blamed while unconnected.
    // With a connect limit of 10 s, a total of 30 s gives the connect text, but a total of 5 s
    // gives "timed out after 5000 ms".
    bool connectLimitFirst = !req.timeout || req.connectTimeout <= *req.timeout;
    if (!connected(easy) && connectLimitFirst) return connectTimeoutText(req);
    if (req.timeout) return fmt::format("timed out after {} ms", req.timeout->count());
  }
  return errbuf[0] != '\0' ? std::string(errbuf) : std::string(easy.api.easy_strerror(rc));
}

// libcurl reads 0 as no limit or as its own default, so a zero or negative duration becomes 1 ms.
long positiveMillis(std::chrono::milliseconds d) { return static_cast<long>(std::max<long long>(1, d.count())); }

}  // namespace

std::span<const char* const> curlLibraryNames() { return kLibraryNames; }

base::Result<CurlApi> openCurl(std::span<const char* const> names) {
  // Remembers a library that loaded but lacks a symbol, since that error says more than
  // kNotInstalled.
  std::optional<base::Error> incomplete;
  for (const char* name : names) {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a request; RTLD_LOCAL
    // keeps the library's symbols out of the global lookup.
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    CurlApi api;
    if (auto missing = resolveAll(lib, api)) {
      incomplete = base::Error{fmt::format("{} has no {}: install the libcurl4 package", name, *missing)};
      dlclose(lib);
      continue;
    }
    return api;
  }
  if (incomplete) return base::fail(*incomplete);
  return base::fail("{}", kNotInstalled);
}

base::Result<const CurlApi*> loadCurl() {
  static std::once_flag once;
  static base::Result<CurlApi> loaded = base::fail("libcurl was not loaded");
  std::call_once(once, [] {
    loaded = openCurl(kLibraryNames);
    if (!loaded) return;
    CURLcode rc = loaded->global_init(CURL_GLOBAL_DEFAULT);
    // The message is formatted through the table before the assignment replaces that table with
    // the error.
    if (rc != CURLE_OK) loaded = base::fail("initialise libcurl: {}", loaded->easy_strerror(rc));
  });
  if (!loaded) return base::fail(loaded.error());
  return &*loaded;
}

base::Result<Response> Do(const Request& req) {
  if (auto checked = checkHeaders(req); !checked) return base::fail(checked.error());
  auto api = loadCurl();
  if (!api) return base::fail(api.error());

  Easy easy{**api, (*api)->easy_init()};
  if (easy.handle == nullptr) return base::fail(transferError(req, "cannot create a libcurl handle"));

  Response resp;
  BodyReceiver body(req, resp);
  Activity activity{req.idleTimeout};
  HeaderTarget headerTarget{resp.headers, activity};
  // Zeroed so that an empty first byte means libcurl wrote no text, which sends failureText to
  // easy_strerror.
  char errbuf[CURL_ERROR_SIZE] = {};
  Options o{easy};
  o.set(CURLOPT_URL, req.url.c_str());
  o.set(CURLOPT_ERRORBUFFER, errbuf);
  // No signals: the request may run on a thread beside the main one.
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_FOLLOWLOCATION, 1L);
  o.set(CURLOPT_MAXREDIRS, 10L);
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_USERAGENT, "velk");
  restrictProtocols(o);
  if (req.timeout) o.set(CURLOPT_TIMEOUT_MS, positiveMillis(*req.timeout));
  o.set(CURLOPT_CONNECTTIMEOUT_MS, positiveMillis(req.connectTimeout));
  // Progress calls are off by default; without this the idle limit would never fire.
  o.set(CURLOPT_NOPROGRESS, 0L);
  o.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  o.set(CURLOPT_XFERINFODATA, static_cast<void*>(&activity));
  setMethodAndBody(o, req);
  setHeaders(o, req);
  o.set(CURLOPT_WRITEFUNCTION, &onBody);
  o.set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
  o.set(CURLOPT_HEADERFUNCTION, &onHeader);
  o.set(CURLOPT_HEADERDATA, static_cast<void*>(&headerTarget));
  // One check covers the recorded options and the appended headers before anything is sent.
  if (o.first != CURLE_OK) {
    return base::fail(transferError(req, fmt::format("set up libcurl: {}", easy.api.easy_strerror(o.first))));
  }

  CURLcode rc = easy.api.easy_perform(easy.handle);
  long status = 0;
  easy.api.easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  std::optional<std::string> failure;
  if (rc != CURLE_OK) failure = failureText(easy, rc, errbuf, req, activity);
  return finishTransfer(req, body, std::move(resp), std::move(failure));
}

}  // namespace velk::net
