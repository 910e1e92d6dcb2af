/// The entries of `json_c.dll`, through which all JSON work of the reputation client goes. Its
/// headers give only the types: nothing links against it. Read-only once it is bound.
#pragma once

#include <json-c/json.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/util/handles.h"
#include "records/client/json_value.h"

namespace vqsm {

struct JsonMember {
  const char* key;
  json_object* value;  ///< Null for JSON's null.
};

struct JsonCApi {
  /// None unless every required entry is there.
  ModuleHolder Bind(const std::wstring& path);

  /// Takes over a reference.
  JsonValue Own(json_object* value) const { return {value, {this}}; }
  /// Takes a further reference.
  JsonValue Share(json_object* value) const { return Own(value ? objectGet(value) : nullptr); }
  bool Is(const JsonValue& value, json_type type) const {
    return value && getType(value.get()) == type;
  }

  /// None unless the text is one JSON value, with nothing but blanks after it.
  JsonValue Parse(std::string_view text) const;
  std::string ToText(json_object* value) const;
  /// In the object's order, and valid while it lives; none for a value that is no object.
  std::vector<JsonMember> MembersOf(const JsonValue& object) const;

  decltype(&json_tokener_new) tokenerNew = nullptr;
  decltype(&json_tokener_free) tokenerFree = nullptr;
  decltype(&json_object_put) objectPut = nullptr;
  decltype(&json_object_get) objectGet = nullptr;
  decltype(&json_object_get_int) getInt = nullptr;
  decltype(&json_object_get_object) getObject = nullptr;
  decltype(&json_tokener_parse_ex) tokenerParse = nullptr;
  decltype(&json_object_to_json_string) toJsonString = nullptr;
  decltype(&json_object_get_type) getType = nullptr;
  decltype(&json_object_new_object) newObject = nullptr;
  decltype(&json_object_new_array) newArray = nullptr;
  decltype(&json_object_new_int) newInt = nullptr;
  decltype(&json_object_object_add) memberAdd = nullptr;
  decltype(&json_object_new_string) newString = nullptr;
  decltype(&json_object_array_put_idx) arrayPut = nullptr;
  decltype(&json_object_array_length) arrayLength = nullptr;
  decltype(&json_object_object_del) memberDelete = nullptr;

  // Optional.
  decltype(&json_object_array_get_idx) arrayGet = nullptr;
  decltype(&json_object_from_file) fromFile = nullptr;
  decltype(&json_object_get_string) getString = nullptr;
  decltype(&json_object_object_get) memberGet = nullptr;
};

}  // namespace vqsm
