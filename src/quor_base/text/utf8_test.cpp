/*
 * Holds the decoder, the validity check, the error wording and the lossy copy to one view of
 * malformed UTF-8, with tables of byte strings beside their expected results. The same edge inputs
 * (overlong forms, a surrogate, sequences cut at the end) recur across the tests, so a change to
 * the byte ranges in decode shows up in several of them at once. The tests share no state and can
 * run in any order.
 */
#include "quor_base/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quor_base::utf8 {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  using namespace std::string_view_literals;
  // The sv suffix takes the length from the literal, so "\0"sv is one byte long; a view built from
  // a plain pointer would stop at the NUL and test the empty text again.
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {""sv, true},
      {"plain ascii"sv, true},
      {"\0"sv, true},
      {"\xc3\xa9"sv, true},              // U+00E9
      {"\xe2\x82\xac"sv, true},          // U+20AC
      {"\xf0\x9f\x98\x80"sv, true},      // U+1F600
      {"\xf4\x8f\xbf\xbf"sv, true},      // U+10FFFF
      {"\xef\xbf\xbd"sv, true},          // U+FFFD
      {"\x80"sv, false},                 // lone continuation byte
      {"\xc3"sv, false},                 // cut at the end
      {"\xc3\x28"sv, false},             // bad continuation
      {"\xc0\xaf"sv, false},             // overlong '/'
      {"\xe0\x80\xaf"sv, false},         // overlong three-byte form
      {"\xf0\x80\x80\xaf"sv, false},     // overlong four-byte form
      {"\xed\xa0\x80"sv, false},         // surrogate U+D800
      {"\xf4\x90\x80\x80"sv, false},     // above U+10FFFF
      {"\xf5\x80\x80\x80"sv, false},
      {"\xff"sv, false},
      {"ok\xe2\x82"sv, false},           // cut three-byte sequence
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, ErrorNamesTheFirstBadSequenceAsMessagesQuoteIt) {
  using namespace std::string_view_literals;
  EXPECT_EQ(error("plain"), std::nullopt);
  EXPECT_EQ(error("ab\xFF"sv), "invalid utf-8 sequence of 1 bytes from index 2");
  // E2 82 could still have become a character until the x broke it, hence 2 bytes. In the next
  // check the same two bytes end the text (2 + 2 = 4 = size), which turns the wording to
  // "incomplete".
  EXPECT_EQ(error("\xE2\x82x"sv), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(error("ok\xE2\x82"sv), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(error("\x80"sv), "invalid utf-8 sequence of 1 bytes from index 0") << "a lone continuation byte is no cut sequence";
  EXPECT_EQ(error("\xC0"sv), "invalid utf-8 sequence of 1 bytes from index 0") << "C0 never starts a sequence";
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
  using namespace std::string_view_literals;
  // ED A0 80 gives three replacements: ED allows a second byte up to 9F only, so A0 ends the part
  // after one byte, and A0 and 80 then fail as lead bytes on their own.
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"caf\xc3\xa9"sv, "caf\xc3\xa9"sv},
      {"a\0b"sv, "a\0b"sv},
      {"a\x80z"sv, "a\xef\xbf\xbdz"sv},
      {"\xe2\x82" "A"sv, "\xef\xbf\xbd" "A"sv},                  // one for the cut sequence
      {"\xf0\x9f\x98"sv, "\xef\xbf\xbd"sv},                     // cut at the end
      {"\xc0\xaf"sv, "\xef\xbf\xbd\xef\xbf\xbd"sv},             // neither byte can start
      {"\xed\xa0\x80"sv, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"sv},
      {"\xff\xfe"sv, "\xef\xbf\xbd\xef\xbf\xbd"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.bytes), c.text) << testing::PrintToString(std::string(c.bytes));
    EXPECT_TRUE(valid(lossy(c.bytes)));
  }
}

TEST(Utf8, DecodeTakesACharacterOrTheMaximalInvalidSubpart) {
  using namespace std::string_view_literals;
  // A failed decode and a written U+FFFD give the same code, so the valid flag is what tells them
  // apart.
  const struct {
    std::string_view text;
    std::size_t pos;
    char32_t code;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a"sv, 0, U'a', 1, true},
      {"\xe2\x82\xac!"sv, 0, 0x20AC, 3, true},
      {"\xf4\x8f\xbf\xbf"sv, 0, 0x10FFFF, 4, true},
      {"\xef\xbf\xbd"sv, 0, 0xFFFD, 3, true},     // a written U+FFFD is valid
      {"x\xe2\x82"sv, 1, 0xFFFD, 2, false},        // cut at the end
      {"\xe2\x82" "A"sv, 0, 0xFFFD, 2, false},     // cut before a new character
      {"\xf0\x9f\x98"sv, 0, 0xFFFD, 3, false},
      {"\xe0\x80\xaf"sv, 0, 0xFFFD, 1, false},    // overlong: the second byte ends it
      {"\xed\xa0\x80"sv, 0, 0xFFFD, 1, false},    // surrogate
      {"\x80"sv, 0, 0xFFFD, 1, false},
      {"\xf5\x80"sv, 0, 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.text, c.pos);
    EXPECT_EQ(d.code, c.code) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace quor_base::utf8
