#include "records/client/json_c_api.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "host/util/bounded_text.h"
#include "host/util/libraries.h"

namespace vqsm {
namespace {

using std::string_view_literals::operator""sv;

/// What may follow the one value of a text.
constexpr std::string_view kBlanksAndTerminator = " \t\r\n\0"sv;

}  // namespace

void JsonPut::operator()(json_object* value) const { api->objectPut(value); }

ModuleHolder JsonCApi::Bind(const std::wstring& path) {
  const ExportTableEntry table[] = {
      {tokenerNew, "json_tokener_new"},
      {tokenerFree, "json_tokener_free"},
      {objectPut, "json_object_put"},
      {objectGet, "json_object_get"},
      {getInt, "json_object_get_int"},
      {getObject, "json_object_get_object"},
      {tokenerParse, "json_tokener_parse_ex"},
      {toJsonString, "json_object_to_json_string"},
      {getType, "json_object_get_type"},
      {newObject, "json_object_new_object"},
      {newArray, "json_object_new_array"},
      {newInt, "json_object_new_int"},
      {memberAdd, "json_object_object_add"},
      {newString, "json_object_new_string"},
      {arrayPut, "json_object_array_put_idx"},
      {arrayGet, "json_object_array_get_idx", Export::Optional},
      {fromFile, "json_object_from_file", Export::Optional},
      {getString, "json_object_get_string", Export::Optional},
      {memberGet, "json_object_object_get", Export::Optional},
      {arrayLength, "json_object_array_length"},
      {memberDelete, "json_object_object_del"},
  };
  return BindLibrary(path, table);
}

JsonValue JsonCApi::Parse(std::string_view text) const {
  if (text.size() >= INT_MAX) return nullptr;
  const std::unique_ptr<json_tokener, decltype(tokenerFree)> tokener(tokenerNew(), tokenerFree);
  if (!tokener) return nullptr;
  // With its terminator, or json-c waits for more digits of a number that ends the text.
  const std::string whole(text);
  const std::string_view terminated(whole.c_str(), whole.size() + 1);
  JsonValue value =
      Own(tokenerParse(tokener.get(), terminated.data(), static_cast<int>(terminated.size())));
  if (tokener->err != json_tokener_success) return nullptr;
  // json-c stops after the first value. A reply cut short and joined to another is not the
  // answer that its first part would be.
  const auto end = static_cast<size_t>(std::max(tokener->char_offset, 0));
  if (terminated.find_first_not_of(kBlanksAndTerminator, end) != std::string_view::npos) {
    return nullptr;
  }
  return value;
}

std::string JsonCApi::ToText(json_object* value) const {
  return std::string(TextOrEmpty(toJsonString(value)));
}

std::vector<JsonMember> JsonCApi::MembersOf(const JsonValue& object) const {
  std::vector<JsonMember> members;
  if (!Is(object, json_type_object)) return members;
  for (const lh_entry* entry = getObject(object.get())->head; entry; entry = entry->next) {
    members.push_back({static_cast<const char*>(entry->k),
                       static_cast<json_object*>(const_cast<void*>(entry->v))});
  }
  return members;
}

}  // namespace vqsm
