/*
 * Decodes small JSON texts through decode, decodeList and ObjectReader, then compares the filled
 * record, or the whole error message, with what a table row expects. readInner and readRecord bind
 * JSON keys to members, and decodeRecord joins them into the call that the record tests share.
 * Changing a key or the order of bindings there therefore changes expectations in several tables
 * at once. Success rows start from a default record and set what the input should set, so a stray
 * write also shows up as a difference. The later tests use decodeListing for maps of record lists,
 * where document order and the naming of fields in errors follow rules of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.h"

namespace velk::base::json {
namespace {

// Sits in every nested position the tests cover: plain member, optional, list item and item of a
// map's list. Its defaults, 0 and an empty name, are what a null item or a missing key is expected
// to leave behind.
struct Inner {
  int Web = 0;
  std::string Name;
  bool operator==(const Inner&) const = default;
};

// Holds one member for each kind of value the reader fills. Lower and Upper are bound to keys that
// differ only in letter case, which makes the choice between exact and case-folded matches
// visible. Comparison is memberwise, so a new member takes part in it without further code.
struct Record {
  int N = 0;
  std::int64_t Big = 0;
  unsigned U = 0;
  double D = 0;
  bool B = false;
  std::string S;
  std::string Lower;
  std::string Upper;
  std::vector<std::string> List;
  Inner In;
  std::optional<Inner> Opt;
  std::vector<Inner> Items;
  bool operator==(const Record&) const = default;
};

// The {:?} form quotes and escapes the name, so an empty name or an odd byte can be seen in a
// failure message. Doubled braces print as single ones.
std::string describe(const Inner& i) { return fmt::format("{{web={} name={:?}}}", i.Web, i.Name); }

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Inner. Without it a failed comparison would print raw bytes.
void PrintTo(const Inner& i, std::ostream* os) { *os << describe(i); }

void PrintTo(const Record& r, std::ostream* os) {
  // The items are turned into text first, because fmt has no formatter for Inner here; fmt::join
  // then puts blanks between the finished strings.
  std::vector<std::string> items;
  for (const auto& i : r.Items) items.push_back(describe(i));
  *os << fmt::format("n={} big={} u={} d={} b={} s={:?} lower={:?} upper={:?} list={} in={} opt={} items=[{}]", r.N,
                     r.Big, r.U, r.D, r.B, r.S, r.Lower, r.Upper, r.List, describe(r.In),
                     r.Opt ? describe(*r.Opt) : "none", fmt::join(items, " "));
}

// Handed as a callback to optionalObject, objectList, objectListMap and decodeList, so its
// signature has to fit them all. Errors show the key as spelled here, not as the input has it:
// {"INNER": {"Web": "x"}} is reported as inner.web.
void readInner(ObjectReader& r, Inner& i) {
  r.field("web", i.Web);
  r.field("name", i.Name);
}

// The order of the "value" and "VALUE" bindings matters. An input key "Value" equals neither, so
// it goes to the first one it folds to and fills Lower; with the two lines swapped it would fill
// Upper.
void readRecord(ObjectReader& r, Record& rec) {
  r.field("n", rec.N);
  r.field("big", rec.Big);
  r.field("u", rec.U);
  r.field("d", rec.D);
  r.field("b", rec.B);
  r.field("s", rec.S);
  r.field("value", rec.Lower);
  r.field("VALUE", rec.Upper);
  r.field("list", rec.List);
  // The callback of object receives just the nested reader, so the lambda captures rec to reach
  // the member. The optional and list calls below pass the target along themselves and can take
  // readInner directly.
  r.object("inner", [&rec](ObjectReader& i) { readInner(i, rec.In); });
  r.optionalObject("opt", rec.Opt, readInner);
  r.objectList("items", rec.Items, readInner);
}

Result<Record> decodeRecord(std::string_view text) { return decode<Record>(text, readRecord); }

// One success row. The want function edits a default Record instead of returning a full one, which
// keeps a row down to the members its input touches.
struct Decoded {
  const char* name;
  std::string input;
  std::function<void(Record&)> want;  // the fields the input sets
};

TEST(JSONDecode, FillsFieldsByTheRules) {
  const Decoded cases[] = {
      {"empty object", "{}", [](Record&) {}},
      {"top-level null", "null", [](Record&) {}},
      {"unknown keys ignored, however deep",
       R"({"other": {"deep": [1, "x", {"n": "not mine"}]}, "s": "v", "zz": null})", [](Record& r) { r.S = "v"; }},
      {"null leaves every kind of field empty",
       R"({"n": null, "d": null, "b": null, "s": null, "list": null, "inner": null, "opt": null, "items": null})",
       [](Record&) {}},
      {"every field",
       R"({"n": -7, "big": 9007199254740993, "u": 4294967295, "d": 3.5, "b": true, "s": "x\"\u00e9",
           "list": ["a", "b"], "inner": {"web": 3000, "name": "n"}, "opt": {"web": 1},
           "items": [{"web": 1}, {"name": "two"}]})",
       [](Record& r) {
         r.N = -7;
         // This is 2^53 + 1, which a double can't represent. Reading integers by way of a double
         // would give 9007199254740992 and fail the row.
         r.Big = 9007199254740993;
         // The largest 32-bit unsigned value, 2^32 - 1, which would not fit a signed int of that
         // width.
         r.U = 4294967295u;
         r.D = 3.5;
         r.B = true;
         r.S = "x\"\xC3\xA9";
         r.List = {"a", "b"};
         r.In = {3000, "n"};
         // The block names web alone; its presence engages the optional and the missing name keeps
         // its default.
         r.Opt = Inner{1, ""};
         r.Items = {{1, ""}, {0, "two"}};
       }},
      {"keys differing only in letter case", R"({"S": "x", "N": 3, "INNER": {"WeB": 1}, "Opt": {}})",
       [](Record& r) {
         // Folding applies inside nested objects too: "INNER" finds inner and "WeB" finds web.
         r.N = 3;
         r.S = "x";
         r.In = {1, ""};
         r.Opt = Inner{};
       }},
      {"exact match preferred over a case-folded one", R"({"VALUE": "u"})", [](Record& r) { r.Upper = "u"; }},
      {"case-folded key goes to the first field it folds to", R"({"Value": "x"})", [](Record& r) { r.Lower = "x"; }},
      {"last key for a field wins", R"({"n": 1, "N": 2, "s": "a", "s": "b"})",
       [](Record& r) {
         // "n" and "N" reach the same field, so the second one, 2, replaces the 1.
         r.N = 2;
         r.S = "b";
       }},
      {"null does not undo an earlier value", R"({"n": 1, "n": null})", [](Record& r) { r.N = 1; }},
      {"null removes an earlier optional block", R"({"opt": {"web": 2}, "opt": null})", [](Record&) {}},
      {"long s folds to s", "{\"\xC5\xBF\": \"long\"}", [](Record& r) { r.S = "long"; }},
      {"non-letter look-alikes do not match", "{\"\xC3\x9F\": \"sharp s\"}", [](Record&) {}},
      {"empty optional object is present", R"({"opt": {}})", [](Record& r) { r.Opt = Inner{}; }},
      {"null items become empty records", R"({"items": [{"web": 1}, null, {"name": "c"}], "list": ["a", null]})",
       [](Record& r) {
         // A null element keeps its place as an empty string; dropping it would shift the elements
         // after it.
         r.List = {"a", ""};
         r.Items = {{1, ""}, {}, {0, "c"}};
       }},
      {"a later list replaces an earlier one", R"({"items": [{"web": 1}, {"web": 2}], "items": [{"web": 3}]})",
       [](Record& r) {
         // The first list had two items and the second has one. Exactly one remains, so the old
         // items are neither kept nor merged.
         r.Items = {{3, ""}};
       }},
      {"integral numbers", R"({"n": -0, "d": 1, "big": -9223372036854775808})",
       [](Record& r) {
         // The magnitude 9223372036854775808 is one above INT64_MAX, so the number has to be read
         // together with its sign. The -0 for n equals the default 0 and needs no line here.
         r.Big = INT64_MIN;
         r.D = 1;
       }},
      {"bytes that are not UTF-8 become U+FFFD", "{\"s\": \"caf\xE9\"}", [](Record& r) { r.S = "caf\xEF\xBF\xBD"; }},
      {"white space around the document", " \n\t{\"n\": 1}\r\n", [](Record& r) { r.N = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record want;
    c.want(want);
    auto got = decodeRecord(c.input);
    // An ASSERT is needed because the next line dereferences the result. The streamed error is
    // evaluated only when the assertion fails, which is when there is an error to read.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, want);
  }
}

// Shared by the tables for wrong types, syntax errors and map errors. The want text is the entire
// message, so any change of wording in the decoder shows up here.
struct Failing {
  std::string input;
  std::string want;
};

// A number that doesn't fit a numeric field is quoted as written, such as 3.0 or 1e3, while a
// number meant for a bool or string field is not. 3000000000 fails for int because it exceeds
// 2147483647. With two bad fields the first in the document is reported: {"s": 1, "n": "x"} names
// s although readRecord binds n earlier.
TEST(JSONDecode, WrongTypesFailTheWholeDecode) {
  const Failing cases[] = {
      {R"({"n": "3"})", "json: cannot unmarshal string into field n of type int"},
      {R"({"n": 3.5})", "json: cannot unmarshal number 3.5 into field n of type int"},
      {R"({"n": 3.0})", "json: cannot unmarshal number 3.0 into field n of type int"},
      {R"({"n": 1e3})", "json: cannot unmarshal number 1e3 into field n of type int"},
      {R"({"n": 3000000000})", "json: cannot unmarshal number 3000000000 into field n of type int"},
      {R"({"big": 9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field big of type int64"},
      {R"({"u": -1})", "json: cannot unmarshal number -1 into field u of type uint"},
      {R"({"n": true})", "json: cannot unmarshal bool into field n of type int"},
      {R"({"n": [1]})", "json: cannot unmarshal array into field n of type int"},
      {R"({"d": "1"})", "json: cannot unmarshal string into field d of type number"},
      {R"({"b": 1})", "json: cannot unmarshal number into field b of type bool"},
      {R"({"b": "true"})", "json: cannot unmarshal string into field b of type bool"},
      {R"({"s": false})", "json: cannot unmarshal bool into field s of type string"},
      {R"({"s": 12})", "json: cannot unmarshal number into field s of type string"},
      {R"({"s": {}})", "json: cannot unmarshal object into field s of type string"},
      {R"({"inner": {"web": true}})", "json: cannot unmarshal bool into field inner.web of type int"},
      {R"({"INNER": {"Web": "x"}})", "json: cannot unmarshal string into field inner.web of type int"},
      {R"({"inner": "x"})", "json: cannot unmarshal string into field inner of type object"},
      {R"({"opt": []})", "json: cannot unmarshal array into field opt of type object"},
      {R"({"list": {}})", "json: cannot unmarshal object into field list of type []string"},
      {R"({"list": "a"})", "json: cannot unmarshal string into field list of type []string"},
      {R"({"list": ["a", 1]})", "json: cannot unmarshal number into field list[1] of type string"},
      {R"({"items": {}})", "json: cannot unmarshal object into field items of type []object"},
      {R"({"items": [1]})", "json: cannot unmarshal number into field items[0] of type object"},
      {R"({"items": [{}, {"web": "x"}]})", "json: cannot unmarshal string into field items[1].web of type int"},
      {R"({"s": 1, "n": "x"})", "json: cannot unmarshal number into field s of type string"},
      {R"({"n": "x", "s": 1})", "json: cannot unmarshal string into field n of type int"},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {R"("x")", "json: cannot unmarshal string into value of type object"},
      {"1", "json: cannot unmarshal number into value of type object"},
      {"true", "json: cannot unmarshal bool into value of type object"},
  };
  for (const auto& c : cases) {
    auto got = decodeRecord(c.input);
    // Stops here when a decode succeeds by mistake, since the next line reads the error.
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error().message, c.want) << c.input;
  }
}

TEST(JSONDecode, SyntaxErrorsSayWhere) {
  const Failing cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"s":)", "unexpected end of JSON input"},
      {R"({"s":"abc)", "unexpected end of JSON input"},
      {R"({"n":1)", "unexpected end of JSON input"},
      {"x", "invalid JSON at offset 0 (line 1, column 1): invalid literal; last read: 'x'"},
      {R"({"a" 1})", "invalid JSON at offset 5 (line 1, column 6): unexpected number literal; expected ':'"},
      {"{\n  \"a\": 1,\n}", "invalid JSON at offset 12 (line 3, column 1): unexpected '}'; expected string literal"},
      {"{} x",
       "invalid JSON at offset 3 (line 1, column 4): invalid literal; last read: '{} x'; expected end of input"},
      {"{\"a\": tru}", "invalid JSON at offset 9 (line 1, column 10): invalid literal; last read: '\"a\": tru}'"},
      {"\xEF\xBB\xBF{}", "invalid JSON at offset 0 (line 1, column 1): unexpected byte order mark"},
  };
  for (const auto& c : cases) {
    auto got = decodeRecord(c.input);
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error().message, c.want) << c.input;
  }
}

TEST(JSONDecode, NestingIsLimited) {
  // The key "x" is bound to no field, so the limit is shown to hold for skipped values too. With
  // 9999 arrays the depth is 9999 + 1 = 10000 and passes; with 10000 it is 10001 and fails.
  auto nested = [](int arrays) { return "{\"x\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}"; };
  // The object counts as one level.
  auto deepest = decodeRecord(nested(9999));
  EXPECT_TRUE(deepest.has_value()) << deepest.error().message;
  auto tooDeep = decodeRecord(nested(10000));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(tooDeep.error().message, "invalid JSON: nested deeper than 10000 levels");
}

// A list at the top level follows the rules of list fields: null items become default records,
// keys are case-folded, and a null document gives an empty list.
TEST(JSONDecode, TopLevelLists) {
  auto items = decodeList<Inner>(R"([{"web": 1}, null, {"NAME": "x"}])", readInner);
  ASSERT_TRUE(items.has_value()) << items.error().message;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*items, (std::vector<Inner>{{1, ""}, {}, {0, "x"}}));

  auto none = decodeList<Inner>("null", readInner);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto object = decodeList<Inner>("{}", readInner);
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error().message, "json: cannot unmarshal object into value of type []object");

  auto badItem = decodeList<Inner>(R"([{}, {"web": "1"}])", readInner);
  ASSERT_FALSE(badItem.has_value());
  // The list is the document itself, so the path starts with the index and has no field name
  // before it, unlike items[1].web for a list field.
  EXPECT_EQ(badItem.error().message, "json: cannot unmarshal string into field [1].web of type int");
}

using InnerLists = std::vector<std::pair<std::string, std::vector<Inner>>>;

// Groups is a vector of pairs, which keeps the order in which entries were added and lets the
// tests see it. Name gives the error table a second field that can be wrong after the map.
struct Listing {
  InnerLists Groups;
  std::string Name;
};

// Binds "groups" through objectListMap, with readInner filling the items of each entry's list.
Result<Listing> decodeListing(std::string_view text) {
  return decode<Listing>(text, [](ObjectReader& r, Listing& l) {
    r.objectListMap("groups", l.Groups, readInner);
    r.field("name", l.Name);
  });
}

// Merging works entry by entry. For a, b, a the second a keeps position 0 but takes the new list,
// giving a with webs 2 and 3, then b empty. A repeated "groups" object merges in the same way, and
// a null one changes nothing. A null list, by contrast, empties its entry.
TEST(JSONDecode, MapsOfRecordListsKeepTheDocumentsOrder) {
  struct Case {
    const char* name;
    std::string input;
    InnerLists want;
  };
  const Case cases[] = {
      {"missing", R"({"name": "x"})", {}},
      {"null", R"({"groups": null})", {}},
      {"empty", R"({"groups": {}})", {}},
      {"entries in document order, not sorted",
       R"({"groups": {"z": [{"web": 1}], "a": [{"name": "n"}, {"web": 2}]}})",
       {{"z", {{1, ""}}}, {"a", {{0, "n"}, {2, ""}}}}},
      {"a null list is an empty one, a null item an empty record",
       R"({"groups": {"e": null, "i": [null, {"web": 3}]}})",
       {{"e", {}}, {"i", {{}, {3, ""}}}}},
      {"a key named twice keeps its first place and takes its last list",
       R"({"groups": {"a": [{"web": 1}], "b": [], "a": [{"web": 2}, {"web": 3}]}})",
       {{"a", {{2, ""}, {3, ""}}}, {"b", {}}}},
      {"a later null list empties an entry", R"({"groups": {"a": [{"web": 1}], "a": null}})", {{"a", {}}}},
      {"entry keys are data: letter case kept, never folded",
       R"({"groups": {"A": [{"web": 1}], "a": [{"web": 2}]}})",
       {{"A", {{1, ""}}}, {"a", {{2, ""}}}}},
      {"record keys follow the rules",
       R"({"GROUPS": {"k": [{"WEB": 4, "Name": "n", "other": true}]}})",
       {{"k", {{4, "n"}}}}},
      {"a second map adds its entries",
       R"({"groups": {"a": [{"web": 1}]}, "groups": {"b": [], "a": [{"web": 5}]}})",
       {{"a", {{5, ""}}}, {"b", {}}}},
      {"a later null leaves the map as it is", R"({"groups": {"a": []}, "groups": null})", {{"a", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeListing(c.input);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->Groups, c.want);
  }
}

// Paths here carry neither the entry's key nor the item's index: a bad web in the second item of
// "a" is reported as groups.web. The type tells the levels apart: map[string][]object for the
// whole value, []object for an entry and object for an item.
TEST(JSONDecode, MapsOfRecordListsNameTheFieldInErrors) {
  const Failing cases[] = {
      {R"({"groups": []})", "json: cannot unmarshal array into field groups of type map[string][]object"},
      {R"({"groups": "x"})", "json: cannot unmarshal string into field groups of type map[string][]object"},
      {R"({"groups": {"a": {}}})", "json: cannot unmarshal object into field groups of type []object"},
      {R"({"groups": {"a": [], "b": 1}})", "json: cannot unmarshal number into field groups of type []object"},
      {R"({"groups": {"a": [1]}})", "json: cannot unmarshal number into field groups of type object"},
      {R"({"groups": {"a": [{}, {"web": "x"}]}})", "json: cannot unmarshal string into field groups.web of type int"},
      {R"({"Groups": {"a": [{"NAME": 1}]}})", "json: cannot unmarshal number into field groups.name of type string"},
      {R"({"groups": {"a": [{"web": true}]}, "name": 1})",
       "json: cannot unmarshal bool into field groups.web of type int"},
  };
  for (const auto& c : cases) {
    auto got = decodeListing(c.input);
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error().message, c.want) << c.input;
  }
}

TEST(JSONDecode, MapsOfRecordListsInsideARecord) {
  struct Outer {
    InnerLists Groups;
  };
  // The map is bound on the nested reader b, so the error path has to gain the prefix of the
  // enclosing object: block.groups.web.
  auto got = decode<Outer>(R"({"block": {"groups": {"k": [{"web": "x"}]}}})", [](ObjectReader& r, Outer& o) {
    r.object("block", [&o](ObjectReader& b) { b.objectListMap("groups", o.Groups, readInner); });
  });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "json: cannot unmarshal string into field block.groups.web of type int");
}

}  // namespace
}  // namespace velk::base::json
