/*
 * Models a JSON document as one root variable inside a script engine. Every read or write builds a
 * script expression from the root name and a path, then evaluates it. The engine comes from
 * `CreateEngine`, which loads the support script and an empty root, and `Parse` replaces it with a
 * fresh one before loading new text. Copies share the same engine through the shared pointer.
 * Sub-documents and element removal work by moving JSON text between the engine and a new document
 * of the same engine class. Without an engine, every evaluation records `kNoEngineError` and
 * returns an empty value.
 */
#include "script/json_document.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "script/engine.h"
#include "script/support_script.h"

namespace script {
namespace {

// printf's "%.13g" with a point whatever the locale: the text becomes script source, where
// "0,25" would be the comma operator.
net::Text format_number(double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
  return error == std::errc{} ? net::Text(buffer, end) : net::Text{};
}

// Truncates toward zero; values beyond int (and NaN) give 0 rather than undefined behaviour.
int truncate_to_int(double value) {
  // Comparisons with NaN are false, so NaN falls into the 0 branch. For example, 3e9 gives 0, and
  // -2147483648.5 gives -2147483648.
  if (!(value > std::numeric_limits<int>::min() - 1.0 && value < std::numeric_limits<int>::max() + 1.0)) {
    return 0;
  }
  return static_cast<int>(value);
}

// The leading decimal digits of `text` as a number; 0 when it starts with none.
int leading_integer(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse stops at the first non-digit, so "12]" gives 12. A leading minus, empty text or no
  // digits all give 0.
  return error == std::errc{} && !text.empty() && text.front() != '-' ? value : 0;
}

std::string index_text(int index) {
  return std::to_string(index);
}

}  // namespace

JsonDocument::JsonDocument() {
  CreateEngine();
}

JsonDocument::JsonDocument(std::string_view engine_class) : engine_class_(engine_class) {
  CreateEngine();
}

JsonDocument::~JsonDocument() = default;
// The defaults copy the shared engine pointer, so a copy evaluates in the same engine and root
// variable until one of them calls `Parse`.
JsonDocument::JsonDocument(const JsonDocument& other) = default;
JsonDocument& JsonDocument::operator=(const JsonDocument& other) = default;

net::Text JsonDocument::dotted(std::string_view path) const {
  return name_ + "." + net::Text(path);
}

net::Text JsonDocument::dotted_or_root(std::string_view path) const {
  return path.empty() ? name_ : dotted(path);
}

net::Text JsonDocument::bracket_aware(std::string_view path) const {
  // A path starting with "[" indexes the root directly, so "[0].x" becomes the root name followed
  // by "[0].x", and "a" becomes the root name, a dot, then "a".
  return path.starts_with("[") ? name_ + net::Text(path) : dotted(path);
}

net::Text JsonDocument::bracket_aware_or_root(std::string_view path) const {
  return path.empty() ? name_ : bracket_aware(path);
}

void JsonDocument::eval(std::string_view code) {
  if (!engine_) {
    set_last_error(kNoEngineError);
    return;
  }
  engine_->eval(code);
}

net::Text JsonDocument::eval_text(std::string_view code) {
  if (!engine_) {
    set_last_error(kNoEngineError);
    return {};
  }
  return engine_->eval_text(code);
}

double JsonDocument::eval_number(std::string_view code) {
  if (!engine_) {
    set_last_error(kNoEngineError);
    return 0;
  }
  return engine_->eval_number(code);
}

bool JsonDocument::eval_bool(std::string_view code) {
  if (!engine_) {
    set_last_error(kNoEngineError);
    return false;
  }
  return engine_->eval_bool(code);
}

void JsonDocument::CreateEngine() {
  std::shared_ptr<Engine> fresh = Engine::create(engine_class_);
  // On failure `engine_` keeps its previous value, which is null both from the constructors and
  // after `Parse`'s reset.
  if (!fresh) {
    return;
  }
  engine_ = std::move(fresh);
  engine_->set_language("JavaScript");
  // The support script is loaded before the root is declared, and `GetCount` relies on its
  // `get__count`.
  engine_->add_code(support_script());
  eval("var " + name_ + "={}");
}

bool JsonDocument::Parse(std::string_view json) {
  if (engine_) {
    // The old engine is dropped so no globals survive from an earlier document. Other copies that
    // share it keep it.
    engine_.reset();
    CreateEngine();
  }
  if (!engine_) {
    set_last_error(kNoEngineError);
    return false;
  }
  // The root is set to null first, so a load that fails leaves null and the check below returns
  // false.
  eval("var " + name_ + "=null");
  // The text is data from outside: it goes to the JSON parser, never to the compiler.
  engine_->load_json(name_, json);
  return eval_bool("null !=" + name_);
}

net::Text JsonDocument::ToJson() {
  return eval_text("JSON.stringify(" + name_ + ")");
}

void JsonDocument::SetMember(std::string_view path, std::string_view value, bool is_json) {
  if (is_json) {
    // An empty JSON value is replaced by an empty object.
    eval(dotted(path) + "= eval(" + net::Text(value.empty() ? "{}" : value) + ")");
  } else {
    eval(dotted(path) + "='" + net::Text(value) + "'");
  }
}

void JsonDocument::SetMemberJson(std::string_view path, std::string_view json) {
  eval(dotted(path) + "= eval(" + net::Text(json) + ")");
}

void JsonDocument::SetMemberNumber(std::string_view path, double value) {
  eval(dotted(path) + "=" + format_number(value));
}

double JsonDocument::GetNumber(std::string_view path) {
  return eval_number(dotted(path));
}

net::Text JsonDocument::GetMemberJson(std::string_view path) {
  return eval_text("JSON.stringify(" + dotted(path) + ")");
}

net::Text JsonDocument::GetText(std::string_view path, bool as_json) {
  // A path beginning with "[" is appended without a dot, in the same way as `bracket_aware`.
  const net::Text target = name_ + (path.starts_with("[") ? "" : ".") + net::Text(path);
  if (as_json) {
    return eval_text("JSON.stringify(" + target + ")");
  }
  if (!engine_) {
    set_last_error(kNoEngineError);
    return {};
  }
  if (TypeOf(path) == JsonType::number) {
    // Numbers go through `format_number`, so the text has at most 13 significant digits and always
    // uses a point.
    return format_number(GetNumber(path));
  }
  return eval_text(target);
}

JsonDocument JsonDocument::document_from(std::string_view source) {
  // The new document gets its own engine of the same class, and its root is parsed from this
  // engine's JSON text.
  JsonDocument document(engine_class_);
  document.Parse(eval_text(source));
  return document;
}

JsonDocument JsonDocument::GetDocument(std::string_view path) {
  return document_from("JSON.stringify(" + bracket_aware(path) + ")");
}

int JsonDocument::GetCount(std::string_view path) {
  const net::Text target = bracket_aware_or_root(path);
  // Duktape enumerates a string's indices; an address must count as no list at all.
  const net::Text type = eval_text("typeof (" + target + ")");
  // A failure in `typeof`, such as a path through a missing member, also counts as no list.
  if (type == "string" || type == "number" || type == "boolean" || !last_error().empty()) {
    return 0;
  }
  // The count is truncated toward zero, and values outside int become 0.
  return truncate_to_int(eval_number("get__count(" + target + ")"));
}

void JsonDocument::Append(std::string_view value, std::string_view path, bool raw) {
  const net::Text target = dotted_or_root(path);
  const char* quote = raw ? "" : "'";
  // A target that is not an array, including a missing member or a scalar, is replaced by an empty
  // array first, so the value becomes its only element.
  eval("if (Object.prototype.toString.call(" + target + ") != '[object Array]') { " + target +
       "=new Array();} " + target + ".push(" + quote + net::Text(value) + quote + ")");
}

JsonDocument JsonDocument::GetElementDocument(int index, std::string_view path) {
  return document_from("JSON.stringify(" + dotted_or_root(path) + "[" + index_text(index) + "])");
}

net::Text JsonDocument::GetElementText(int index, std::string_view path, bool as_json) {
  const net::Text element = dotted_or_root(path) + "[" + index_text(index) + "]";
  return eval_text(as_json ? "JSON.stringify(" + element + ")" : element);
}

void JsonDocument::SetElement(int index, std::string_view value, bool raw) {
  const char* quote = raw ? "" : "'";
  eval(name_ + "[" + index_text(index) + "]=" + quote + net::Text(value) + quote);
}

void JsonDocument::RemoveElement(int index) {
  eval(name_ + ".splice(" + index_text(index) + ",1)");
}

void JsonDocument::RemoveAt(std::string_view path) {
  const int open = net::find_text(path, "[");
  const int close = open == -1 ? -1 : net::find_text(path, "]", open + 1);
  const std::string_view list = open == -1 ? std::string_view{} : path.substr(0, open - 1);
  const std::string_view index =
      close == -1 ? std::string_view{} : path.substr(open, static_cast<std::size_t>(close - open - 1));

  // The removal works on a copy: the list's JSON is read, parsed into a separate document, the
  // element at the leading integer of the index text is spliced out, and the result is written
  // back over the list.
  const net::Text list_json = GetText(list, true);
  net::Text remaining;
  {
    JsonDocument copy(engine_class_);
    copy.Parse(list_json);
    copy.RemoveElement(leading_integer(index));
    remaining = copy.ToJson();
  }
  SetMemberJson(list, remaining);
}

void JsonDocument::InitRoot(int kind) {
  // Kinds 0 and 4 give an object and 5 gives an array. Any other kind leaves the root as it was.
  if (kind == 0 || kind == 4) {
    eval("var " + name_ + "={}");
  } else if (kind == 5) {
    eval("var " + name_ + "=new Array()");
  }
}

void JsonDocument::SetRoot(std::string_view value, bool raw) {
  const char* quote = raw ? "" : "'";
  eval(name_ + "=" + quote + net::Text(value) + quote);
}

bool JsonDocument::Has(std::string_view path) {
  // The loose comparison with null is false for both undefined and null, so a missing member and a
  // null one both count as absent.
  return eval_bool(dotted(path) + " !=null");
}

int JsonDocument::MemberNames(std::vector<net::Text>& names, std::string_view path) {
  net::Text listed =
      eval_text("var ary=''; for (var key in " + dotted_or_root(path) + ") {ary=ary+ key+','; }");
  // These two names are removed wherever they appear in the listing, so they are never reported as
  // members.
  listed = net::replace_all(listed, "toJSONString,", "");
  listed = net::replace_all(listed, "parseJSON,", "");
  // Releases the temporary global `ary`, which the listing left in the engine.
  eval("ary=null");
  names = net::split(listed, ",");
  return static_cast<int>(names.size());
}

JsonType JsonDocument::TypeOf(std::string_view path) {
  const net::Text target = dotted_or_root(path);
  // `==null` matches both undefined and null, so missing and null members both report none.
  if (eval_bool(target + "==null")) {
    return JsonType::none;
  }
  const net::Text type = eval_text("typeof (" + target + ")");
  if (type == "string") {
    return JsonType::string;
  }
  if (type == "object") {
    // `typeof` says "object" for arrays too, so the member's JSON text decides: a leading "["
    // means an array.
    return GetText(path, true).starts_with("[") ? JsonType::array : JsonType::object;
  }
  if (type == "number") {
    return JsonType::number;
  }
  if (type == "boolean") {
    return JsonType::boolean;
  }
  return JsonType::other;
}

void JsonDocument::Clear() {
  // The root becomes an empty object even if it was an array.
  eval(name_ + "={}");
}

}  // namespace script
