/// Ownership of json-c's values. A value and all that it holds belong to one thread at a time.
#pragma once

#include <memory>

struct json_object;

namespace vqsm {

struct JsonCApi;

struct JsonPut {
  const JsonCApi* api = nullptr;
  void operator()(json_object* value) const;
};

/// One reference to a value; empty for a failure, and for JSON's null.
using JsonValue = std::unique_ptr<json_object, JsonPut>;

}  // namespace vqsm
