/*
 * Holds the parts of a request that don't depend on the platform's HTTP library: header checks,
 * header parsing, the body limit and the wording of errors. A Do calls checkHeaders before
 * connecting, feeds lines to addHeaderLine and pieces to BodyReceiver::accept, and ends with
 * finishTransfer. The receiver's stop field links the last two: accept records why it ended the
 * transfer, and finishTransfer turns that into a result.
 */
#include "net/http.h"

#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "net/transfer.h"

namespace velk::net {
namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// A capitalised word ("Failed"), not a name ("OpenSSL") or an acronym ("SSL").
bool isCapitalised(std::string_view word) {
  if (word.size() < 2 || !isUpper(word[0])) return false;
  for (char c : word.substr(1)) {
    if (!isLower(c)) return false;
  }
  return true;
}

// Library messages read "Failed to connect ... ." and errors here read
// "failed to connect ...".
std::string asErrorText(std::string_view s) {
  s = base::trimSpace(s);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::string out(s);
  // The first word ends at a space or colon: "Failed to connect." becomes "failed to connect",
  // while "SSL error" keeps its capitals.
  std::string_view first = std::string_view(out).substr(0, out.find_first_of(" :"));
  return isCapitalised(first) ? base::lowerFirst(std::move(out)) : out;
}

base::Result<void> deliver(BodyReceiver& r, std::string_view chunk) {
  if (r.req.sink) return r.req.sink(chunk);
  r.resp.body.append(chunk);
  return base::ok();
}

}  // namespace

std::size_t bodyLimit(const Request& req) {
  if (req.maxBody != 0) return req.maxBody;
  return req.sink ? 0 : kMaxMemoryBody;
}

// Returns false to end the transfer. With a limit of 10 and 8 bytes received, a piece of 5 is
// refused whole under OverLimit::fail, while truncate delivers 2 bytes and then stops. received
// never passes a non-zero limit, so limit - received can't wrap.
bool BodyReceiver::accept(std::string_view chunk) {
  std::size_t limit = bodyLimit(req);
  bool overLimit = limit != 0 && chunk.size() > limit - received;
  if (overLimit) {
    if (req.overLimit == OverLimit::fail) {
      stop = Stop::over_limit;
      return false;
    }
    chunk = chunk.substr(0, limit - received);
  }
  if (auto r = deliver(*this, chunk); !r) {
    stop = Stop::sink_failed;
    sinkError = r.error();
    return false;
  }
  received += chunk.size();
  if (overLimit) {
    stop = Stop::truncated;
    return false;
  }
  return true;
}

void addHeaderLine(std::map<std::string, std::string>& headers, std::string_view line) {
  line = base::trimLineEnds(line);
  // A status line starts a new response, for instance after a redirect, so the headers of the one
  // before are dropped.
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  std::string name = base::toLower(base::trimSpace(line.substr(0, colon)));
  std::string_view value = base::trimSpace(line.substr(colon + 1));
  auto [it, inserted] = headers.try_emplace(std::move(name), value);
  if (!inserted) {
    it->second += ", ";
    it->second += value;
  }
}

base::Result<void> checkHeaders(const Request& req) {
  for (const auto& [name, value] : req.headers) {
    // A line break in a name or value would end the header early and begin another one, and a
    // colon would move the end of the name.
    bool badName = name.empty() || name.find_first_of(":\r\n") != std::string::npos;
    if (badName || value.find_first_of("\r\n") != std::string::npos) {
      return base::fail(transferError(req, fmt::format("invalid header {}", base::quote(name))));
    }
  }
  return base::ok();
}

std::string connectTimeoutText(const Request& req) {
  return fmt::format("could not connect within {}",
                     base::durationText(req.connectTimeout, base::DurationStyle::spaced));
}

std::string idleTimeoutText(const Request& req) {
  return fmt::format("no data received for {}", base::durationText(req.idleTimeout, base::DurationStyle::spaced));
}

base::Error transferError(const Request& req, std::string_view cause) {
  return base::Error{fmt::format("{} {}: {}", req.method, base::quote(req.url), asErrorText(cause))};
}

base::Result<Response> finishTransfer(const Request& req, const BodyReceiver& body, Response resp,
                                      std::optional<std::string> transportFailure) {
  // The receiver's reason outranks transportFailure, and a truncated body counts as success.
  switch (body.stop) {
    case BodyReceiver::Stop::truncated: return resp;
    case BodyReceiver::Stop::over_limit:
      return base::fail(transferError(req, fmt::format("response body exceeds the limit of {} bytes", bodyLimit(req))));
    case BodyReceiver::Stop::sink_failed: return base::fail(body.sinkError);
    case BodyReceiver::Stop::none: break;
  }
  if (transportFailure) return base::fail(transferError(req, *transportFailure));
  return resp;
}

base::Result<Response> Get(const std::string& url, std::optional<std::chrono::milliseconds> timeout,
                           std::size_t maxBody) {
  Request req;
  req.url = url;
  req.timeout = timeout;
  req.maxBody = maxBody;
  return Do(req);
}

}  // namespace velk::net
