/*
 * Runs ScriptHost calls against its engine and checks what comes back: statements and expressions
 * return their results as text, named functions take up to six optional arguments, and properties
 * are written and read back. Tests check the error text right after each call, because one later
 * call by any host on the same thread replaces it. A copy shares its source's engine, and a shared
 * pointer from GetControl keeps that engine alive after the source is deleted. A host built with a
 * component name that cannot be created has no engine, so each call gives its neutral result and
 * leaves kNoEngineError.
 */
#include "script/script_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "script/engine.h"

namespace script {
namespace {

// The error text must be empty exactly when ExecuteStatement returns true, so true with an error
// left over and false with no error both fail the case.
TEST(ScriptHostExecuteStatement, TrueExactlyWithoutError) {
  struct Case {
    const char* what_it_proves = "";
    std::string_view statement{};
    bool ok = false;
  };
  const Case cases[] = {
      {"a statement that compiles and runs", "var x = 1;", true},
      {"a function definition", "function f(a) { return a + 1; }", true},
      {"a syntax error", "var = ;", false},
      {"a statement that throws", "undefinedFunction()", false},
  };
  for (const auto& c : cases) {
    // A fresh host for each case keeps one case's definitions out of the next.
    ScriptHost host;
    EXPECT_EQ(host.ExecuteStatement(c.statement), c.ok) << c.what_it_proves;
    EXPECT_EQ(host.ErrorText().empty(), c.ok) << c.what_it_proves;
  }
}

TEST(ScriptHostEval, ValuesAsText) {
  struct Case {
    const char* what_it_proves = "";
    std::string_view expression{};
    net::Text expected{};
  };
  // The escaped quote in the first source comes back as a bare quote; 4294967295, typed or
  // computed by `-1 >>> 0`, must come back as its ten digits; with several statements Eval gives
  // the last one's value, 2 * 21 = 42; the GBK bytes must round-trip unchanged.
  const Case cases[] = {
      {"a string comes back unchanged", "'a b\\'c'", "a b'c"},
      {"the largest unsigned 32-bit number as ten digits", "4294967295", "4294967295"},
      {"a computed unsigned value", "(-1 >>> 0)", "4294967295"},
      {"an undefined value is empty", "undefined", ""},
      {"the completion value of several statements", "var q = 2; q * 21", "42"},
      {"a Chinese string comes back as GBK", "'\xD6\xD0\xCE\xC4'", "\xD6\xD0\xCE\xC4"},  // 中文
  };
  // One host serves every case, so `q` stays defined afterwards; no case reads a name an earlier
  // case made.
  ScriptHost host;
  for (const auto& c : cases) {
    EXPECT_EQ(host.Eval(c.expression), c.expected) << c.what_it_proves;
  }
}

TEST(ScriptHostEval, VarDeclarationsPersistAsGlobals) {
  ScriptHost host;
  // The body mixes \r\n and \n line ends and must still compile; the call below passes an argument
  // the function never declares.
  EXPECT_TRUE(host.ExecuteStatement("function a() {\r\nvar c = 7;\r\nreturn c;\n}"));
  EXPECT_EQ(host.Eval("a('')"), "7");
  host.Eval("var made = 'here'");
  EXPECT_EQ(host.Eval("made"), "here");
}

TEST(ScriptHostRun, PassesOnlyTheGaplessRunOfArguments) {
  struct Case {
    const char* what_it_proves = "";
    std::optional<std::string_view> a1{}, a2{}, a3{}, a4{}, a5{}, a6{};
    net::Text expected{};
  };
  // Run passes arguments only up to the first unset one: "x", unset, "z" reaches count as one
  // argument, giving "1:x". An empty string counts as set, so "" then "b" gives "2:,b".
  const Case cases[] = {
      {"no arguments", {}, {}, {}, {}, {}, {}, "0:"},
      {"one argument", "x", {}, {}, {}, {}, {}, "1:x"},
      {"a gap ends the run", "x", {}, "z", {}, {}, {}, "1:x"},
      {"the first omitted passes nothing", {}, "y", "z", {}, {}, {}, "0:"},
      {"all six", "1", "2", "3", "4", "5", "6", "6:1,2,3,4,5,6"},
      {"an empty text is an argument", "", "b", {}, {}, {}, {}, "2:,b"},
  };
  ScriptHost host;
  // AddCode defines count once, and every case calls it by name on the same host.
  host.AddCode(
      "function count() { return arguments.length + ':' + Array.prototype.join.call(arguments, ','); }");
  for (const auto& c : cases) {
    EXPECT_EQ(host.Run("count", c.a1, c.a2, c.a3, c.a4, c.a5, c.a6), c.expected) << c.what_it_proves;
  }
}

TEST(ScriptHostRun, ArgumentsArriveAsData) {
  ScriptHost host;
  host.AddCode("function echo(s) { return s.length + ':' + s; }");
  // Length 7 (a, quote, b, backslash, c, newline, d) shows that each special character arrives as
  // one character of data, not as script source.
  EXPECT_EQ(host.Run("echo", "a'b\\c\nd"), "7:a'b\\c\nd");
  // An unknown function gives the empty text and sets the error text.
  EXPECT_EQ(host.Run("nothing_by_this_name", "x"), "");
  EXPECT_FALSE(host.ErrorText().empty());
}

// Calls without an argument differ by property: Timeout() writes -1 over the stored 2500, while
// State(), AllowUI() and SitehWnd() only read what was last written.
TEST(ScriptHostProperties, StoredAndReadBack) {
  ScriptHost host;
  EXPECT_EQ(host.Timeout(), -1) << "no argument writes -1";
  EXPECT_EQ(host.Timeout(2500), 2500);
  EXPECT_EQ(host.Timeout(), -1);

  EXPECT_EQ(host.State(), 0) << "reads only";
  EXPECT_EQ(host.State(3), 3);
  EXPECT_EQ(host.State(), 3) << "no argument keeps the written value";

  EXPECT_TRUE(host.AllowUI());
  EXPECT_FALSE(host.AllowUI(false));
  EXPECT_FALSE(host.AllowUI());

  EXPECT_EQ(host.SitehWnd(), 0);
  EXPECT_EQ(host.SitehWnd(0x1234), 0x1234);
  EXPECT_EQ(host.SitehWnd(), 0x1234);
}

// Kind 1 switches to "vbs", where Eval and ExecuteStatement fail; kind 2 leaves the language as it
// was; kind 0 restores JScript, and evaluation works again.
TEST(ScriptHostLanguage, KindsAndTheirEffect) {
  ScriptHost host;
  EXPECT_EQ(host.Language(), "JScript");
  EXPECT_EQ(host.Eval("1+2"), "3");

  EXPECT_EQ(host.Language(1), "vbs");
  EXPECT_EQ(host.Eval("1+2"), "") << "the engine has no vbs";
  EXPECT_FALSE(host.ErrorText().empty());
  EXPECT_FALSE(host.ExecuteStatement("var x = 1"));

  EXPECT_EQ(host.Language(2), "vbs") << "kind 2 changes nothing";
  EXPECT_EQ(host.Language(0), "JScript") << "no argument or 0 writes JScript";
  EXPECT_EQ(host.Eval("1+2"), "3");
}

// A copy shares the engine, so a function defined through the source can be called through the
// copy, and both return the same GetControl pointer.
TEST(ScriptHostCopy, SharesOneEngine) {
  ScriptHost source;
  ScriptHost copy(source);
  source.ExecuteStatement("function shared() { return 'seen'; }");
  EXPECT_EQ(copy.Eval("shared()"), "seen");
  EXPECT_EQ(copy.GetControl(), source.GetControl());
  // Read back without writing: Timeout() always writes, so the engine is asked directly.
  copy.Timeout(77);
  EXPECT_EQ(source.GetControl()->timeout(), 77);
  // State() only reads, so reading through the source shows the value written through the copy.
  copy.State(5);
  EXPECT_EQ(source.State(), 5);

  // A host built separately gets its own engine, where `shared` is not defined.
  ScriptHost other;
  EXPECT_NE(other.GetControl(), source.GetControl());
  EXPECT_EQ(other.Eval("typeof shared"), "undefined");
}

// Both the copy and the held pointer keep the engine alive after the source is deleted, and each
// still sees the global defined through the source.
TEST(ScriptHostCopy, EngineOutlivesTheSource) {
  std::shared_ptr<Engine> control;
  ScriptHost* source = new ScriptHost;
  ScriptHost copy(*source);
  source->AddCode("var left = 'behind'");
  control = source->GetControl();
  delete source;
  EXPECT_EQ(copy.Eval("left"), "behind");
  EXPECT_EQ(control->eval_text("left"), "behind");
}

// Reset drops both the global and the function and clears the error text.
TEST(ScriptHostReset, DropsCodeAndGlobals) {
  ScriptHost host;
  host.ExecuteStatement("var g = 1; function f() {}");
  host.Reset();
  EXPECT_TRUE(host.ErrorText().empty());
  EXPECT_EQ(host.Eval("typeof g + typeof f"), "undefinedundefined");
}

// The error text belongs to the thread, not to the host: fine's successful Eval clears the error
// that failing set.
TEST(ScriptHostErrorText, ReflectsTheLatestCallOnTheThread) {
  ScriptHost failing;
  ScriptHost fine;
  failing.Eval("(");
  EXPECT_FALSE(failing.ErrorText().empty());
  fine.Eval("1");
  EXPECT_TRUE(failing.ErrorText().empty()) << "a later call by any object replaces it";
}

// A host whose engine could not be created fails every call with its neutral result.
TEST(ScriptHostWithoutEngine, EveryCallFails) {
  ScriptHost host("No.Such.Component");
  EXPECT_EQ(host.GetControl(), nullptr);
  EXPECT_FALSE(host.ErrorText().empty()) << "reports that there is no object";
  EXPECT_FALSE(host.ExecuteStatement("var x = 1"));
  EXPECT_EQ(host.Eval("1"), "");
  EXPECT_FALSE(host.ErrorText().empty());
  EXPECT_EQ(host.Run("f", "a"), "");
  // Setters here return 0 or false instead of the value given.
  EXPECT_EQ(host.Timeout(5), 0);
  EXPECT_EQ(host.State(1), 0);
  EXPECT_FALSE(host.AllowUI(true));
  EXPECT_EQ(host.SitehWnd(9), 0);
  EXPECT_EQ(host.Language(), "");
  host.AddCode("var y = 1");
  // AddCode and Reset return nothing, so the error text is the only sign that they failed.
  EXPECT_EQ(host.ErrorText(), kNoEngineError);
  host.Reset();
  EXPECT_EQ(host.ErrorText(), kNoEngineError);
}

// Each call, right after a success has cleared the error, leaves the no-engine error itself.
TEST(ScriptHostWithoutEngine, EachCallSaysThereIsNoEngine) {
  ScriptHost host("No.Such.Component");
  ScriptHost working;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"ExecuteStatement", [&] { host.ExecuteStatement("1"); }},
      {"Eval", [&] { host.Eval("1"); }},
      {"Reset", [&] { host.Reset(); }},
      {"GetControl", [&] { host.GetControl(); }},
      {"Run", [&] { host.Run("f"); }},
      {"Language", [&] { host.Language(); }},
      {"Timeout", [&] { host.Timeout(); }},
      {"State", [&] { host.State(); }},
      {"AllowUI", [&] { host.AllowUI(); }},
      {"SitehWnd", [&] { host.SitehWnd(); }},
      {"AddCode", [&] { host.AddCode("1"); }},
  };
  for (const auto& [name, call] : calls) {
    // ASSERT stops the loop if the working host does not clear the error, so a stale error is
    // never credited to the next call.
    ASSERT_EQ(working.Eval("1"), "1");
    ASSERT_TRUE(host.ErrorText().empty());
    call();
    EXPECT_EQ(host.ErrorText(), kNoEngineError) << name;
  }
}

}  // namespace
}  // namespace script
