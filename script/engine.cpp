/*
 * Emulates a script-control object on top of a memory-capped heap, keeping a per-thread last-error
 * text that each call sets or clears. `create` checks the class name and heap, `set_language`
 * enables evaluation only for JScript or JavaScript, and `evaluate`, `run` and `load_json` convert
 * GBK input to UTF-8. Results come back through `from_engine`, which joins UTF-16 surrogate halves
 * before converting to GBK. Property accessors clear the error as they go.
 */
#include "script/engine.h"

#include <string>
#include <vector>

#include "net/codepage.h"
#include "net/utf8.h"

namespace script {
namespace {

// The script control keeps its error per thread; so does this stand-in.
thread_local net::Text t_last_error;

// Every successful or property call ends by clearing this, so callers check `last_error` right
// after the call they care about.
void clear_error() {
  t_last_error.clear();
}

bool same_name(std::string_view a, std::string_view b) {
  // Equal lengths plus containment amount to whole-name equality, under the comparison rule that
  // `contains` applies with its true flag.
  return a.size() == b.size() && net::contains(a, b, true);
}

bool is_javascript(std::string_view language) {
  return same_name(language, "JScript") || same_name(language, "JavaScript");
}

// The surrogate half written in three bytes at `at` (ED A0..BF xx), or 0.
char32_t surrogate_at(std::string_view text, std::size_t at) {
  // Returns 0 when fewer than three bytes remain, so a cut-off half at the end is copied byte by
  // byte.
  if (text.size() - at < 3 || static_cast<unsigned char>(text[at]) != 0xED) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  if (second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80) return 0;
  // The result is always in 0xD800..0xDFFF. For example, ED A0 80 gives 0xD800, and ED B0 80 gives
  // 0xDC00.
  return 0xD000 | (char32_t{second} & 0x3F) << 6 | (third & 0x3F);
}

// The engine's strings are UTF-16 inside and come out with each unit in UTF-8's shape, so a
// character beyond U+FFFF arrives as two three-byte halves. Joined here into the one character
// it is, and a half without its partner becomes U+FFFD: either way GBK then gets one character.
std::string joined_surrogates(std::string_view text) {
  // With no 0xED byte there can be no encoded half, so the text is returned unchanged without
  // scanning.
  if (text.find('\xED') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t half = surrogate_at(text, at);
    if (half == 0) {
      out += text[at++];
      continue;
    }
    // A partner is looked for only after a high half (up to 0xDBFF), and it must be a low half
    // (0xDC00 or more).
    const char32_t low = half <= 0xDBFF ? surrogate_at(text, at + 3) : 0;
    if (low >= 0xDC00) {
      // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written as four bytes in place of six.
      net::append_utf8(0x10000 + ((half - 0xD800) << 10) + (low - 0xDC00), out);
      at += 6;
    } else {
      // A lone half, or a low half with nothing before it, becomes U+FFFD, and only its three
      // bytes are consumed.
      net::append_utf8(net::kReplacementCharacter, out);
      at += 3;
    }
  }
  return out;
}

net::Text from_engine(std::string_view text) {
  return net::utf8_to_gbk_text(joined_surrogates(text));
}

}  // namespace

net::Text last_error() {
  return t_last_error;
}

void set_last_error(std::string_view gbk_text) {
  t_last_error.assign(gbk_text);
}

std::shared_ptr<Engine> Engine::create(std::string_view class_name, std::size_t memory_cap) {
  // Both names are accepted under the same comparison as language names.
  if (!same_name(class_name, "ScriptControl") && !same_name(class_name, "MSScriptControl.ScriptControl")) {
    set_last_error("Cannot create object: unknown class name");
    return nullptr;
  }
  detail::DukHeap heap(memory_cap);
  if (!heap.valid()) {
    set_last_error("Cannot create object: out of memory");
    return nullptr;
  }
  // The error is cleared only on success; each failure above leaves its own message.
  clear_error();
  return std::shared_ptr<Engine>(new Engine(std::move(heap), memory_cap));
}

Engine::Engine(detail::DukHeap heap, std::size_t memory_cap)
    : heap_(std::move(heap)), memory_cap_(memory_cap) {}

void Engine::set_language(std::string_view language) {
  language_.assign(language);
  // Any other language is stored but makes later evaluation and `run` fail with a "not available"
  // error.
  javascript_ = is_javascript(language);
  clear_error();
}

net::Text Engine::language() const {
  clear_error();
  return language_;
}

detail::DukResult Engine::evaluate(std::string_view code, detail::Want want) {
  if (!javascript_) {
    set_last_error("The script language '" + language_ + "' is not available");
    return {};
  }
  // Code arrives as GBK and is converted to UTF-8 before the heap runs it.
  detail::DukResult result = heap_.run_program(net::gbk_to_utf8(code), want);
  // Every evaluation overwrites the error, clearing it on success, so a caller sees only this
  // call's outcome.
  t_last_error = result.ok ? net::Text{} : from_engine(result.error);
  return result;
}

void Engine::add_code(std::string_view code) {
  evaluate(code, detail::Want::nothing);
}

bool Engine::execute_statement(std::string_view statement) {
  return evaluate(statement, detail::Want::nothing).ok;
}

void Engine::eval(std::string_view code) {
  evaluate(code, detail::Want::nothing);
}

net::Text Engine::eval_text(std::string_view code) {
  detail::DukResult result = evaluate(code, detail::Want::text);
  // On failure the text is empty, so callers can tell an empty result from an error only through
  // `last_error`.
  return result.ok ? from_engine(result.text) : net::Text{};
}

double Engine::eval_number(std::string_view code) {
  const detail::DukResult result = evaluate(code, detail::Want::number);
  // Failure yields 0 and, in `eval_bool`, false; `last_error` is again what tells them apart from
  // real results.
  return result.ok ? result.number : 0;
}

bool Engine::eval_bool(std::string_view code) {
  const detail::DukResult result = evaluate(code, detail::Want::boolean);
  return result.ok && result.boolean;
}

net::Text Engine::run(std::string_view procedure, std::span<const net::Text> args) {
  if (!javascript_) {
    set_last_error("The script language '" + language_ + "' is not available");
    return {};
  }
  std::vector<std::string> utf8_args;
  utf8_args.reserve(args.size());
  for (const net::Text& arg : args) {
    utf8_args.push_back(net::gbk_to_utf8(arg));
  }
  // The procedure name and each argument are converted from GBK before the global function is
  // called, and a text result is asked for.
  const detail::DukResult result =
      heap_.call_global(net::gbk_to_utf8(procedure), utf8_args, detail::Want::text);
  t_last_error = result.ok ? net::Text{} : from_engine(result.error);
  return result.ok ? from_engine(result.text) : net::Text{};
}

bool Engine::load_json(std::string_view variable, std::string_view json) {
  // The JSON text goes to the heap's JSON loading rather than being run as code.
  const detail::DukResult result = heap_.put_global_json(net::gbk_to_utf8(variable), net::gbk_to_utf8(json));
  t_last_error = result.ok ? net::Text{} : from_engine(result.error);
  return result.ok;
}

void Engine::reset() {
  detail::DukHeap fresh(memory_cap_);
  // The fresh heap is built first, so if it fails the old heap and its globals stay in place.
  if (!fresh.valid()) {
    set_last_error("Reset failed: out of memory");
    return;
  }
  heap_ = std::move(fresh);
  clear_error();
}

int Engine::timeout() const {
  clear_error();
  return timeout_;
}

void Engine::set_timeout(int ms) {
  timeout_ = ms;
  clear_error();
}

int Engine::state() const {
  clear_error();
  return state_;
}

void Engine::set_state(int value) {
  state_ = value;
  clear_error();
}

bool Engine::allow_ui() const {
  clear_error();
  return allow_ui_;
}

void Engine::set_allow_ui(bool value) {
  allow_ui_ = value;
  clear_error();
}

int Engine::site_hwnd() const {
  clear_error();
  return site_hwnd_;
}

void Engine::set_site_hwnd(int hwnd) {
  site_hwnd_ = hwnd;
  clear_error();
}

}  // namespace script
