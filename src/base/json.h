#pragma once

// Decoding of JSON documents into plain records. Every file and answer the
// program reads relies on the same rules:
//   - keys a record does not name are ignored;
//   - a missing key, or null, leaves the field as it was (empty); null resets
//     an optional block and a list;
//   - a key matches its field exactly, or else ignoring letter case (the first
//     field so matched wins); the last key in the document for a field wins;
//   - a value of the wrong JSON type, or a number that does not fit an integer
//     field, fails the whole decode: "json: cannot unmarshal string into field
//     ports.web of type int".
//
// A record's reader names its fields on an ObjectReader:
//
//   auto cfg = json::decode<Ports>(text, [](json::ObjectReader& r, Ports& p) {
//     r.field("web", p.Web);
//     r.optionalObject("mobile", p.Mobile, readMobile);
//   });

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velk::base::json {

struct Value;
struct DecodeState;

class ObjectReader;
using ObjectFn = std::function<void(ObjectReader&)>;

// Collects the fields of one JSON object; the decoder then walks the object's
// keys in document order and hands each value to its field. Only the decoder
// creates readers, and they live for one decode.
class ObjectReader {
 public:
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  void field(std::string_view key, std::string& out);
  void field(std::string_view key, bool& out);
  void field(std::string_view key, double& out);
  void field(std::string_view key, std::vector<std::string>& out);
  // An object of strings, its entries added to out (a null entry reads as "").
  void field(std::string_view key, std::map<std::string, std::string>& out);
  // The same for a block the document may get wrong without spoiling the
  // rest: a value that is not an object of strings empties out and sets
  // wrongType instead of failing the decode.
  void tolerantField(std::string_view key, std::map<std::string, std::string>& out, bool& wrongType);

  template <std::integral I>
  requires(!std::same_as<I, bool>) void field(std::string_view key, I& out) {
    static_assert(sizeof(I) <= sizeof(std::int64_t) && (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t)),
                  "integer fields are read as 64-bit signed values");
    bindInteger(key, intTypeName<I>(), std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                [&out](std::int64_t v) { out = static_cast<I>(v); });
  }

  // A nested record that is always there (null leaves it as it is).
  void object(std::string_view key, ObjectFn read);

  // A block that exists only when the document has an object for it; null
  // removes it.
  template <typename T, typename Fn>
  void optionalObject(std::string_view key, std::optional<T>& out, Fn read) {
    bindOptional(
        key, [&out] { out.reset(); },
        [&out, read](ObjectReader& r) {
          if (!out) out.emplace();
          read(r, *out);
        });
  }

  // A list of records; the document's array replaces the list, a null item
  // becomes an empty record and null clears the list.
  template <typename T, typename Fn>
  void objectList(std::string_view key, std::vector<T>& out, Fn read) {
    bindList(
        key, [&out] { out.clear(); },
        [&out, read](ObjectReader* r) {
          T& item = out.emplace_back();
          if (r) read(*r, item);
        });
  }

  // An object of lists of records, its entries in document order; a key
  // named twice keeps its first place and takes its last list. Entries are
  // added to out (null leaves it as it is), a null list is an empty one and a
  // null item an empty record. An error inside names the map's field and the
  // record's ("devices.isAvailable"), not the entry's key or the item's place,
  // as the messages about simctl's listing always have.
  template <typename T, typename Fn>
  void objectListMap(std::string_view key, std::vector<std::pair<std::string, std::vector<T>>>& out, Fn read) {
    bindListMap(key, [&out, read](const std::string& entry) -> std::function<void(ObjectReader*)> {
      size_t at = 0;
      while (at < out.size() && out[at].first != entry) ++at;
      if (at == out.size()) out.emplace_back(entry, std::vector<T>{});
      out[at].second.clear();
      return [&out, at, read](ObjectReader* r) {
        T& item = out[at].second.emplace_back();
        if (r) read(*r, item);
      };
    });
  }

 private:
  struct Binding {
    std::string key;
    std::string folded;
    std::function<void(const Value&, const std::string& path)> apply;
  };

  ObjectReader(DecodeState* state, std::string path);

  template <typename I>
  static constexpr const char* intTypeName() {
    constexpr int bits = static_cast<int>(sizeof(I)) * 8;
    if constexpr (std::is_signed_v<I>) return bits == 8 ? "int8" : bits == 16 ? "int16" : bits == 32 ? "int" : "int64";
    return bits == 8 ? "uint8" : bits == 16 ? "uint16" : "uint";
  }

  void bind(std::string_view key, std::function<void(const Value&, const std::string& path)> apply);
  static bool readStringMap(DecodeState& state, const Value& v, const std::string& path,
                            std::map<std::string, std::string>& out);
  void bindInteger(std::string_view key, const char* type, std::int64_t min, std::int64_t max,
                   std::function<void(std::int64_t)> set);
  void bindOptional(std::string_view key, std::function<void()> reset, ObjectFn read);
  void bindList(std::string_view key, std::function<void()> clear, std::function<void(ObjectReader*)> append);
  // entry(key) starts an entry's list and returns what appends to it.
  void bindListMap(std::string_view key, std::function<std::function<void(ObjectReader*)>(const std::string&)> entry);
  const Binding* match(std::string_view key) const;

  DecodeState* state_;
  std::string path_;
  std::vector<Binding> bindings_;

  friend struct Decoder;
};

// Decodes a document whose top level is an object (or null, which leaves
// everything empty).
Result<void> decodeObject(std::string_view content, const ObjectFn& read);

// Decodes a document whose top level is an array of objects.
Result<void> decodeObjectList(std::string_view content, const std::function<void(ObjectReader*)>& append);

template <typename T, typename Fn>
Result<T> decode(std::string_view content, Fn read) {
  T out{};
  auto done = decodeObject(content, [&](ObjectReader& r) { read(r, out); });
  if (!done) return fail(done.error());
  return out;
}

template <typename T, typename Fn>
Result<std::vector<T>> decodeList(std::string_view content, Fn read) {
  std::vector<T> out;
  auto done = decodeObjectList(content, [&](ObjectReader* r) {
    T& item = out.emplace_back();
    if (r) read(*r, item);
  });
  if (!done) return fail(done.error());
  return out;
}

}  // namespace velk::base::json
