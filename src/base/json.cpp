/*
 * Decodes JSON text into variables that the caller binds to keys. The text is repaired to valid
 * UTF-8 and run through the SAX parser of nlohmann::json, whose events Builder turns into a tree
 * of Value nodes. The caller's function then binds keys on an ObjectReader, and Decoder walks the
 * tree in document order and hands each member to its matching binding. One DecodeState is passed
 * down the walk and keeps the first type error, which ends it. Bindings hold references, so the
 * bound variables must live until decoding returns, and those set before an error keep their new
 * values.
 */
#include "base/json.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/decimal.h"

namespace velk::base::json {

// The parsed document. Numbers keep their text, so an integer field can tell
// 3 from 3.5 and name the value as written.
struct Value {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;               // string content, or the number as written
  std::vector<std::string> keys;  // object keys in document order, parallel to items
  std::vector<Value> items;       // array items or object values

  Value() = default;
  explicit Value(Kind k) : kind(k) {}
  // Declaring the destructor suppresses the implicit moves, so they are asked for here. Copying is
  // thereby ruled out, and a tree has one owner.
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;

  // Flattens before destroying, so a deeply nested document cannot exhaust
  // the stack.
  ~Value() {
    // Leaves and moved-from nodes stop here, which also keeps the nodes destroyed by the loop
    // below from recursing.
    if (items.empty()) return;
    std::vector<Value> pending = std::move(items);
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      for (auto& child : v.items) pending.push_back(std::move(child));
      // The children have moved to pending and only empty shells remain; clearing them lets the
      // destructor of v return at once.
      v.items.clear();
    }
  }
};

struct DecodeState {
  std::optional<Error> error;

  bool failed() const { return error.has_value(); }

  void typeError(std::string_view found, const std::string& path, std::string_view type) {
    // The first error wins; later ones are dropped.
    if (failed()) return;
    if (path.empty()) {
      error = Error{fmt::format("json: cannot unmarshal {} into value of type {}", found, type)};
    } else {
      // A string where the field a.b wants a bool reads "json: cannot unmarshal string into field
      // a.b of type bool".
      error = Error{fmt::format("json: cannot unmarshal {} into field {} of type {}", found, path, type)};
    }
  }

  void typeError(const Value& v, const std::string& path, std::string_view type) { typeError(kindName(v), path, type); }

  static std::string_view kindName(const Value& v) {
    switch (v.kind) {
      case Value::Kind::null: return "null";
      case Value::Kind::boolean: return "bool";
      case Value::Kind::number: return "number";
      case Value::Kind::string: return "string";
      case Value::Kind::array: return "array";
      case Value::Kind::object: return "object";
    }
    return "value";
  }
};

namespace {

using Kind = Value::Kind;
using nlohmann_json = nlohmann::json;

// Counts arrays and objects open at the same time: 10000 are accepted, and opening one more ends
// the parse.
constexpr size_t kMaxDepth = 10000;

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  // Bounds for the second byte, narrowed for some lead bytes. After E0 it starts at A0 and after
  // F0 at 90, since lower values would be overlong forms; after ED it stops at 9F to keep out the
  // surrogates U+D800 to U+DFFF; after F4 it stops at 8F, because Unicode ends at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 3;
  } else if (c == 0xED) {
    n = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    n = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4, hi = 0x8F;
  } else {
    // Covers stray continuation bytes (80 to BF), the overlong leads C0 and C1, and everything
    // from F5 up.
    return 0;
  }
  // The length test comes first, so a sequence cut off at the end of the text is rejected without
  // reading past it.
  if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// Bytes that are not UTF-8 become U+FFFD, one per byte, so a stray byte in a
// display name does not make the whole file unreadable.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a good character after a broken sequence survives: E2 82 41
      // becomes two replacement characters and "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string syntaxError(std::string_view in, size_t offset, std::string_view reason) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < in.size(); ++i) {
    if (in[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("invalid JSON at offset {} (line {}, column {}): {}", offset, line, column, reason);
}

// Builds the document tree from the parser's events.
class Builder : public nlohmann::json_sax<nlohmann_json> {
 public:
  explicit Builder(std::string_view input) : input_(input) {}

  Value root;
  // Set by parse_error and by the depth check in open; parse falls back to a general message when
  // it is empty.
  std::optional<std::string> error;

  // As in the other event handlers, returning false would stop the parser.
  bool null() override { return add(Value(Kind::null)) != nullptr; }

  bool boolean(bool b) override {
    Value v(Kind::boolean);
    v.boolean = b;
    return add(std::move(v)) != nullptr;
  }

  // Integers arrive already converted and are spelled out again. Numbers with a fraction or
  // exponent, and integers beyond 64 bits, arrive as floats with their literal, so 3.0 stays "3.0"
  // and is later refused by an integer field.
  bool number_integer(number_integer_t n) override { return number(std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return number(std::to_string(n)); }
  bool number_float(number_float_t, const string_t& literal) override { return number(literal); }

  bool string(string_t& s) override {
    Value v(Kind::string);
    v.text = std::move(s);
    return add(std::move(v)) != nullptr;
  }

  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Kind::object); }
  bool start_array(std::size_t) override { return open(Kind::array); }

  bool key(string_t& k) override {
    // Held until add stores it with the value that follows. Adding a nested object uses it up at
    // once, so the keys inside may overwrite it.
    key_ = std::move(k);
    return true;
  }

  bool end_object() override {
    open_.pop_back();
    return true;
  }

  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // The parser counts the character it stopped at from 1; past the end
    // means the input ended early.
    if (position > input_.size() || what.find("missing closing quote") != std::string::npos) {
      error = "unexpected end of JSON input";
      return false;
    }
    std::string reason = what;
    if (auto at = what.find("column "); at != std::string::npos && what.find(": ", at) != std::string::npos) {
      reason = what.substr(what.find(": ", at) + 2);
    } else if (auto bracket = what.find("] "); bracket != std::string::npos) {
      reason = what.substr(bracket + 2);
    }
    if (auto dash = reason.find(" - "); reason.starts_with("syntax error while parsing") && dash != std::string::npos)
      reason = reason.substr(dash + 3);
    // The parser's position counts from 1, the offset from 0; a position of 0 stays 0 instead of
    // wrapping round.
    error = syntaxError(input_, position > 0 ? position - 1 : 0, reason);
    return false;
  }

 private:
  bool number(std::string literal) {
    Value v(Kind::number);
    v.text = std::move(literal);
    return add(std::move(v)) != nullptr;
  }

  bool open(Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error = fmt::format("invalid JSON: nested deeper than {} levels", kMaxDepth);
      return false;
    }
    // The pointer leads to root or into the parent's items. It stays valid because that vector
    // grows again only after this container has been closed and popped. For the same reason the
    // builder must not be moved while parsing.
    open_.push_back(add(Value(kind)));
    return true;
  }

  Value* add(Value v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* parent = open_.back();
    // Key and value are appended together, which keeps the two vectors parallel. Duplicate keys
    // are all kept; since the walk follows document order, {"a":1,"a":2} leaves 2 in a number
    // field.
    if (parent->kind == Kind::object) parent->keys.push_back(std::move(key_));
    parent->items.push_back(std::move(v));
    return &parent->items.back();
  }

  std::string_view input_;
  // The containers still open, outermost first; new values go into the last one.
  std::vector<Value*> open_;
  std::string key_;
};

Result<Value> parse(std::string_view content) {
  std::string fixed;
  if (!isValidUTF8(content)) {
    // The builder only views this text, so fixed has to outlive the parse. Each replaced byte
    // grows to three, and error offsets refer to the repaired text.
    fixed = replaceInvalidUTF8(content);
    content = fixed;
  }
  // The parser would skip a byte order mark; it is not JSON, so it is
  // refused like any other stray character.
  if (content.starts_with("\xEF\xBB\xBF")) return fail(Error{syntaxError(content, 0, "unexpected byte order mark")});
  Builder builder(content);
  // The last two arguments refuse anything but blanks after the document, and comments anywhere.
  bool ok = nlohmann_json::sax_parse(content, &builder, nlohmann_json::input_format_t::json, true, false);
  if (!ok) return fail(Error{builder.error.value_or("invalid JSON")});
  // The explicit move is needed: root is a member, not a local variable, and Value cannot be
  // copied.
  return std::move(builder.root);
}

// Letter case folded the way keys are compared: ASCII letters to upper case,
// and the few other characters whose case forms include an ASCII letter
// (Kelvin sign, long s, dotted and dotless i) to that letter.
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      ++i;
      continue;
    }
    std::string_view rest = key.substr(i);
    if (rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      out += 'K';
      i += 3;
    } else if (rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      out += 'S';
      i += 2;
    } else if (rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) {  // U+0130, U+0131
      out += 'I';
      i += 2;
    } else {
      // Other non-ASCII characters pass through byte by byte, so "é" and "É" remain different
      // keys.
      out += key[i];
      ++i;
    }
  }
  return out;
}

std::string childPath(const std::string& parent, std::string_view key) {
  // Without this a top-level key would be reported with a leading dot.
  if (parent.empty()) return std::string(key);
  return parent + "." + std::string(key);
}

std::string itemPath(const std::string& list, size_t index) { return fmt::format("{}[{}]", list, index); }

// How the items of a list are named in an error: by their place, or (the
// lists of a map of lists) by the list's own path.
enum class ItemNames { indexed, byList };

}  // namespace

// Joins readers and tree. In both read functions the caller binds first and walk runs second,
// because walk skips members whose key has no binding yet.
struct Decoder {
  static void walk(ObjectReader& r, const Value& object) {
    for (size_t i = 0; i < object.items.size() && !r.state_->failed(); ++i) {
      // Unknown keys are ignored. The path takes the key as it was bound, so an error names the
      // field the program knows even when the document spells it in another case.
      if (const auto* b = r.match(object.keys[i])) b->apply(object.items[i], childPath(r.path_, b->key));
    }
  }

  static void readObject(DecodeState* state, const Value& v, const std::string& path, const ObjectFn& read) {
    // The reader lives just for this call, so a caller must not keep a reference to it.
    ObjectReader r(state, path);
    read(r);
    walk(r, v);
  }

  static void readList(DecodeState* state, const Value& v, const std::string& path,
                       const std::function<void(ObjectReader*)>& append, ItemNames names = ItemNames::indexed) {
    for (size_t i = 0; i < v.items.size() && !state->failed(); ++i) {
      const Value& item = v.items[i];
      // With byList, a wrong name in the second item of list x is reported as x.name, otherwise as
      // x[1].name.
      std::string p = names == ItemNames::indexed ? itemPath(path, i) : path;
      if (item.kind == Kind::null) {
        // A null item still reaches the caller, as a null pointer in place of a reader, so append
        // has to handle both.
        append(nullptr);
      } else if (item.kind == Kind::object) {
        ObjectReader r(state, p);
        append(&r);
        // The item is walked before the next append, so references bound to it are used up before
        // a growing list could move it.
        walk(r, item);
      } else {
        state->typeError(item, p, "object");
      }
    }
  }
};

ObjectReader::ObjectReader(DecodeState* state, std::string path) : state_(state), path_(std::move(path)) {}

void ObjectReader::bind(std::string_view key, std::function<void(const Value&, const std::string&)> apply) {
  // The folded key is computed once here and reused for each lookup.
  bindings_.push_back(Binding{std::string(key), foldKey(key), std::move(apply)});
}

const ObjectReader::Binding* ObjectReader::match(std::string_view key) const {
  // Exact spelling goes first across all bindings: with both "id" and "ID" bound, "ID" reaches its
  // own field. In either pass the earliest binding wins.
  for (const auto& b : bindings_)
    if (b.key == key) return &b;
  std::string folded = foldKey(key);
  for (const auto& b : bindings_)
    if (b.folded == folded) return &b;
  return nullptr;
}

void ObjectReader::field(std::string_view key, std::string& out) {
  bind(key, [&out, st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::string) {
      // A null value leaves out as it was, so a default set beforehand survives; the bool and
      // number fields do the same.
      out = v.text;
    } else if (v.kind != Kind::null) {
      st->typeError(v, path, "string");
    }
  });
}

void ObjectReader::field(std::string_view key, bool& out) {
  bind(key, [&out, st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::boolean) {
      out = v.boolean;
    } else if (v.kind != Kind::null) {
      st->typeError(v, path, "bool");
    }
  });
}

void ObjectReader::field(std::string_view key, double& out) {
  bind(key, [&out, st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::null) return;
    if (v.kind != Kind::number) return st->typeError(v, path, "number");
    double d = 0;
    // The error quotes the number itself, as in "number 1e999", since its kind was right and only
    // its value does not fit.
    if (!parseDouble(v.text, d)) return st->typeError("number " + v.text, path, "number");
    out = d;
  });
}

void ObjectReader::bindInteger(std::string_view key, const char* type, std::int64_t min, std::int64_t max,
                               std::function<void(std::int64_t)> set) {
  bind(key, [type, min, max, set = std::move(set), st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::null) return;
    if (v.kind != Kind::number) return st->typeError(v, path, type);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    // The whole text has to be an integer within the bounds. For "3.5" the parse stops at the dot,
    // before the end, and is refused; 300 with a max of 255 parses but fails the range test.
    if (ec != std::errc() || end != v.text.data() + v.text.size() || n < min || n > max)
      return st->typeError("number " + v.text, path, type);
    set(n);
  });
}

void ObjectReader::field(std::string_view key, std::vector<std::string>& out) {
  bind(key, [&out, st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::null) {
      // Unlike for a single value, null empties the list.
      out.clear();
      return;
    }
    if (v.kind != Kind::array) return st->typeError(v, path, "[]string");
    // Collected aside first, so a bad item leaves out untouched. A null item becomes an empty
    // string.
    std::vector<std::string> items;
    for (size_t i = 0; i < v.items.size(); ++i) {
      const Value& item = v.items[i];
      if (item.kind == Kind::string) {
        items.push_back(item.text);
      } else if (item.kind == Kind::null) {
        items.emplace_back();
      } else {
        return st->typeError(item, itemPath(path, i), "string");
      }
    }
    out = std::move(items);
  });
}

// Adds to out without clearing it, and entries read before a bad one stay there. The state is a
// parameter so that tolerantField can pass a private one.
bool ObjectReader::readStringMap(DecodeState& state, const Value& v, const std::string& path,
                                 std::map<std::string, std::string>& out) {
  if (v.kind == Kind::null) return true;
  if (v.kind != Kind::object) {
    state.typeError(v, path, "map[string]string");
    return false;
  }
  for (size_t i = 0; i < v.items.size(); ++i) {
    const Value& item = v.items[i];
    if (item.kind != Kind::string && item.kind != Kind::null) {
      state.typeError(item, childPath(path, v.keys[i]), "string");
      return false;
    }
    // The text of a null item is empty, so its key is stored with an empty string.
    out[v.keys[i]] = item.text;
  }
  return true;
}

void ObjectReader::field(std::string_view key, std::map<std::string, std::string>& out) {
  bind(key, [&out, st = state_](const Value& v, const std::string& path) { readStringMap(*st, v, path, out); });
}

void ObjectReader::tolerantField(std::string_view key, std::map<std::string, std::string>& out, bool& wrongType) {
  bind(key, [&out, &wrongType](const Value& v, const std::string& path) {
    // The flag is set here but not reset, so it must start as false. Once it is true, a repeated
    // key is ignored.
    if (wrongType) return;
    // A private state catches the error, so the rest of the document is still decoded; the caller
    // learns of it from wrongType alone.
    DecodeState own;
    if (readStringMap(own, v, path, out)) return;
    out.clear();
    wrongType = true;
  });
}

void ObjectReader::object(std::string_view key, ObjectFn read) {
  bind(key, [read = std::move(read), st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::object) {
      Decoder::readObject(st, v, path, read);
    } else if (v.kind != Kind::null) {
      st->typeError(v, path, "object");
    }
  });
}

void ObjectReader::bindOptional(std::string_view key, std::function<void()> reset, ObjectFn read) {
  bind(key, [reset = std::move(reset), read = std::move(read), st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::null) {
      // Null is passed on as a reset, whereas object leaves its target alone.
      reset();
    } else if (v.kind == Kind::object) {
      Decoder::readObject(st, v, path, read);
    } else {
      st->typeError(v, path, "object");
    }
  });
}

void ObjectReader::bindList(std::string_view key, std::function<void()> clear,
                            std::function<void(ObjectReader*)> append) {
  bind(key,
       [clear = std::move(clear), append = std::move(append), st = state_](const Value& v, const std::string& path) {
         if (v.kind == Kind::null) return clear();
         if (v.kind != Kind::array) return st->typeError(v, path, "[]object");
         // Clearing first makes a repeated key replace the earlier list instead of extending it.
         clear();
         Decoder::readList(st, v, path, append);
       });
}

void ObjectReader::bindListMap(std::string_view key,
                               std::function<std::function<void(ObjectReader*)>(const std::string&)> entry) {
  bind(key, [entry = std::move(entry), st = state_](const Value& v, const std::string& path) {
    if (v.kind == Kind::null) return;
    if (v.kind != Kind::object) return st->typeError(v, path, "map[string][]object");
    for (size_t i = 0; i < v.items.size() && !st->failed(); ++i) {
      const Value& list = v.items[i];
      if (list.kind != Kind::null && list.kind != Kind::array) return st->typeError(list, path, "[]object");
      // Each key gets its own append function. A null list has no items, so entry is called for it
      // but nothing is appended.
      auto append = entry(v.keys[i]);
      Decoder::readList(st, list, path, append, ItemNames::byList);
    }
  });
}

Result<void> decodeObject(std::string_view content, const ObjectFn& read) {
  auto root = parse(content);
  if (!root) return fail(root.error());
  DecodeState state;
  if (root->kind == Kind::object) {
    Decoder::readObject(&state, *root, "", read);
  } else if (root->kind != Kind::null) {
    state.typeError(*root, "", "object");
  }
  if (state.error) return fail(*state.error);
  return ok();
}

Result<void> decodeObjectList(std::string_view content, const std::function<void(ObjectReader*)>& append) {
  auto root = parse(content);
  if (!root) return fail(root.error());
  DecodeState state;
  if (root->kind == Kind::array) {
    // The empty path makes item names start with the index, such as [0].name for a member of the
    // first object.
    Decoder::readList(&state, *root, "", append);
  } else if (root->kind != Kind::null) {
    state.typeError(*root, "", "[]object");
  }
  if (state.error) return fail(*state.error);
  return ok();
}

}  // namespace velk::base::json
