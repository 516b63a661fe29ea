/*
 * Carries out a request with synchronous WinHTTP calls. Do checks the headers and the URL, opens
 * session, connection and request in that order, sends, reads the headers and then passes the body
 * to a BodyReceiver. A Watchdog thread shares the request handle with Do and closes it if the
 * overall limit runs out, so finish has to tell Do who closes it. A failure travels as a Windows
 * error code, 0 meaning none, until Do turns it into text and finishTransfer picks the result.
 */
#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf16.h"
#include "net/http.h"
#include "net/transfer.h"

namespace velk::net {
namespace {

// WinHTTP's own text for its error codes lives in winhttp.dll.
std::string winhttpReason(DWORD code) {
  wchar_t* buf = nullptr;
  // No insert arguments are passed, so inserts in the message must be left unexpanded. With a
  // module handle given as well, its message table is searched before the system's.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = ::GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of its own buffer in buf,
  // hence the cast, and LocalFree has to release it.
  DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? base::narrow(std::wstring_view(buf, n)) : "";
  if (buf != nullptr) ::LocalFree(buf);
  text = std::string(base::trimSpace(text));
  if (text.empty()) text = fmt::format("WinHTTP error {}", code);
  return text;
}

struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET v = nullptr) : h(v) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

// The automatic proxy setting follows the system's configuration, proxy
// scripts included; systems before Windows 8.1 only know the default one.
HINTERNET openSession() {
  HINTERNET s =
      ::WinHttpOpen(L"velk", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (s == nullptr) {
    s = ::WinHttpOpen(L"velk", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return s;
}

// An overall time limit: WinHTTP's own limits apply per step, so a watchdog
// closes the request handle when the whole transfer takes too long, which
// makes the pending call fail at once.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::optional<std::chrono::milliseconds> limit) : request_(request) {
    if (!limit) return;
    // The deadline is computed before the thread starts, so a slow start doesn't extend the limit.
    thread_ = std::thread([this, deadline = std::chrono::steady_clock::now() + *limit] {
      std::unique_lock lock(mu_);
      // wait_until returns done_, so this goes on only if the time ran out with done_ still false.
      // The lock stays held through the close, so finish either sets done_ first or waits until
      // the handle is closed.
      if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
      expired_ = true;
      ::WinHttpCloseHandle(request_);
    });
  }
  // True when the watchdog closed the handle; the caller must not close it.
  bool finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // After the join no other thread touches expired_, so it is read without the lock. A second
    // call, such as the destructor's, finds nothing to join and gives the same answer.
    return expired_;
  }
  ~Watchdog() { finish(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  HINTERNET request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;
};

std::wstring headerBlock(const Request& req) {
  std::string block;
  for (const auto& [name, value] : req.headers) block += name + ": " + value + "\r\n";
  return base::widen(block);
}

std::wstring rawHeaders(HINTERNET request) {
  // The first query has no buffer and only reports the size needed, in bytes rather than
  // characters.
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // On success size no longer counts the terminating null, so 40 bytes give 20 characters.
  buf.resize(size / sizeof(wchar_t));
  return buf;
}

void readHeaders(HINTERNET request, Response& resp) {
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
  resp.status = static_cast<int>(status);
  for (const auto& line : base::splitLines(base::narrow(rawHeaders(request)))) addHeaderLine(resp.headers, line);
}

// Reads the body until its end, a transport failure (returned as the error
// code) or the receiver asking to stop (0).
DWORD readBody(HINTERNET request, BodyReceiver& body) {
  std::string buf;
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available)) return ::GetLastError();
    if (available == 0) return 0;
    buf.resize(std::max<DWORD>(available, 8192));
    DWORD n = 0;
    if (!::WinHttpReadData(request, buf.data(), static_cast<DWORD>(buf.size()), &n)) return ::GetLastError();
    if (n == 0) return 0;
    // A stop is not a transport failure: the reason stays in body.stop for finishTransfer.
    if (!body.accept(std::string_view(buf.data(), n))) return 0;
  }
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

// Only http and https reach WinHTTP at all; it follows redirects within them.
base::Result<void> checkScheme(const Request& req) {
  auto colon = req.url.find("://");
  // A URL without "://" yields an empty scheme and is refused below.
  std::string scheme = base::toLower(req.url.substr(0, colon == std::string::npos ? 0 : colon));
  if (scheme == "http" || scheme == "https") return base::ok();
  return base::fail(transferError(req, fmt::format("unsupported protocol scheme {}", base::quote(scheme))));
}

base::Result<Target> crack(const Request& req) {
  if (auto ok = checkScheme(req); !ok) return std::unexpected(ok.error());
  std::wstring url = base::widen(req.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into url instead of a copy. The parts
  // are not null-terminated, so each is copied below by its length while url is alive.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return base::fail(transferError(req, fmt::format("invalid URL: {}", winhttpReason(::GetLastError()))));
  }
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  return t;
}

int timeoutMillis(std::chrono::milliseconds stage, std::optional<std::chrono::milliseconds> overall) {
  long long ms = overall ? std::min(stage.count(), overall->count()) : stage.count();
  // At least 1, because WinHTTP takes 0 as no limit. A stage of 30000 with an overall limit of
  // 5000 gives 5000.
  return static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

// WinHTTP's send and receive limits apply to each wait for the network,
// which is what the idle limit means; the overall one is the watchdog's.
void setLimits(HINTERNET request, const Request& req) {
  int connect = timeoutMillis(req.connectTimeout, req.timeout);
  int idle = timeoutMillis(req.idleTimeout, req.timeout);
  ::WinHttpSetTimeouts(request, connect, connect, idle, idle);
}

void requireModernTls(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // An unknown protocol flag makes the whole call fail, so TLS 1.2 is then set by itself.
  if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3
    ::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
}

}  // namespace

base::Result<Response> Do(const Request& req) {
  if (auto checked = checkHeaders(req); !checked) return base::fail(checked.error());
  auto target = crack(req);
  if (!target) return base::fail(target.error());

  // Declared before connection, so that it is closed after it.
  Internet session(openSession());
  if (session.h == nullptr) return base::fail(transferError(req, winhttpReason(::GetLastError())));
  requireModernTls(session.h);
  Internet connection(::WinHttpConnect(session.h, target->host.c_str(), target->port, 0));
  if (connection.h == nullptr) return base::fail(transferError(req, winhttpReason(::GetLastError())));

  std::wstring method = base::widen(req.method);
  // Certificate checks stay on: no SECURITY_FLAG_IGNORE_* is ever set.
  HINTERNET request =
      ::WinHttpOpenRequest(connection.h, method.c_str(), target->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) return base::fail(transferError(req, winhttpReason(::GetLastError())));
  setLimits(request, req);

  Response resp;
  BodyReceiver body(req, resp);
  DWORD failure = 0;
  bool sent = false;
  bool expired = false;
  {
    // request is a bare handle and not an Internet because the watchdog may be the one to close
    // it.
    Watchdog watchdog(request, req.timeout);
    std::wstring headers = headerBlock(req);
    auto* data = req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
    auto length = static_cast<DWORD>(req.body.size());
    // The header length of -1 lets WinHTTP measure the null-terminated string. The body goes out
    // with this call, so its length is passed both as the data's and as the total.
    sent = ::WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                headers.empty() ? 0 : static_cast<DWORD>(-1L), data, length, length, 0);
    if (!sent || !::WinHttpReceiveResponse(request, nullptr)) {
      failure = ::GetLastError();
    } else {
      readHeaders(request, resp);
      if (req.method != "HEAD") failure = readBody(request, body);
    }
    // Once the thread is joined, exactly one side closes the handle. If the limit expired but
    // failure is 0, the transfer had already ended and its result stands.
    expired = watchdog.finish();
    if (!expired) {
      ::WinHttpCloseHandle(request);
    } else if (failure != 0) {
      failure = ERROR_WINHTTP_TIMEOUT;  // the closed handle is why the call failed
    }
  }

  std::optional<std::string> transportFailure;
  // A stage limit cut down to the overall one is the overall limit at work.
  std::chrono::milliseconds stage = sent ? req.idleTimeout : req.connectTimeout;
  // With an overall limit of 5 s and an idle limit of 30 s, setLimits cut WinHTTP's own limit to 5
  // s, which can fire before the watchdog; the message must still name the overall limit.
  bool overallFirst = expired || (req.timeout && *req.timeout <= stage);
  if (failure == ERROR_WINHTTP_TIMEOUT && overallFirst) {
    // timeout is set here: without it the watchdog never starts and the other half of the test is
    // false.
    transportFailure = fmt::format("timed out after {} ms", req.timeout->count());
  } else if (failure == ERROR_WINHTTP_TIMEOUT) {
    transportFailure = sent ? idleTimeoutText(req) : connectTimeoutText(req);
  } else if (failure != 0) {
    transportFailure = winhttpReason(failure);
  }
  return finishTransfer(req, body, std::move(resp), std::move(transportFailure));
}

}  // namespace velk::net
