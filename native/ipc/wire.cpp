#include "ipc/wire.h"

namespace fennlow {

namespace {

// A size a little over the compact text's: strings grow by their escapes (a
// project's text inside an answer has a quote in every key).
size_t dumped_size_guess(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const size_t n = value.get_ref<const std::string&>().size();
      return n + n / 8 + 2;
    }
    case Json::value_t::object: {
      size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + dumped_size_guess(*it);
      return n;
    }
    case Json::value_t::array: {
      size_t n = 2;
      for (const auto& element : value) n += 1 + dumped_size_guess(element);
      return n;
    }
    default: return 24;
  }
}

// As dump_json: never throws, bytes that are not UTF-8 become U+FFFD.
Bytes dump_bytes(const Json& value) {
  Bytes out;
  out.reserve(dumped_size_guess(value));
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return out;
}

}  // namespace

Bytes wire_body(Reply&& reply) {
  switch (reply.kind) {
    case Reply::Kind::Value: return dump_bytes(reply.value);
    case Reply::Kind::Bytes: return std::move(reply.bytes);
    default: return dump_bytes(reply.wire_json());
  }
}

}  // namespace fennlow
