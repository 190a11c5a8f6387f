/*
 * Tests JsonDocument, a JSON holder whose root lives in a script Engine and whose values are
 * reached by dotted and bracketed paths. Parse accepts strict JSON only, never runs the text and
 * replaces whatever the root held. Getters such as GetText, GetCount, TypeOf, Has, MemberNames and
 * GetNumber read by path and signal an absent value with empty text, -2, 0 or JsonType::none, as
 * the cases show. Setters write members, elements or the whole root. Copies share one engine until
 * one of them parses, GetDocument returns an independent document, and a document over a class
 * name no engine accepts fails every call.
 */
#include "script/json_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/codepage.h"
#include "script/engine.h"
#include "tests/support/gbk.h"

namespace script {
namespace {

using Names = std::vector<net::Text>;
using testing_support::gbk;

// Shaped like a parse service reply; reused below as the small parse that shows a document
// recovering.
const char kVideoReply[] = R"({"data":{"video":["u1","u2"],"text":"t"}})";

TEST(JsonDocumentNew, HoldsAnEmptyObject) {
  JsonDocument doc;
  // A fresh document's root is an empty object, so it serialises as {} and counts 0 members.
  EXPECT_EQ(doc.ToJson(), "{}");
  EXPECT_EQ(doc.GetCount(), 0);
  EXPECT_EQ(doc.TypeOf(), JsonType::object);
}

TEST(JsonDocumentSupportScript, EveryObjectHasTheTwoJsonMethods) {
  JsonDocument doc;
  // SetRoot with true evaluates script, so the root becomes the string that toJSONString returns,
  // and ToJson quotes and escapes it again.
  doc.SetRoot("({a:[1]}).toJSONString()", true);
  EXPECT_EQ(doc.ToJson(), R"("{\"a\":[1]}")");
  doc.SetRoot("new String('[2,3]').parseJSON()[1]", true);
  EXPECT_EQ(doc.ToJson(), "3");
  // get__count gives 3 for an object's members and 2 for an array's elements, but -2 for null.
  doc.SetRoot("get__count({x:1,y:2,z:3}) + ',' + get__count([1,2]) + ',' + get__count(null)", true);
  EXPECT_EQ(doc.ToJson(), R"("3,2,-2")");
}

TEST(JsonDocumentParse, ReadsAReplyByPath) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(kVideoReply));
  EXPECT_EQ(doc.GetCount("data.video"), 2);
  EXPECT_EQ(doc.GetText("data.video[1]"), "u2");
  // With true, GetText returns the value's JSON rather than its text form.
  EXPECT_EQ(doc.GetText("data.video", true), R"(["u1","u2"])");
  EXPECT_EQ(doc.GetText("data.text"), "t");
}

struct ParseCase {
  const char* what_it_proves = "";
  std::string_view json{};
  bool loaded = false;
  net::Text root_json{};
  JsonType root_type = JsonType::none;
};

TEST(JsonDocumentParse, AnyJsonTextBecomesTheRoot) {
  // Every kind of JSON value can become the root, and a root array reports JsonType::object. null
  // and every rejected text give false and leave the root null.
  const ParseCase cases[] = {
      {"an object", R"({"a":1})", true, R"({"a":1})", JsonType::object},
      {"an array", "[1,2]", true, "[1,2]", JsonType::object},  // a root array reads as 4 without a path
      {"a quoted string loads as that string", "\"alert(1)\"", true, "\"alert(1)\"", JsonType::string},
      {"a number", "12.5", true, "12.5", JsonType::number},
      {"false is a value", "false", true, "false", JsonType::boolean},
      {"surrounding white space", " \r\n {\"a\" : [ ] } \t", true, R"({"a":[]})", JsonType::object},
      {"null loads as null", "null", false, "null", JsonType::none},
      {"the empty text is not JSON", "", false, "null", JsonType::none},
      {"a script literal is not JSON", "{a:1}", false, "null", JsonType::none},
      {"single quotes are not JSON", "['x']", false, "null", JsonType::none},
      {"trailing text is not JSON", "{} {}", false, "null", JsonType::none},
      {"code is not JSON", "(function(){return {}})()", false, "null", JsonType::none},
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    // null parses yet returns false, so a false return alone cannot tell bad text from a null
    // reply.
    EXPECT_EQ(doc.Parse(c.json), c.loaded) << c.what_it_proves;
    EXPECT_EQ(doc.ToJson(), c.root_json) << c.what_it_proves;
    EXPECT_EQ(doc.TypeOf(), c.root_type) << c.what_it_proves;
  }
}

TEST(JsonDocumentParse, NeverRunsTheText) {
  struct Case {
    const char* what_it_proves = "";
    std::string_view json{};
    bool loaded = false;
  };
  const Case cases[] = {
      {"a bare assignment", "ran = 1", false},
      {"an assignment inside an expression", "(ran = 1, {})", false},
      {"an assignment as a member value", R"({"a": (ran = 1)})", false},
      {"a string's content stays a string", R"("ran = 1")", true},
      {"a statement after valid JSON", "[1]; ran = 1", false},
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    EXPECT_EQ(doc.Parse(c.json), c.loaded) << c.what_it_proves;
    // typeof ran stays "undefined" only if no assignment in the parsed text was ever executed.
    doc.SetRoot("typeof ran", true);  // an undeclared global reads as "undefined"
    EXPECT_EQ(doc.ToJson(), R"("undefined")") << c.what_it_proves;
  }
}

TEST(JsonDocumentParse, SecondContentReplacesTheFirst) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"first":1})"));
  // A member write and a script global between the two parses must both be gone once the second
  // Parse replaces the root.
  doc.SetMember("written", "between");
  doc.SetRoot("var stray = 1", true);
  ASSERT_TRUE(doc.Parse(R"({"second":2})"));
  EXPECT_EQ(doc.ToJson(), R"({"second":2})");
  EXPECT_FALSE(doc.Has("first"));
  EXPECT_FALSE(doc.Has("written"));
}

TEST(JsonDocumentParse, TextsCrossAsGbk) {
  JsonDocument doc;
  // {"t":"中文","u":"\u4e2d","thai":"\u0e01"} with 中文 in GBK.
  ASSERT_TRUE(doc.Parse("{\"t\":\"" + gbk("中文") + "\",\"u\":\"\\u4e2d\",\"thai\":\"\\u0e01\"}"));
  EXPECT_EQ(doc.GetText("t"), gbk("中文"));
  EXPECT_EQ(doc.GetText("u"), gbk("中"));
  EXPECT_EQ(doc.GetText("thai"), "?");
}

struct CountCase {
  const char* what_it_proves = "";
  std::string_view path{};
  int expected = 0;
};

TEST(JsonDocumentGetCount, Cases) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(
      R"({"list":[1,2,3],"obj":{"a":1,"b":2},"none":null,"str":"https://x/y.mp4","num":12,"flag":true,)"
      R"("nested":[[7,8]]})"));
  // Absent or null last members count -2, while a missing parent, a scalar or an unparsable path
  // count 0. The empty path counts the root's 7 members.
  const CountCase cases[] = {
      {"elements of an array", "list", 3},
      {"members of an object", "obj", 2},
      {"an empty path is the root", "", 7},
      {"an absent last member", "absent", -2},
      {"a null member", "none", -2},
      {"a member of an absent member", "absent.more", 0},
      {"a string counts as no list", "str", 0},
      {"a number counts as no list", "num", 0},
      {"a boolean counts as no list", "flag", 0},
      {"bracket-aware paths", "nested[0]", 2},
      {"an invalid path", "list[", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.GetCount(c.path), c.expected) << c.what_it_proves;
  }
}

TEST(JsonDocumentGetCount, RootStringCountsAsNoList) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"("abc")"));
  // A root string counts 0, unlike the -2 given for null.
  EXPECT_EQ(doc.GetCount(), 0);
}

struct TextCase {
  const char* what_it_proves = "";
  std::string_view path{};
  bool as_json = false;
  net::Text expected{};
};

TEST(JsonDocumentGetText, Cases) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"s":"a'b","half":12.5,"whole":20,"big":1234567890123456789,"tiny":0.00001,)"
                        R"("none":null,"arr":[5,"six"],"obj":{"k":[1]}})"));
  // Dotted paths format numbers with 13 significant digits: 1234567890123456789 becomes
  // 1.234567890123e+18 and 0.00001 becomes 1e-05. A bracket path from the root gives the double's
  // full digits, 1234567890123456800. As JSON, a null member gives "null" but an absent member
  // gives empty text.
  const TextCase cases[] = {
      {"a string unchanged", "s", false, "a'b"},
      {"a fraction", "half", false, "12.5"},
      {"a whole number", "whole", false, "20"},
      {"19 digits come back as 13 significant digits", "big", false, "1.234567890123e+18"},
      {"a small number in exponent form", "tiny", false, "1e-05"},
      {"a null member is empty", "none", false, ""},
      {"an absent member is empty", "absent", false, ""},
      {"a member of an absent member is empty", "absent.more", false, ""},
      {"an element by index", "arr[1]", false, "six"},
      {"a path from the root's brackets", "[\"s\"]", false, "a'b"},
      {"a bracket path reads a number without %.13g", "[\"big\"]", false, "1234567890123456800"},
      {"JSON of an object", "obj", true, R"({"k":[1]})"},
      {"JSON of a string", "s", true, R"("a'b")"},
      {"JSON of a null member", "none", true, "null"},
      {"JSON of an absent member is empty", "absent", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.GetText(c.path, c.as_json), c.expected) << c.what_it_proves;
  }
}

struct TypeCase {
  const char* what_it_proves = "";
  std::string_view path{};
  JsonType expected = JsonType::none;
};

TEST(JsonDocumentTypeOf, Cases) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"s":"x","n":1,"b":false,"o":{},"a":[],"z":null})"));
  // The value is evaluated as script, so the member holds a function, which TypeOf reports as
  // other.
  doc.SetMemberJson("f", "function () {}");
  // An absent member is none, but a member of an absent member is other.
  const TypeCase cases[] = {
      {"a string", "s", JsonType::string},
      {"a number", "n", JsonType::number},
      {"a boolean", "b", JsonType::boolean},
      {"an object", "o", JsonType::object},
      {"an array", "a", JsonType::array},
      {"null", "z", JsonType::none},
      {"an absent member", "absent", JsonType::none},
      {"a member of an absent member", "absent.more", JsonType::other},
      {"a function", "f", JsonType::other},
      {"the empty path is the root", "", JsonType::object},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.TypeOf(c.path), c.expected) << c.what_it_proves;
  }
}

struct NamesCase {
  const char* what_it_proves = "";
  std::string_view json{};
  std::string_view path{};
  Names expected{};
};

TEST(JsonDocumentMemberNames, Cases) {
  // Names come back as one list split on commas, with inherited names removed as text. So
  // {"xtoJSONString":1} yields x, and a name holding a comma yields two names.
  const NamesCase cases[] = {
      {"own members only", R"({"a":1,"b":2})", "", {"a", "b"}},
      {"the inherited names are removed as text", R"({"xtoJSONString":1})", "", {"x"}},
      {"a name holding a comma splits", R"({"p,q":1})", "", {"p", "q"}},
      {"an array's indices", R"({"l":["x","y"]})", "l", {"0", "1"}},
      {"an absent member gives none", R"({"a":1})", "absent", {}},
      {"an empty object gives none", "{}", "", {}},
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(c.json)) << c.what_it_proves;
    // A stale entry is preset to show that MemberNames replaces the list instead of appending to
    // it.
    Names names = {"stale"};
    EXPECT_EQ(doc.MemberNames(names, c.path), static_cast<int>(c.expected.size())) << c.what_it_proves;
    EXPECT_EQ(names, c.expected) << c.what_it_proves;
  }
}

TEST(JsonDocumentMemberNames, LeavesNoLoopGlobal) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1})"));
  Names names;
  doc.MemberNames(names);
  // Reading ary as script after MemberNames leaves a null root, so no global of that name remains.
  doc.SetRoot("ary", true);
  EXPECT_EQ(doc.ToJson(), "null");
}

TEST(JsonDocumentAppend, BuildsAndExtendsAnArray) {
  JsonDocument doc;
  doc.Append("x", "list");
  EXPECT_EQ(doc.GetText("list", true), R"(["x"])");
  // Appending to an existing array extends it, even with an equal value.
  doc.Append("x", "list");
  EXPECT_EQ(doc.GetText("list", true), R"(["x","x"])");
  // With true, the value is taken as script, so the unquoted {a:1} is accepted and stored as
  // {"a":1}.
  doc.Append("{a:1}", "list", true);
  EXPECT_EQ(doc.GetText("list", true), R"(["x","x",{"a":1}])");
  doc.SetMember("s", "text");
  doc.Append("y", "s");
  EXPECT_EQ(doc.GetText("s", true), R"(["y"])") << "a member that is no array is replaced";
  doc.Append("r");
  EXPECT_EQ(doc.ToJson(), R"(["r"])") << "no path: the root";
}

// A reply's title with an emoji, escaped as JSON writes it or raw: one "?" either way, as for
// any character GBK cannot hold.
TEST(JsonDocumentParse, AnEmojiInAReplyReadsAsOneQuestionMark) {
  const struct {
    const char* what_it_proves;
    std::string reply_utf8;
  } cases[] = {
      {"escaped", R"({"data":{"text":"a\ud83d\ude00z"}})"},
      {"raw", "{\"data\":{\"text\":\"a\xF0\x9F\x98\x80z\"}}"},
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(net::utf8_to_gbk_text(c.reply_utf8))) << c.what_it_proves;
    EXPECT_EQ(doc.GetText("data.text"), "a?z") << c.what_it_proves;
  }
}

TEST(JsonDocumentWrites, MembersElementsAndRoot) {
  JsonDocument doc;
  // An empty value with true makes an empty object, which then takes the nested member a.b through
  // a dotted path.
  doc.SetMember("a", "", true);
  EXPECT_EQ(doc.GetText("a", true), "{}") << "empty value with isJson is an empty object";
  doc.SetMember("a.b", "[1,2]", true);
  EXPECT_EQ(doc.GetMemberJson("a"), R"({"b":[1,2]})");
  // The stored text is quoted before it is evaluated, so its apostrophe makes it invalid and
  // nothing is written.
  doc.SetMember("q", "it's");
  EXPECT_FALSE(doc.Has("q")) << "a quote in a quoted value makes the text invalid";
  // 0.1 + 0.2 is 0.30000000000000004 as a double; 13-digit text gives "0.3", and GetNumber is
  // compared with a tolerance.
  doc.SetMemberNumber("n", 0.1 + 0.2);
  EXPECT_EQ(doc.GetText("n"), "0.3");
  EXPECT_DOUBLE_EQ(doc.GetNumber("n"), 0.3);
  EXPECT_EQ(doc.GetNumber("absent"), 0);
  EXPECT_EQ(doc.GetMemberJson("absent"), "");

  // InitRoot(5) and InitRoot(4) give [] and {} as asserted, while InitRoot(3) leaves the root as
  // it was.
  doc.InitRoot(5);
  EXPECT_EQ(doc.ToJson(), "[]");
  doc.InitRoot(3);
  EXPECT_EQ(doc.ToJson(), "[]") << "kind 3 changes nothing";
  // SetElement builds the array by index, and true takes "{}" as JSON rather than text.
  doc.SetElement(0, "a");
  doc.SetElement(1, "{}", true);
  doc.SetElement(2, "c");
  EXPECT_EQ(doc.ToJson(), R"(["a",{},"c"])");
  EXPECT_EQ(doc.GetElementText(2), "c");
  EXPECT_EQ(doc.GetElementText(1, "", true), "{}");
  doc.RemoveElement(1);
  EXPECT_EQ(doc.ToJson(), R"(["a","c"])");

  doc.SetRoot("plain");
  EXPECT_EQ(doc.ToJson(), R"("plain")");
  doc.InitRoot(4);
  EXPECT_EQ(doc.ToJson(), "{}");
  doc.SetMember("k", "v");
  // Clear resets the root to an empty object whatever it held.
  doc.Clear();
  EXPECT_EQ(doc.ToJson(), "{}");
}

TEST(JsonDocumentHas, NullAndAbsentAreMissing) {
  JsonDocument doc;
  // 0 and "" count as present, while null, an absent member and anything below an absent member
  // are missing.
  ASSERT_TRUE(doc.Parse(R"({"a":0,"b":null,"c":""})"));
  EXPECT_TRUE(doc.Has("a"));
  EXPECT_FALSE(doc.Has("b"));
  EXPECT_TRUE(doc.Has("c"));
  EXPECT_FALSE(doc.Has("absent"));
  EXPECT_FALSE(doc.Has("absent.more"));
}

TEST(JsonDocumentRemoveAt, RemovesByTheFirstBracketPair) {
  struct Case {
    const char* what_it_proves = "";
    std::string_view path{};
    net::Text expected{};
  };
  // Only the first bracket pair counts: the path before it names the list, and its digits give the
  // index. With no digits the index is 0, and with nothing before the bracket or no bracket at all
  // nothing changes.
  const Case cases[] = {
      {"the named element goes", "items[1]", R"({"items":[1,3],"deep":{"l":[4,5]}})"},
      {"a nested list", "deep.l[0]", R"({"items":[1,2,3],"deep":{"l":[5]}})"},
      {"only the first pair counts", "items[0].x[2]", R"({"items":[2,3],"deep":{"l":[4,5]}})"},
      {"no list before the bracket changes nothing", "[1]", R"({"items":[1,2,3],"deep":{"l":[4,5]}})"},
      {"no bracket changes nothing", "items", R"({"items":[1,2,3],"deep":{"l":[4,5]}})"},
      {"an index without digits removes the first", "items[x]", R"({"items":[2,3],"deep":{"l":[4,5]}})"},
  };
  for (const auto& c : cases) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Parse(R"({"items":[1,2,3],"deep":{"l":[4,5]}})"));
    doc.RemoveAt(c.path);
    EXPECT_EQ(doc.ToJson(), c.expected) << c.what_it_proves;
  }
}

TEST(JsonDocumentCopies, ShareTheEngine) {
  JsonDocument source;
  ASSERT_TRUE(source.Parse(R"({"a":1})"));
  // A copy shares the source's engine, so writes through either one are seen by the other.
  JsonDocument copy(source);
  copy.SetMember("b", "two");
  EXPECT_EQ(source.GetText("b"), "two");
  source.SetMemberNumber("c", 3);
  EXPECT_EQ(copy.GetText("c"), "3");
}

TEST(JsonDocumentCopies, ParseGivesTheParsingCopyItsOwnEngine) {
  JsonDocument source;
  JsonDocument copy(source);
  // Parse gives the parsing copy a new engine, leaving the source's empty root untouched.
  ASSERT_TRUE(copy.Parse(R"({"new":1})"));
  EXPECT_EQ(source.ToJson(), "{}");
}

TEST(JsonDocumentGetDocument, IsIndependent) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"data":{"video":{"download":[{"url":"a"},{"url":"b"}]}}})"));
  // GetDocument copies the part out: later writes on either side are not seen by the other.
  JsonDocument part = doc.GetDocument("data.video");
  EXPECT_EQ(part.GetText("download[1].url"), "b");
  part.SetMember("added", "x");
  EXPECT_FALSE(doc.Has("data.video.added"));
  doc.SetMember("data.video.later", "y");
  EXPECT_FALSE(part.Has("later"));

  JsonDocument element = doc.GetElementDocument(0, "data.video.download");
  EXPECT_EQ(element.ToJson(), R"({"url":"a"})");

  // A missing path gives a document with a null root, which counts -2.
  JsonDocument missing = doc.GetDocument("data.absent");
  EXPECT_EQ(missing.ToJson(), "null");
  EXPECT_EQ(missing.GetCount(), -2);
}

TEST(JsonDocumentWithoutEngine, EveryOperationFails) {
  // No engine accepts this class name, so every call returns its failure value. MemberNames still
  // clears the stale list, and last_error reads kNoEngineError.
  JsonDocument doc("No.Such.Component");
  EXPECT_FALSE(doc.Parse(R"({"a":1})"));
  EXPECT_EQ(doc.ToJson(), "");
  EXPECT_EQ(doc.GetText("a"), "");
  EXPECT_EQ(doc.GetText("a", true), "");
  EXPECT_EQ(doc.GetCount(), 0);
  EXPECT_EQ(doc.TypeOf(), JsonType::other);
  EXPECT_FALSE(doc.Has("a"));
  EXPECT_EQ(doc.GetNumber("a"), 0);
  Names names = {"stale"};
  EXPECT_EQ(doc.MemberNames(names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(last_error(), kNoEngineError);
}

// A reply far beyond ordinary size must fail cleanly; one of a few MiB must still load.
TEST(JsonDocumentMemory, LargeRepliesLoadAndHugeOnesFailCleanly) {
  std::string ordinary = R"({"data":{"video":[)";
  // Each address is 128 bytes with its quotes, and 129 with a comma, so 20,000 of them are about
  // 2.5 MiB.
  const std::string address = "\"https://video.example/" + std::string(100, 'a') + ".mp4\"";
  for (int i = 0; i < 20000; ++i) {  // about 2.5 MiB
    ordinary += (i == 0 ? "" : ",") + address;
  }
  ordinary += "]}}";
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(ordinary));
  EXPECT_EQ(doc.GetCount("data.video"), 20000);

  std::string hostile = "[";
  // Three bytes per entry gives about 9 MB of text, and each [] becomes an engine object, so the
  // parse fails.
  for (int i = 0; i < 3'000'000; ++i) {  // 9 MiB of empty arrays, each a whole object in the engine
    hostile += i == 0 ? "[]" : ",[]";
  }
  hostile += "]";
  EXPECT_FALSE(doc.Parse(hostile));
  // The failed parse leaves a null root, and the next small Parse must succeed on the same
  // document.
  EXPECT_EQ(doc.ToJson(), "null");
  EXPECT_TRUE(doc.Parse(kVideoReply)) << "the document recovers with its next parse";
}

}  // namespace
}  // namespace script
