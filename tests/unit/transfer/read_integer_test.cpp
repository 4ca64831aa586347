/*
 * Checks transfer::read_integer, which reads a JSON value as a 64-bit integer and reports a
 * status, a value and a problem text. Numbers are truncated toward zero and clamped to the int64
 * range. Strings holding a signed whole number, with blanks around it, are parsed and clamped the
 * same way; any other string gives not_whole_number, and every other JSON kind gives wrong_kind.
 * The field form reads a member of a message and treats a missing member as zero.
 */
#include "transfer/transfer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

using namespace zemrix;
using Status = transfer::IntegerReading::Status;

namespace {

// Out-of-range input is clamped to these ends, not rejected or wrapped. Both 1e30 and the unsigned
// 18446744073709551615 read as HIGHEST.
constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();

struct IntegerCase {
  const char* json;  // the value as JSON text
  Status status;
  std::int64_t value;
};

// Every case is read from both JSON flavours the program uses.
TEST(ReadInteger, NumbersAndWholeNumberTexts) {
  const IntegerCase cases[] = {
      {"0", Status::ok, 0},
      {"10", Status::ok, 10},
      {"-5", Status::ok, -5},
      {"2147483648", Status::ok, 2147483648LL},
      {"10.9", Status::ok, 10},
      {"-10.9", Status::ok, -10},
      {"0.5", Status::ok, 0},
      {"1e3", Status::ok, 1000},
      {"1e30", Status::ok, HIGHEST},
      {"-1e30", Status::ok, LOWEST},
      {"18446744073709551615", Status::ok, HIGHEST},
      {R"("42")", Status::ok, 42},
      {R"(" 42 ")", Status::ok, 42},
      {R"("\t7\n")", Status::ok, 7},
      {R"("+7")", Status::ok, 7},
      {R"("-7")", Status::ok, -7},
      {R"("007")", Status::ok, 7},
      {R"("9223372036854775807")", Status::ok, HIGHEST},
      {R"("-9223372036854775808")", Status::ok, LOWEST},
      {R"("9223372036854775808")", Status::ok, HIGHEST},
      {R"("99999999999999999999999")", Status::ok, HIGHEST},
      {R"("-99999999999999999999999")", Status::ok, LOWEST},
      {R"("10.5")", Status::not_whole_number, 0},
      {R"("1e3")", Status::not_whole_number, 0},
      {R"("")", Status::not_whole_number, 0},
      {R"("  ")", Status::not_whole_number, 0},
      {R"("+")", Status::not_whole_number, 0},
      {R"("- 5")", Status::not_whole_number, 0},
      {R"("5 5")", Status::not_whole_number, 0},
      {R"("0x10")", Status::not_whole_number, 0},
      {R"("deset")", Status::not_whole_number, 0},
      {"null", Status::wrong_kind, 0},
      {"true", Status::wrong_kind, 0},
      {"[1]", Status::wrong_kind, 0},
      {R"({"n": 1})", Status::wrong_kind, 0},
  };
  // value is checked only for ok cases. problem must be the fixed text for not_whole_number and
  // empty for ok and wrong_kind alike.
  for (const auto& c : cases) {
    for (const transfer::IntegerReading& read :
         {transfer::read_integer(nlohmann::json::parse(c.json)), transfer::read_integer(nlohmann::ordered_json::parse(c.json))}) {
      EXPECT_EQ(read.status, c.status) << c.json;
      if (c.status == Status::ok) {
        EXPECT_EQ(read.value, c.value) << c.json;
      }
      EXPECT_EQ(read.problem, c.status == Status::not_whole_number ? "Velicina fajla nije cio broj" : "") << c.json;
    }
  }
}

// An absent key reads as ok with 0. A key present with null, or a message that is not an object,
// gives wrong_kind. A floating field truncates, so 3.7 reads as 3.
TEST(ReadInteger, FieldOfAMessageMissingCountsAsZero) {
  const auto message = nlohmann::ordered_json::parse(R"({"type": "file_begin", "size": "12", "name": null})");
  EXPECT_EQ(transfer::read_integer(message, "size").value, 12);
  const auto missing = transfer::read_integer(message, "velicina");
  EXPECT_TRUE(missing.ok());
  EXPECT_EQ(missing.value, 0);
  EXPECT_EQ(transfer::read_integer(message, "name").status, Status::wrong_kind);
  EXPECT_EQ(transfer::read_integer(nlohmann::json::array(), "size").status, Status::wrong_kind);
  EXPECT_EQ(transfer::read_integer(nlohmann::json::parse(R"({"size": 3.7})"), "size").value, 3);
}

}  // namespace
