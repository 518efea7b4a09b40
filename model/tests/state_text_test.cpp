#include "model/state_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravelin::model {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Encode, KnownTexts) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  const Case cases[] = {
      {{}, ""},
      {bytes_of("f"), "Zg=="},
      {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg=="},
      {bytes_of("fooba"), "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {bytes_of("AB"), "QUI="},
      {bytes_of("ABC"), "QUJD"},
      {{0x00, 0x00, 0x00}, "AAAA"},
      {{0xFB, 0xFF, 0xBF}, "+/+/"},  // the last two alphabet characters
      {{0xFF}, "/w=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.out;
}

TEST(Base64Decode, AcceptedTexts) {
  struct Case {
    std::string in;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n\f\r", {}},  // white space only
      {"QUI=", bytes_of("AB")},
      {"QUI", bytes_of("AB")},  // padding is optional
      {"Q U\nI =", bytes_of("AB")},
      {"\r\nQ\tU\fI=\n", bytes_of("AB")},
      {"QUJD", bytes_of("ABC")},
      {"QQ==", bytes_of("A")},
      {"QQ", bytes_of("A")},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"Zm9v YmE=", bytes_of("fooba")},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      // The bits of a final group that do not fill a byte are not checked.
      {"QUF=", bytes_of("AA")},
      {"QUE=", bytes_of("AA")},
      {"QR==", bytes_of("A")},
  };
  for (const auto& c : cases) {
    const auto got = base64_decode(c.in);
    ASSERT_TRUE(got.has_value()) << "refused: " << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(Base64Decode, RefusedTexts) {
  const std::string cases[] = {
      "Q",           // a lone character cannot hold a byte
      "QUJDQ",       // remainder 1 after whole groups
      "QQ=",         // padding that does not complete a group
      "QQ=x",        // '=' before the end
      "QQ===",       // three padding characters
      "=",           //
      "==",          //
      "QUI=QUI=",    // padding inside the text
      "Q=Q=",        //
      "QUI*",        // outside the alphabet
      "QUI-",        // URL-safe alphabet is not accepted
      "QU_=",        //
      "\vQUI=",      // vertical tab is not white space here
      "QU\xC3\xA9",  // non-ASCII bytes
      std::string("QU\0I", 4),
  };
  for (const auto& c : cases) EXPECT_FALSE(base64_decode(c).has_value()) << c;
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  for (std::size_t n = 0; n <= 300; ++n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 131 + n * 7) & 0xFF);
    const std::string text = base64_encode(data);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, data) << n;
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64Decode, SizeLimit) {
  // The limit counts alphabet characters; white space around does not count.
  std::string text(kBase64MaxChars, 'A');
  text += "  \n";
  const auto ok = base64_decode(text);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), kBase64MaxChars / 4 * 3 + 2);  // 89,478,487 = 4k + 3

  text.pop_back();
  text.pop_back();
  text.pop_back();
  text += 'A';  // one character more than the limit
  EXPECT_FALSE(base64_decode(text).has_value());
}

}  // namespace
}  // namespace dravelin::model
