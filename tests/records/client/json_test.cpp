#include <gmock/gmock.h>

#include <string>
#include <utility>

#include "support/records_fixture.h"

namespace vqsm::test {
namespace {

class TivaJson : public RecordsTest {};

TEST(Ratings, TheGeneralRatingDecidesWhenItIsKnown) {
  const struct {
    int32_t genR, nhR;
    bool clean, malicious;
  } cases[] = {{-1, -1, false, false}, {9, 50, true, false},    {10, 0, false, false},
               {-1, 9, true, false},   {-1, 10, false, false},  {-2, -1, true, false},
               {50, 90, false, true},  {101, 89, false, false}, {100, -1, false, true}};
  for (const auto& c : cases) {
    const TivaReputationInfo info = {.genR = c.genR, .nhR = c.nhR};
    EXPECT_EQ(IsReputationClean(info), c.clean) << &c - cases;
    EXPECT_EQ(IsReputationMalicious(info), c.malicious) << &c - cases;
  }
}

TEST_F(TivaJson, EachKeyOfAReplyFindsItsPlace) {
  TivaReply reply = client_
                        .ParseTivaReply(R"({"p_r":7,"umi":"6","nh_r":5.5,"aq_r":4,"hy_r":3,"hi_r":2,
      "gen_r":1,"GEN_R":0,"ttls":60,"upstr":{"det":1},"infname":"Worm"})")
                        .value();
  using Words = std::array<int32_t, 15>;
  EXPECT_EQ(std::bit_cast<Words>(reply.info),
            (Words{1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(reply.timeToLive, 60U);
  EXPECT_EQ(reply.requestedFields, R"({ "det": 1 })");
  EXPECT_EQ(reply.infectionName, "Worm");

  reply = client_.ParseTivaReply(R"({"gen_r":null,"nh_r":95,"upstr":"a","infname":null})").value();
  EXPECT_EQ(reply.info, TivaReputationInfo{.nhR = 95});
  EXPECT_EQ(reply.requestedFields, R"("a")");
  EXPECT_EQ(reply.infectionName, "");

  // Only what follows the object may be left of a further value.
  const std::string endings[] = {" \r\n\t", std::string(1, '\0')};
  for (const std::string& ending : endings) {
    EXPECT_TRUE(client_.ParseTivaReply(R"({"gen_r":1})" + ending)) << ending;
  }
}

TEST_F(TivaJson, WhatIsNoRatingNeverReadsAsClean) {
  const std::string replies[] = {"",
                                 "null",
                                 "0",
                                 R"("gen_r")",
                                 R"([{"gen_r":0}])",
                                 R"({"gen_r":0)",
                                 R"({"ttls":1,"upstr":{}})",
                                 R"({"gen_r":0}, more)",
                                 R"({"gen_r":0}{"gen_r":95})",
                                 std::string(R"({"gen_r":0})") + '\0' + "cut",
                                 std::string(100'000, '['),
                                 R"({"gen_r":0,"a":")" + std::string(5'000'000, 'x')};
  for (const std::string& reply : replies) {
    EXPECT_FALSE(client_.ParseTivaReply(reply)) << reply.substr(0, 30);
  }
  for (const std::string value : {"null", "false", "true", "[]", "{}", "NaN", "-Infinity", R"("")",
                                  R"("bad")", R"("0x5F")", R"("1e2")", R"("-")"}) {
    EXPECT_FALSE(client_.ParseTivaReply(R"({"gen_r":)" + value + "}")) << value;
  }
  for (const std::string value : {"4294967296", "1e99", R"("99999999999999999999999")"}) {
    const auto reply = client_.ParseTivaReply(R"({"gen_r":)" + value + "}");
    EXPECT_FALSE(reply && IsReputationClean(reply->info)) << value;
  }
}

TEST_F(TivaJson, BuildsDocumentsInOrderAndReadsThemBack) {
  JsonValue object = client_.JsonNewObject();
  client_.JsonAddWideString(object, "z", L"\u00e4\"");
  client_.JsonAddInt(object, "n", -5);
  client_.JsonAddObject(object, "parsed", client_.JsonParse("42"));
  client_.JsonAddObject(object, "broken", client_.JsonParse("{"));
  EXPECT_THAT(client_.CollectJsonKeys(client_.JsonToString(object)),
              testing::ElementsAre("z", "n", "parsed"));
  EXPECT_THAT(client_.CollectJsonKeys("[1]"), testing::IsEmpty());

  JsonValue array = client_.JsonNewArray();
  client_.JsonArrayPut(array, 0, std::move(object));
  client_.JsonAddInt(array, "not an object", 1);
  EXPECT_EQ(client_.JsonToString(array),
            "[ { \"z\": \"\xC3\xA4\\\"\", \"n\": -5, \"parsed\": 42 } ]");
  EXPECT_FALSE(client_.JsonArrayGet(array, 1));

  const JsonValue member = client_.JsonObjectGet(client_.JsonArrayGet(array, 0), "z");
  array.reset();
  EXPECT_EQ(client_.JsonGetString(member), "\xC3\xA4\"");
}

}  // namespace
}  // namespace vqsm::test
