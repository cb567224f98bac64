/*
 * Turns the JSON body of a call into typed C++ values, or throws a rejection that names the key
 * and the command. Typed reads go through lookup, which finds the key, then through a convert
 * specialization, which checks the JSON type and either fills the value or writes a reason.
 * text_view and any skip convert, the first to avoid a copy and the second to accept every type. A
 * refused argument ends in fail, whose ArgRejection the dispatcher's run_body turns into a
 * plain-text reply.
 */
#include "ipc/args.h"

#include <cmath>
#include <limits>

namespace fennlow {

namespace {

// Arrays and objects are named by kind alone, without their contents; scalars show their value.
std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + dump_json(v) + "`";
    case Json::value_t::string: return "string " + dump_json(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Converts one value or explains why it does not fit.
template <class T>
bool convert(const Json& v, T& out, std::string& why);

template <>
bool convert(const Json& v, std::string& out, std::string& why) {
  // The comma expression stores the reason first and then returns false, leaving out as it was.
  if (!v.is_string()) return why = describe_mismatch(v, "a string"), false;
  out = v.get<std::string>();
  return true;
}
template <>
bool convert(const Json& v, bool& out, std::string& why) {
  if (!v.is_boolean()) return why = describe_mismatch(v, "a boolean"), false;
  out = v.get<bool>();
  return true;
}
template <>
bool convert(const Json& v, int64_t& out, std::string& why) {
  if (v.is_number_integer()) return out = v.get<int64_t>(), true;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return why = "invalid value: " + describe_value(v) + ", expected i64", false;
    }
    return out = static_cast<int64_t>(v.get<uint64_t>()), true;
  }
  return why = describe_mismatch(v, "i64"), false;
}
template <>
bool convert(const Json& v, uint64_t& out, std::string& why) {
  // Unsigned is tested first so that values above the int64_t maximum are read whole. A signed -3
  // falls through to the next branch and gives "invalid value: integer `-3`, expected u64".
  if (v.is_number_unsigned()) return out = v.get<uint64_t>(), true;
  if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) return why = "invalid value: " + describe_value(v) + ", expected u64", false;
    return out = static_cast<uint64_t>(v.get<int64_t>()), true;
  }
  return why = describe_mismatch(v, "u64"), false;
}
template <>
bool convert(const Json& v, double& out, std::string& why) {
  // Integers pass too, so 5 reads as 5.0; whole numbers beyond 2^53 may be rounded.
  if (!v.is_number()) return why = describe_mismatch(v, "f64"), false;
  out = v.get<double>();
  return true;
}
template <>
bool convert(const Json& v, std::vector<std::string>& out, std::string& why) {
  if (!v.is_array()) return why = describe_mismatch(v, "a sequence"), false;
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    // One wrong item refuses the whole list, and the reason doesn't give its position. out then
    // holds the items before it, which the callers drop by throwing.
    if (!item.is_string()) return why = describe_mismatch(item, "a string"), false;
    out.push_back(item.get<std::string>());
  }
  return true;
}
template <>
bool convert(const Json& v, Json& out, std::string& why) {
  // Only an object passes, so required<Json> is narrower than any().
  if (!v.is_object()) return why = describe_mismatch(v, "a map"), false;
  out = v;
  return true;
}

}  // namespace

std::string describe_mismatch(const Json& value, const char* expected) {
  return "invalid type: " + describe_value(value) + ", expected " + expected;
}

const Json* Args::lookup(const char* key) const {
  // Index 1 is the bytes payload, which has no keys, so even an optional read is rejected here.
  if (body_.index() == 1) {
    fail(key, "command " + command_ + " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  const Json& body = std::get<0>(body_);
  // Any other JSON body counts as having no keys: required reads report a missing key, optional
  // ones give nothing.
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// Never returns, which is why callers dereference their pointer right after the null check.
void Args::fail(const char* key, const std::string& why) const {
  throw ArgRejection("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
}

std::string_view Args::text_view(const char* key) const {
  const Json* v = lookup(key);
  if (v == nullptr) fail(key, "command " + command_ + " missing required key " + key);
  if (!v->is_string()) fail(key, describe_mismatch(*v, "a string"));
  // get_ref refers to the string stored in the body; get would return a temporary and leave the
  // view dangling.
  return v->get_ref<const std::string&>();
}

template <class T>
T Args::required(const char* key) const {
  const Json* v = lookup(key);
  if (v == nullptr) fail(key, "command " + command_ + " missing required key " + key);
  T out{};
  std::string why;
  // A key holding null is present, so it is refused here as a wrong type, not above as missing.
  if (!convert(*v, out, why)) fail(key, why);
  return out;
}

template <class T>
std::optional<T> Args::optional(const char* key) const {
  const Json* v = lookup(key);
  // Absent and null both mean no value, but a wrong type is still rejected.
  if (v == nullptr || v->is_null()) return std::nullopt;
  T out{};
  std::string why;
  if (!convert(*v, out, why)) fail(key, why);
  return out;
}

Json Args::any(const char* key) const {
  const Json* v = lookup(key);
  if (v == nullptr) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

Json Args::record(const char* key) const { return required<Json>(key); }
std::optional<Json> Args::opt_record(const char* key) const { return optional<Json>(key); }

// The template bodies live in this source file, so callers elsewhere link against these
// instantiations. A new argument type needs a convert specialization and its lines here.
template std::string Args::required<std::string>(const char*) const;
template bool Args::required<bool>(const char*) const;
template int64_t Args::required<int64_t>(const char*) const;
template uint64_t Args::required<uint64_t>(const char*) const;
template double Args::required<double>(const char*) const;
template std::vector<std::string> Args::required<std::vector<std::string>>(const char*) const;
template Json Args::required<Json>(const char*) const;
template std::optional<std::string> Args::optional<std::string>(const char*) const;
template std::optional<bool> Args::optional<bool>(const char*) const;
template std::optional<int64_t> Args::optional<int64_t>(const char*) const;
template std::optional<uint64_t> Args::optional<uint64_t>(const char*) const;
template std::optional<double> Args::optional<double>(const char*) const;
template std::optional<std::vector<std::string>> Args::optional<std::vector<std::string>>(const char*) const;
template std::optional<Json> Args::optional<Json>(const char*) const;

}  // namespace fennlow
