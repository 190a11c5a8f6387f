/*
 * Checks script::Engine, created by class name, against its observable behaviour: accepted class
 * and language names, conversion of a completion value to text, number or boolean, GBK text
 * crossing into the engine's UTF-16 strings, calls to global functions, JSON loading, reset, the
 * per-thread last_error and the heap cap. Failures are reported through last_error(), which each
 * test reads right after the call it checks. The tests show it empty after a success and filled
 * after a failure, so it describes only the latest operation. Engine::create takes an optional
 * heap budget; the memory tests also use detail::DukHeap directly to check the budget at the heap
 * level.
 */
#include "script/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/codepage.h"
#include "tests/support/gbk.h"

#include "script/duk_engine.h"

namespace script {
namespace {

using testing_support::gbk;

// Defaults let each case list only the fields it needs in aggregate initialisation.
struct CreateCase {
  const char* what_it_proves = "";
  std::string_view class_name{};
  bool creates = false;
};

// Matching ignores letter case but compares the whole name: extra characters or an empty name give
// nullptr.
TEST(EngineCreate, ByClassName) {
  const CreateCase cases[] = {
      {"the host's class name", "ScriptControl", true},
      {"the document's class name", "MSScriptControl.ScriptControl", true},
      {"class names ignore letter case", "msscriptcontrol.scriptcontrol", true},
      {"an unknown name fails", "WinHttp.WinHttpRequest.5.1", false},
      {"a name with extra text fails", "ScriptControl2", false},
      {"the empty name fails", "", false},
  };
  for (const auto& c : cases) {
    const auto engine = Engine::create(c.class_name);
    EXPECT_EQ(engine != nullptr, c.creates) << c.what_it_proves;
    // last_error is empty exactly when creation succeeded, so a failed create must set it.
    EXPECT_EQ(last_error().empty(), c.creates) << c.what_it_proves;
  }
}

struct LanguageCase {
  const char* what_it_proves = "";
  std::string_view language{};
  bool runs = false;
};

TEST(EngineLanguage, SelectsJavaScriptOrFails) {
  const LanguageCase cases[] = {
      {"JScript is JavaScript", "JScript", true},
      {"JavaScript is JavaScript", "JavaScript", true},
      {"language names ignore letter case", "javascript", true},
      {"a language the engine lacks", "vbs", false},
      {"VBScript is lacking too", "VBScript", false},
  };
  for (const auto& c : cases) {
    const auto engine = Engine::create("ScriptControl");
    ASSERT_NE(engine, nullptr);
    engine->set_language(c.language);
    // set_language keeps the name as given, even one it cannot run.
    EXPECT_EQ(engine->language(), c.language) << c.what_it_proves;
    // Under an unsupported language, eval_text returns empty text and sets last_error instead of
    // running "1+1".
    EXPECT_EQ(engine->eval_text("1+1"), c.runs ? "2" : "") << c.what_it_proves;
    EXPECT_EQ(last_error().empty(), c.runs) << c.what_it_proves;
  }
}

TEST(EngineLanguage, SwitchingBackToJavaScriptRunsAgain) {
  const auto engine = Engine::create("ScriptControl");
  // Globals survive a switch to an unsupported language and back: kept still reads 7 afterwards.
  engine->execute_statement("var kept = 7");
  engine->set_language("vbs");
  EXPECT_FALSE(engine->execute_statement("var x = 1"));
  engine->set_language("JScript");
  EXPECT_EQ(engine->eval_text("kept"), "7");
}

struct ConversionCase {
  const char* what_it_proves = "";
  std::string_view code{};
  net::Text text{};
  double number = 0;
  bool boolean = false;
  bool text_fails = false;
  bool number_fails = false;
  bool boolean_fails = false;
};

// Each code is evaluated three times, once per conversion, and last_error is checked after each
// one. undefined converts to empty text, 0 and false without error, while null fails all three.
// '12' converts to the number 12 but fails as a boolean, and 0 is false without any error.
TEST(EngineEval, ConvertsTheCompletionValue) {
  const ConversionCase cases[] = {
      {"a string", "'abc'", "abc", 0, false, false, true, true},
      {"a numeric string reads as its number", "'12'", "12", 12, false, false, false, true},
      {"a whole number", "4294967295", "4294967295", 4294967295.0, true, false, false, false},
      {"a fraction", "0.5", "0.5", 0.5, true, false, false, false},
      {"zero is false", "0", "0", 0, false, false, false, false},
      {"true", "true", "true", 1, true, false, false, false},
      {"undefined is empty without error", "undefined", "", 0, false, false, false, false},
      {"null cannot be converted", "null", "", 0, false, true, true, true},
      {"an object as text uses its toString", "({})", "[object Object]", 0, false, false, true, true},
      {"an array as text joins its elements", "[1,2]", "1,2", 0, false, false, true, true},
      {"a syntax error fails every conversion", "1 +", "", 0, false, true, true, true},
      {"a thrown error fails every conversion", "throw new Error('x')", "", 0, false, true, true, true},
  };
  // One engine serves every case, so a thrown error or syntax error in one case must leave it
  // usable for the next.
  const auto engine = Engine::create("ScriptControl");
  for (const auto& c : cases) {
    EXPECT_EQ(engine->eval_text(c.code), c.text) << c.what_it_proves;
    EXPECT_EQ(!last_error().empty(), c.text_fails) << c.what_it_proves;
    EXPECT_EQ(engine->eval_number(c.code), c.number) << c.what_it_proves;
    EXPECT_EQ(!last_error().empty(), c.number_fails) << c.what_it_proves;
    EXPECT_EQ(engine->eval_bool(c.code), c.boolean) << c.what_it_proves;
    EXPECT_EQ(!last_error().empty(), c.boolean_fails) << c.what_it_proves;
  }
}

TEST(EngineEval, TextsCrossAsGbk) {
  const auto engine = Engine::create("ScriptControl");
  // 中文 in GBK: its two characters are two UTF-16 units inside the engine.
  EXPECT_EQ(engine->eval_text("'" + gbk("中文") + "'.length"), "2");
  // Concatenating two GBK literals inside the engine and converting back gives the same bytes as
  // the GBK of the joined string.
  EXPECT_EQ(engine->eval_text("'" + gbk("中") + "' + '" + gbk("文") + "'"), gbk("中文"));
  // A character GBK cannot hold (Thai, U+0E01) comes back as "?".
  EXPECT_EQ(engine->eval_text("'a\\u0E01b'"), "a?b");
  // The error text of a script error is GBK too, and names the fault.
  engine->eval("throw new Error('" + gbk("错") + "')");
  // The message of a thrown Error reaches last_error as GBK, so the GBK bytes of 错 can be found in
  // it.
  EXPECT_NE(last_error().find(gbk("错")), std::string::npos);
}

struct BeyondGbkCase {
  const char* what_it_proves;
  std::string code;
  net::Text text;
};

// A character beyond U+FFFF is two UTF-16 units inside the engine; GBK holds none of them, and
// each comes back as one "?", as any character GBK cannot hold.
TEST(EngineEval, ACharacterBeyondTheBasicPlaneIsOneQuestionMark) {
  // Surrogate halves alone, in pairs, or in the wrong order all convert to "?": a valid pair gives
  // one "?", and every lone half gives one "?".
  const auto engine = Engine::create("ScriptControl");
  const std::vector<BeyondGbkCase> cases = {
      {"an escaped emoji", R"('a\ud83d\ude00z')", "a?z"},
      {"an escaped emoji from JSON", R"(JSON.parse('"a\\ud83d\\ude00z"'))", "a?z"},
      {"two in a row", R"('\ud83d\ude00\ud83d\ude01')", "??"},
      {"made from its code point", "'a' + String.fromCharCode(0xD83D, 0xDE00) + 'z'", "a?z"},
      {"a lone high half", R"('a\ud83dz')", "a?z"},
      {"a lone low half", R"('a\ude00z')", "a?z"},
      {"halves in the wrong order are two lone halves", R"('\ude00\ud83d')", "??"},
      {"a high half at the very end", R"('a\ud83d')", "a?"},
      {"Chinese beside it still converts", R"('\u4e2d\ud83d\ude00\u6587')", "\xD6\xD0?\xCE\xC4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine->eval_text(c.code), c.text) << c.what_it_proves;
  }
  // The raw character reaches the engine only as what GBK made of it: one "?" already.
  EXPECT_EQ(engine->eval_text("'a" + net::utf8_to_gbk_text("\xF0\x9F\x98\x80") + "z'"), "a?z");
  engine->eval(R"(throw new Error('\ud83d\ude00'))");
  // The emoji in the message is reported as one "?" after "Error: ", and a second assert rules out
  // two.
  EXPECT_NE(last_error().find("Error: ?"), std::string::npos) << last_error();
  EXPECT_EQ(last_error().find("??"), std::string::npos) << last_error();
}

TEST(EngineRun, CallsAGlobalFunctionWithTextArguments) {
  const auto engine = Engine::create("ScriptControl");
  // The arguments reach the function as strings, not spliced into source, so a quote and a
  // backslash arrive unchanged and arguments.length is 2.
  engine->add_code("function join(a, b) { return a + '|' + b + '|' + arguments.length; }");
  const net::Text args[] = {"x'y", "\\n"};
  EXPECT_EQ(engine->run("join", args), "x'y|\\n|2");
  EXPECT_TRUE(last_error().empty());
  // Calling a function that does not exist gives empty text and sets last_error.
  EXPECT_EQ(engine->run("missing", args), "");
  EXPECT_FALSE(last_error().empty());
}

TEST(EngineLoadJson, ReadsTheTextAsDataOnly) {
  const auto engine = Engine::create("ScriptControl");
  EXPECT_TRUE(engine->load_json("v", R"({"a":[1,"two"]})"));
  EXPECT_EQ(engine->eval_text("v.a[1]"), "two");
  // Code is not JSON: nothing of it runs, and the variable keeps its value.
  EXPECT_FALSE(engine->load_json("v", "(ran = 1)"));
  EXPECT_FALSE(last_error().empty());
  EXPECT_EQ(engine->eval_text("typeof ran"), "undefined");
  EXPECT_EQ(engine->eval_text("v.a[0]"), "1");
}

TEST(EngineReset, DropsGlobalsButKeepsProperties) {
  const auto engine = Engine::create("ScriptControl");
  engine->execute_statement("var g = 1");
  engine->set_timeout(500);
  // reset drops script globals but keeps the engine's settings: the timeout set before it still
  // reads 500.
  engine->reset();
  EXPECT_EQ(engine->eval_text("typeof g"), "undefined");
  EXPECT_EQ(engine->timeout(), 500);
}

TEST(EngineLastError, BelongsToTheThread) {
  const auto engine = Engine::create("ScriptControl");
  engine->eval("syntax error here");
  ASSERT_FALSE(last_error().empty());
  net::Text seen_elsewhere = "unset";
  // last_error belongs to its thread: a new thread sees empty text while this thread's error is
  // still there.
  std::thread([&] { seen_elsewhere = last_error(); }).join();
  EXPECT_EQ(seen_elsewhere, "");
  EXPECT_FALSE(last_error().empty());
}

// A script that allocates without end must fail cleanly at the cap, leaving the engine usable.
TEST(EngineMemoryCap, RunawayAllocationFailsCleanly) {
  // std::size_t{4} << 20 is 4,194,304 bytes of heap budget.
  const auto engine = Engine::create("ScriptControl", std::size_t{4} << 20);
  ASSERT_NE(engine, nullptr);
  const net::Text result =
      engine->eval_text("(function () { var a = []; for (;;) a.push('item number ' + a.length); })()");
  EXPECT_EQ(result, "");
  EXPECT_FALSE(last_error().empty());
  EXPECT_EQ(engine->eval_text("'still ' + 'here'"), "still here");
}

TEST(EngineMemoryCap, HeapNeverExceedsItsBudget) {
  // std::size_t{2} << 20 is 2 MiB. Doubling s on every pass reaches the cap within a few dozen
  // passes.
  const std::size_t cap = std::size_t{2} << 20;
  detail::DukHeap heap(cap);
  ASSERT_TRUE(heap.valid());
  const auto result = heap.run_program("var s = 'x'; for (;;) s = s + s;", detail::Want::nothing);
  EXPECT_FALSE(result.ok);
  // After the failure, the heap reports use that is above zero but never above the budget.
  EXPECT_LE(heap.memory_used(), cap);
  EXPECT_GT(heap.memory_used(), 0u);
}

TEST(EngineMemoryCap, JsonBeyondTheCapFailsCleanly) {
  const auto engine = Engine::create("ScriptControl", std::size_t{4} << 20);
  std::string json = "[";
  // 300,000 "[]" entries make about 900,001 bytes of text, but each becomes an engine object, so
  // the parse runs out of the 4 MiB budget.
  for (int i = 0; i < 300'000; ++i) {  // under 1 MiB of text, far more once each [] is an object
    json += i == 0 ? "[]" : ",[]";
  }
  json += "]";
  EXPECT_FALSE(engine->load_json("v", json));
  // The error names an allocation failure, and a small load right after must succeed.
  EXPECT_NE(last_error().find("alloc"), std::string::npos) << last_error();
  EXPECT_TRUE(engine->load_json("v", "[[]]"));
}

TEST(EngineMemoryCap, AHeapTooSmallToStartIsNoEngine) {
  // 1024 bytes is too little for the engine to start, so create gives nullptr and sets last_error.
  EXPECT_EQ(Engine::create("ScriptControl", 1024), nullptr);
  EXPECT_FALSE(last_error().empty());
}

}  // namespace
}  // namespace script
