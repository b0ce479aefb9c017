/*
 * Checks the dictionary reader and the two PCM extractions against exact errors, position
 * included. One dictionary is laid out by hand, so its offsets can be counted in the test and
 * single bytes changed; the others come from the fixture writer, which makes several banks or
 * unusual samples easy to build. Most refusal tests start from a buffer that is accepted and alter
 * one value, so the expected error points at that one rule. Buffers are kept in named variables
 * wherever names are inspected, because the dictionary only views them.
 */
#include "quor_formats/audio/audio_dictionary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_formats::audio_dictionary {
namespace {

using quor_fixtures::ByteWriter;
namespace writer = quor_fixtures::audio_dictionary;
using Buffer = std::vector<std::uint8_t>;

// A dictionary written field by field from the format's tables, independent of the writer:
// one bank "engine" of format "WIP" with samples "idle" (bytes 0 to 10, flags 0) and "rev"
// (bytes 10 to 16, flags 16) in a 16-byte payload.
Buffer hand_written() {
  // The fills bring each name field to 16 bytes: 6 + 10, 4 + 12 and 3 + 13. The table ends at 16 +
  // 24 = 40, the two records at 40 + 48 = 88 and the block at 96, which is also the buffer's
  // length.
  ByteWriter w;
  w.text("DIC1").u32_le(0xabcd).text("2.00").u32_le(1);  // 0: magic, header word, version, B
  w.u32_le(40).u32_le(2).text("engine").fill(10);         // 16: bank offset, n, name
  w.u32_le(0).u32_le(0x0000'0001).text("idle").fill(12);  // 40: sample 0
  w.u32_le(10).u32_le(0x0010'0003).text("rev").fill(13);  // 64: sample 1
  w.u32_le(16).text("WIP").u8(0);                         // 88: K, format tag, to 96
  return std::move(w).take();
}

// Works on its own copy, so one good buffer can serve many cases. The value replaces four bytes,
// low byte first.
Buffer patched(Buffer bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter w;
  w.raw(bytes);
  w.patch_u32_le(offset, value);
  return std::move(w).take();
}

Buffer with_byte(Buffer bytes, std::size_t offset, std::uint8_t value) {
  // at() throws on an offset outside the buffer, so a mistyped offset fails the test instead of
  // writing past the end.
  bytes.at(offset) = value;
  return bytes;
}

Error error_of(const Buffer& bytes) {
  const auto result = read(bytes);
  EXPECT_FALSE(result);
  // An unexpected success has no error to read, so a default Error is returned after the failure
  // has been recorded.
  return result ? Error{} : result.error();
}

TEST(AudioDictionary, ReadsTheHandWrittenDictionary) {
  const Buffer bytes = hand_written();
  const auto dictionary = read(bytes);
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(dictionary) << dictionary.error().text();
  EXPECT_EQ(dictionary->header_word, 0xabcdu);
  ASSERT_EQ(dictionary->banks.size(), 1u);
  const Bank& bank = dictionary->banks[0];
  EXPECT_EQ(bank.name, "engine");
  EXPECT_EQ(bank.format, "WIP");
  EXPECT_EQ(bank.payload_size, 16u);
  ASSERT_EQ(bank.samples.size(), 2u);
  EXPECT_EQ(bank.samples[0].name, "idle");
  EXPECT_EQ(bank.samples[0].start, 0u);
  // Not stored in the record: 10 is the start of "rev", and the 16 that ends "rev" is the payload
  // size.
  EXPECT_EQ(bank.samples[0].end, 10u);
  EXPECT_EQ(bank.samples[0].flags(), 0u);
  EXPECT_EQ(bank.samples[1].name, "rev");
  EXPECT_EQ(bank.samples[1].start, 10u);
  EXPECT_EQ(bank.samples[1].end, 16u);
  EXPECT_EQ(bank.samples[1].meta, 0x0010'0003u);
  // 0x00100003 shifted right by 16 bits leaves 0x10, which is 16.
  EXPECT_EQ(bank.samples[1].flags(), 16u);
}

TEST(AudioDictionary, CutsSamplesOutOfTheBankPayload) {
  const Buffer bytes = hand_written();  // the dictionary's names are views into it
  const auto dictionary = read(bytes);
  ASSERT_TRUE(dictionary);
  const Bank& bank = dictionary->banks[0];
  Buffer payload(16);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);

  const auto idle = bank.mono_pcm16(0, payload);
  ASSERT_TRUE(idle) << idle.error().text();
  // Comparing addresses shows that the result is a view into the caller's payload and not a copy.
  EXPECT_EQ(idle->data(), payload.data() + 4) << "the 4-byte prefix is skipped";
  EXPECT_EQ(idle->size(), 6u);

  // A 6-byte sample with flags 16: one 16-bit value; only wip_pcm16 takes it.
  const auto rev = bank.wip_pcm16(1, payload);
  ASSERT_TRUE(rev) << rev.error().text();
  EXPECT_TRUE(rev->second);
  // "rev" starts at 10, so its data begins at 10 + 4 = 14 and 16 - 14 = 2 bytes remain.
  EXPECT_EQ(rev->first.data(), payload.data() + 14);
  EXPECT_EQ(rev->first.size(), 2u);
  // The position 10 is the sample's start in the payload, not an offset in the dictionary.
  EXPECT_EQ(bank.mono_pcm16(1, payload).error(), (Error{10, "unsupported selected mono PCM16 bank"}));

  const auto plain = bank.wip_pcm16(0, payload);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->second);

  // With two samples, index 2 is the first one out of range, and the error repeats it as the
  // position.
  EXPECT_EQ(bank.mono_pcm16(2, payload).error(), (Error{2, "invalid audio sample index"}));
  EXPECT_EQ(bank.wip_pcm16(2, payload).error(), (Error{2, "invalid audio sample index"}));
  // "idle" ends at byte 10 and would fit in 15 bytes. It is still refused, because the payload
  // must have exactly the bank's 16 bytes.
  const Buffer short_payload(15);
  const Buffer long_payload(17);
  EXPECT_EQ(bank.mono_pcm16(0, short_payload).error(), (Error{0, "unsupported selected mono PCM16 bank"}));
  EXPECT_EQ(bank.mono_pcm16(0, long_payload).error(), (Error{0, "unsupported selected mono PCM16 bank"}));
}

TEST(AudioDictionary, SampleFormsThatCannotBeCut) {
  // Each bank is built so that one requirement fails; the payload has the bank's length.
  struct Case {
    const char* what;
    writer::Sample sample;
    std::string format;
    // Selects the method under test: wip_pcm16 when true, mono_pcm16 when false.
    bool wip;
    Error error;
  };
  const Case cases[] = {
      {"4-byte sample", {"s", 4}, "WIP", false, {0, "PCM16 sample lacks prefix or payload"}},
      {"2-byte sample, wip", {"s", 2}, "WIP", true, {0, "PCM16 sample lacks prefix or payload"}},
      // Start and end must both be even, and that is checked first: a 5-byte sample from 0
      // is refused for its odd end.
      {"5-byte sample", {"s", 5}, "WIP", false, {0, "unsupported selected mono PCM16 bank"}},
      {"odd end", {"s", 7}, "WIP", false, {0, "unsupported selected mono PCM16 bank"}},
      {"other format", {"s", 8}, "PCM", false, {0, "unsupported selected mono PCM16 bank"}},
      {"other format, wip", {"s", 8}, "PCM", true, {0, "unsupported selected mono PCM16 bank"}},
      {"flags 1, mono", {"s", 8, 1}, "WIP", false, {0, "unsupported selected mono PCM16 bank"}},
      {"flags 1, wip", {"s", 8, 1}, "WIP", true, {0, "unsupported WIP sample flags"}},
      {"flags 17, wip", {"s", 8, 17}, "WIP", true, {0, "unsupported WIP sample flags"}},
  };
  for (const auto& c : cases) {
    // The bank's only sample starts at byte 0, which is why every expected error has position 0.
    writer::Bank bank{"b", {c.sample}, c.format, {}};
    const Buffer bytes = writer::write({{bank}, 0});
    const auto dictionary = read(bytes);
    // The dictionary itself has to be accepted: odd lengths, very short samples, other format tags
    // and other flags are refused only at extraction.
    ASSERT_TRUE(dictionary) << c.what << ": " << dictionary.error().text();
    const Buffer payload(writer::payload_size(bank));
    const Bank& read_bank = dictionary->banks[0];
    const auto error = c.wip ? read_bank.wip_pcm16(0, payload).error() : read_bank.mono_pcm16(0, payload).error();
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(AudioDictionary, ExtractionNeverReadsPastThePayload) {
  // A bank built by hand (not by the reader) may claim more than the payload holds.
  Bank bank{{Sample{"s", 0, 8, 1}}, "b", "WIP", 6};
  const Buffer payload(6);
  EXPECT_EQ(bank.mono_pcm16(0, payload).error(), (Error{0, range_exceeded}));
  // The end now lies before the start. The order is tested before the range, so this error is
  // reported although 8 is also outside the payload.
  bank.samples[0] = Sample{"s", 8, 6, 1};
  EXPECT_EQ(bank.mono_pcm16(0, payload).error(), (Error{8, "invalid audio sample extent"}));
}

TEST(AudioDictionary, ReadsWriterDictionariesOfSeveralBanks) {
  // The table ends at 16 + 48 = 64. The first block has two records and takes 56 bytes, to 120;
  // the second has one and takes 32, to 152.
  const Buffer bytes = writer::write(
      {{{"engine", {{"idle", 10}, {"rev", 6, 16}}, "WIP", {}}, {"crowd_2-A", {{"cheer", 100}}, "WIP", {}}}, 7});
  const auto dictionary = read(bytes);
  ASSERT_TRUE(dictionary) << dictionary.error().text();
  ASSERT_EQ(dictionary->banks.size(), 2u);
  EXPECT_EQ(dictionary->banks[1].name, "crowd_2-A");
  EXPECT_EQ(dictionary->banks[1].samples[0].end, 100u);
  EXPECT_EQ(dictionary->banks[1].payload_size, 100u);
}

TEST(AudioDictionary, Names) {
  const auto with_bank_name = [](std::string name) {
    return writer::write({{{std::move(name), {{"s", 8}}, "WIP", {}}}, 0});
  };
  // A name that uses the whole field is accepted, and so is a four-character format tag in the
  // next line.
  EXPECT_TRUE(read(with_bank_name(std::string(16, 'N')))) << "16 characters have no terminator";
  EXPECT_TRUE(read(writer::write({{{"b", {{std::string(16, 's'), 8}}, "ABCD", {}}}, 0})));
  // The empty name, a space, a dot and two bytes above 0x7f. Position 24 is the name field of the
  // first bank entry, 16 + 8.
  for (const auto* bad : {"", "a b", "a.b", "\xC3\xA9"}) {
    EXPECT_EQ(error_of(with_bank_name(bad)), (Error{24, "invalid audio dictionary name"})) << bad;
  }
  // A non-zero byte after the terminator.
  EXPECT_EQ(error_of(with_byte(hand_written(), 24 + 8, 'x')), (Error{24, "invalid audio dictionary name"}));
  // Format tag and sample names.
  EXPECT_EQ(error_of(with_byte(hand_written(), 92, ' ')), (Error{92, "invalid audio dictionary name"}));
  // Clearing the first byte of "rev" leaves a name of length 0, reported at that record's name
  // field, 64 + 8 = 72.
  EXPECT_EQ(error_of(with_byte(hand_written(), 64 + 8, 0)), (Error{72, "invalid audio dictionary name"}));
  // Duplicate sample names within a bank; the same name in two banks is fine.
  EXPECT_EQ(error_of(writer::write({{{"b", {{"s", 8}, {"s", 8}}, "WIP", {}}}, 0})),
            (Error{40 + 24, "invalid audio sample extent or metadata"}));
  EXPECT_TRUE(read(writer::write({{{"a", {{"s", 8}}, "WIP", {}}, {"b", {{"s", 8}}, "WIP", {}}}, 0})));
}

TEST(AudioDictionary, Refusals) {
  const Buffer good = hand_written();
  Buffer longer = good;
  longer.push_back(0);
  // The second table entry is at 40 and its name at 48, so the cases below can break the second
  // bank while the first stays valid.
  const Buffer two_banks = writer::write({{{"a", {{"s", 8}}, "WIP", {}}, {"b", {{"s", 8}}, "WIP", {}}}, 0});
  // Banks at 64 (a) and 96 (b): each block 24 + 8 bytes.
  struct Case {
    const char* what;
    Buffer bytes;
    Error error;
  };
  // The less obvious numbers: a bank count of 4 needs a table up to 112, past the 96 bytes
  // present. Three samples need 40 + 72 + 8 = 120. Writing 16 at offset 64 moves the border
  // between the samples: "idle" then ends at 16, which is allowed, and "rev" is empty, so the
  // error is at 64. Writing 17 there already fails "idle", at 40. A payload size of 10 leaves
  // "rev" running from 10 to 10.
  const Case cases[] = {
      {"magic", patched(good, 0, 0), {0, "unsupported audio dictionary framing"}},
      {"version", with_byte(good, 8, '3'), {0, "unsupported audio dictionary framing"}},
      {"no banks", patched(good, 12, 0), {12, "invalid audio bank count"}},
      {"4097 banks", patched(good, 12, 4097), {12, "invalid audio bank count"}},
      {"bank table too long", patched(good, 12, 4), {16, range_exceeded}},
      {"bank offset", patched(good, 16, 44), {16, "unsupported audio dictionary table ownership"}},
      {"no samples", patched(good, 20, 0), {16, "unsupported audio dictionary table ownership"}},
      {"65537 samples", patched(good, 20, 65'537), {16, "unsupported audio dictionary table ownership"}},
      {"bank block past the end", patched(good, 20, 3), {40, range_exceeded}},
      {"gap after the first bank", patched(two_banks, 40, 100), {40, "unsupported audio dictionary table ownership"}},
      {"duplicate bank name", with_byte(two_banks, 48, 'a'), {40, "unsupported audio dictionary table ownership"}},
      {"K 0", patched(good, 88, 0), {40, "invalid audio bank extent"}},
      {"K above 2^29", patched(good, 88, 536'870'913), {40, "invalid audio bank extent"}},
      {"first start not 0", patched(good, 40, 2), {40, "invalid audio bank extent"}},
      {"start not below end", patched(good, 64, 16), {64, "invalid audio sample extent or metadata"}},
      {"end above K", patched(good, 64, 17), {40, "invalid audio sample extent or metadata"}},
      {"last sample past K", patched(good, 88, 10), {64, "invalid audio sample extent or metadata"}},
      {"low bits zero", patched(good, 44, 0x0001'0000), {40, "invalid audio sample extent or metadata"}},
      {"trailing byte", longer, {96, "trailing audio dictionary data"}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
}

TEST(AudioDictionary, EveryPrefixOfAValidDictionaryIsRefused) {
  const Buffer good = writer::write({{{"engine", {{"idle", 10}, {"rev", 6, 16}}, "WIP", {}}, {"b", {{"s", 8}}, "WIP", {}}}, 0});
  ASSERT_TRUE(read(good));
  // The full length is left out because it is the one that must be accepted.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Each prefix gets a buffer of its own, so a read past its end would leave the vector instead
    // of finding the remaining good bytes.
    const Buffer prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const auto result = read(prefix);
    ASSERT_FALSE(result) << n;
    // Below 16 bytes the header check answers first. For longer prefixes the position depends on
    // where the cut falls, so only the refusal is checked.
    if (n < 16) {
      EXPECT_EQ(result.error(), (Error{0, "unsupported audio dictionary framing"})) << n;
    }
  }
}

}  // namespace
}  // namespace quor_formats::audio_dictionary
