// From the text of the service's reply to its ratings.
#include <algorithm>

#include "host/util/bounded_text.h"
#include "records/client/json_c_api.h"
#include "records/client/tiva_client.h"

namespace vqsm {
namespace {

struct RatingKey {
  std::string_view name;
  int32_t TivaReputationInfo::* rating;
};

constexpr RatingKey kRatingKeys[] = {
    {"gen_r", &TivaReputationInfo::genR}, {"hi_r", &TivaReputationInfo::hiR},
    {"hy_r", &TivaReputationInfo::hyR},   {"aq_r", &TivaReputationInfo::aqR},
    {"nh_r", &TivaReputationInfo::nhR},   {"umi", &TivaReputationInfo::umi},
    {"p_r", &TivaReputationInfo::pR},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, IsDigit); }

std::string_view WithoutSign(std::string_view text) {
  return text.starts_with('-') ? text.substr(1) : text;
}

/// Digits with an optional fraction: json-c reads a text only as far as its first other character.
bool IsDecimalText(std::string_view text) {
  const size_t point = text.find('.');
  return IsDigits(WithoutSign(text.substr(0, point))) &&
         (point == std::string_view::npos || IsDigits(text.substr(point + 1)));
}

/// json-c turns all other values, and NaN, into numbers that would mean clean.
bool IsNumber(const JsonCApi& json, json_object* value) {
  const json_type type = value ? json.getType(value) : json_type_null;
  if (type == json_type_int) return true;
  if (type != json_type_double && type != json_type_string) return false;
  const std::string text = json.ToText(value);
  if (text.size() < 2) return false;
  if (type == json_type_double) return IsDigit(WithoutSign(text).front());
  const std::string_view unquoted = std::string_view(text).substr(1, text.size() - 2);
  return IsDecimalText(unquoted);
}

/// True when the member is a rating.
bool TakeRating(const JsonCApi& json, const JsonMember& member, TivaReputationInfo& info) {
  const auto* key = std::ranges::find(kRatingKeys, member.key, &RatingKey::name);
  if (key == std::end(kRatingKeys) || !IsNumber(json, member.value)) return false;
  info.*(key->rating) = json.getInt(member.value);
  return true;
}

void TakeDetail(const JsonCApi& json, const JsonMember& member, TivaReply& reply) {
  const std::string_view key = member.key;
  if (key == "ttls") {
    reply.timeToLive = static_cast<uint32_t>(json.getInt(member.value));
  } else if (key == "upstr") {
    reply.requestedFields = json.ToText(member.value);
  } else if (key == "infname" && json.getString) {
    reply.infectionName = TextOrEmpty(json.getString(member.value));
  }
}

}  // namespace

std::optional<TivaReply> CTivaClient::ParseTivaReply(std::string_view text) const {
  const JsonValue object = JsonParse(text);
  if (!object) return std::nullopt;
  TivaReply reply;
  bool rated = false;
  for (const JsonMember& member : Json()->MembersOf(object)) {
    if (TakeRating(*Json(), member, reply.info)) {
      rated = true;
    } else {
      TakeDetail(*Json(), member, reply);
    }
  }
  if (!rated) return std::nullopt;
  return reply;
}

}  // namespace vqsm
