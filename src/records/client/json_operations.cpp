// How the reputation client builds and reads JSON values.
#include <tuple>
#include <utility>

#include "host/util/text.h"
#include "records/client/json_c_api.h"
#include "records/client/tiva_client.h"

namespace vqsm {
namespace {

// json-c asserts on a value of the wrong kind.
bool Is(const JsonCApi* json, const JsonValue& value, json_type type) {
  return json != nullptr && json->Is(value, type);
}

/// json-c takes the reference over only when it has added the value.
void HandOver(JsonValue value, int addResult) {
  if (addResult == 0) std::ignore = value.release();
}

}  // namespace

JsonValue CTivaClient::JsonParse(std::string_view text) const {
  return Json() ? Json()->Parse(text) : nullptr;
}

JsonValue CTivaClient::JsonNewObject() const {
  return Json() ? Json()->Own(Json()->newObject()) : nullptr;
}

JsonValue CTivaClient::JsonNewArray() const {
  return Json() ? Json()->Own(Json()->newArray()) : nullptr;
}

std::string CTivaClient::JsonToString(const JsonValue& value) const {
  return Json() && value ? Json()->ToText(value.get()) : "";
}

std::vector<std::string> CTivaClient::CollectJsonKeys(std::string_view text) const {
  std::vector<std::string> keys;
  const JsonValue object = JsonParse(text);
  if (!object) return keys;
  for (const JsonMember& member : Json()->MembersOf(object)) keys.emplace_back(member.key);
  return keys;
}

void CTivaClient::JsonAddObject(const JsonValue& object, const char* key, JsonValue value) const {
  if (!Is(Json(), object, json_type_object) || !value) return;
  const int result = Json()->memberAdd(object.get(), key, value.get());
  HandOver(std::move(value), result);
}

void CTivaClient::JsonAddString(const JsonValue& object, const char* key,
                                const std::string& value) const {
  if (Json()) JsonAddObject(object, key, Json()->Own(Json()->newString(value.c_str())));
}

void CTivaClient::JsonAddWideString(const JsonValue& object, const char* key,
                                    std::wstring_view value) const {
  std::string utf8;
  if (WideToUtf8(value, utf8)) JsonAddString(object, key, utf8);
}

void CTivaClient::JsonAddInt(const JsonValue& object, const char* key, int32_t value) const {
  if (Json()) JsonAddObject(object, key, Json()->Own(Json()->newInt(value)));
}

void CTivaClient::JsonArrayPut(const JsonValue& array, size_t index, JsonValue value) const {
  if (!Is(Json(), array, json_type_array) || !value) return;
  const int result = Json()->arrayPut(array.get(), index, value.get());
  HandOver(std::move(value), result);
}

JsonValue CTivaClient::JsonArrayGet(const JsonValue& array, size_t index) const {
  if (!Is(Json(), array, json_type_array) || !Json()->arrayGet) return nullptr;
  return Json()->Share(Json()->arrayGet(array.get(), index));
}

JsonValue CTivaClient::JsonObjectGet(const JsonValue& object, const char* key) const {
  if (!Is(Json(), object, json_type_object) || !Json()->memberGet) return nullptr;
  return Json()->Share(Json()->memberGet(object.get(), key));
}

std::optional<std::string> CTivaClient::JsonGetString(const JsonValue& value) const {
  if (!Json() || !value || !Json()->getString) return std::nullopt;
  const char* text = Json()->getString(value.get());
  if (!text) return std::nullopt;
  return text;
}

}  // namespace vqsm
