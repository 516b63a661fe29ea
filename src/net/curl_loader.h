#pragma once

// libcurl is opened at the first request, never at start-up: linked normally,
// its library stack would cost every run of the program, completions and git
// hooks included. Only its header's types and numbers are used at build time.

#include <span>

#define CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "base/error.h"

namespace velk::net {

// The libcurl entry points the client uses.
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

// The library names tried, in order.
std::span<const char* const> curlLibraryNames();

// Opens the first library of the list that loads and has every entry point.
// Nothing is initialised and the library stays loaded.
base::Result<CurlApi> openCurl(std::span<const char* const> names);

// The process's libcurl, opened and initialised by the first call; every later
// call, from any thread, returns the same table or the same error.
base::Result<const CurlApi*> loadCurl();

}  // namespace velk::net
