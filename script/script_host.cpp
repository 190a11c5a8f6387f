/*
 * Wraps one script Engine in a ScriptHost whose calls all pass through with_engine. A host whose
 * engine could not be created therefore answers every call with a neutral value and records
 * kNoEngineError instead of touching a null engine. Both constructors ask Engine::create for the
 * engine and set JScript as its language when creation worked. Errors are read back through
 * last_error(): ErrorText returns it, and ExecuteStatement checks it after running.
 */
#include "script/script_host.h"

#include <array>
#include <type_traits>

#include "script/engine.h"

namespace script {
namespace {

// Every call on a host goes through here: without an engine it records the error a missing
// component gives and returns the neutral value (false, 0, empty) instead of running the call.
template <typename Call>
auto with_engine(const std::shared_ptr<Engine>& engine, Call call) {
  using Result = std::invoke_result_t<Call, Engine&>;
  // Result() is false for bool, 0 for int, a default net::Text for text and an empty shared_ptr
  // for GetControl; with a void call it is a plain return.
  if (!engine) {
    set_last_error(kNoEngineError);
    return Result();
  }
  return call(*engine);
}

}  // namespace

ScriptHost::ScriptHost() : ScriptHost("ScriptControl") {}

// The language is set only when creation succeeded, so a null engine records nothing here; the
// first later call records the error.
ScriptHost::ScriptHost(std::string_view class_name) : engine_(Engine::create(class_name)) {
  if (engine_) {
    engine_->set_language("JScript");
  }
}

ScriptHost::~ScriptHost() = default;
// Copies share the same Engine through the shared_ptr, so a statement run or setting changed
// through one host is seen by every copy.
ScriptHost::ScriptHost(const ScriptHost& other) = default;
ScriptHost& ScriptHost::operator=(const ScriptHost& other) = default;

bool ScriptHost::ExecuteStatement(std::string_view statement) {
  return with_engine(engine_, [&](Engine& engine) {
    engine.execute_statement(statement);
    // Success is judged from last_error() after the statement, so it holds only as far as the
    // engine records its failures there.
    return last_error().empty();
  });
}

net::Text ScriptHost::Eval(std::string_view expression) {
  return with_engine(engine_, [&](Engine& engine) { return engine.eval_text(expression); });
}

void ScriptHost::Reset() {
  with_engine(engine_, [](Engine& engine) { engine.reset(); });
}

net::Text ScriptHost::ErrorText() const {
  return last_error();
}

std::shared_ptr<Engine> ScriptHost::GetControl() const {
  return with_engine(engine_, [&](Engine&) { return engine_; });
}

net::Text ScriptHost::Run(std::string_view procedure, std::optional<std::string_view> arg1,
                          std::optional<std::string_view> arg2, std::optional<std::string_view> arg3,
                          std::optional<std::string_view> arg4, std::optional<std::string_view> arg5,
                          std::optional<std::string_view> arg6) {
  return with_engine(engine_, [&](Engine& engine) {
    // Arguments are taken up to the first absent one: Run("f", "a", "b", nullopt, "d") passes two,
    // and "d" is not passed.
    const std::array<const std::optional<std::string_view>*, 6> given = {&arg1, &arg2, &arg3,
                                                                         &arg4, &arg5, &arg6};
    std::array<net::Text, 6> args{};
    std::size_t count = 0;
    while (count < given.size() && given[count]->has_value()) {
      args[count] = net::Text(**given[count]);
      ++count;
    }
    return engine.run(procedure, std::span<const net::Text>(args.data(), count));
  });
}

net::Text ScriptHost::Language(int kind) {
  return with_engine(engine_, [&](Engine& engine) {
    // Any kind other than 0 or 1 changes nothing and only reports the current language.
    if (kind == 0) {
      engine.set_language("JScript");
    } else if (kind == 1) {
      engine.set_language("vbs");
    }
    return engine.language();
  });
}

int ScriptHost::Timeout(std::optional<int> ms) {
  return with_engine(engine_, [&](Engine& engine) {
    // Without a value -1 is passed, so this call always sets the timeout before reading it back,
    // unlike the setters below, which change a value only when one is given.
    engine.set_timeout(ms.value_or(-1));
    return engine.timeout();
  });
}

int ScriptHost::State(std::optional<int> value) {
  return with_engine(engine_, [&](Engine& engine) {
    if (value) engine.set_state(*value);
    return engine.state();
  });
}

bool ScriptHost::AllowUI(std::optional<bool> value) {
  return with_engine(engine_, [&](Engine& engine) {
    if (value) engine.set_allow_ui(*value);
    return engine.allow_ui();
  });
}

int ScriptHost::SitehWnd(std::optional<int> hwnd) {
  return with_engine(engine_, [&](Engine& engine) {
    if (hwnd) engine.set_site_hwnd(*hwnd);
    return engine.site_hwnd();
  });
}

void ScriptHost::AddCode(std::string_view code) {
  with_engine(engine_, [&](Engine& engine) { engine.add_code(code); });
}

}  // namespace script
