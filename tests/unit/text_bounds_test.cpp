// Every operation that can make a text longer, at 254, 255 and 256 bytes: a
// text holds 255 and marks a longer one as cut. Each text under test is the
// only object of its heap block, so that a byte written past its end is seen
// by AddressSanitizer in the sanitizer build and not hidden by a neighbour.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "run_fixture.h"
#include "textio/text_file.h"

namespace lmt::testing {
namespace {

constexpr size_t kLengths[] = {254, 255, 256};

// Bytes that differ at every position, so a shifted or repeated byte shows.
std::string Pattern(size_t length) {
  std::string bytes(length, ' ');
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>('!' + i % 90);
  }
  return bytes;
}

// A text alone in its heap block, filled with a byte no operation writes.
std::unique_ptr<ShortText> LoneText() {
  auto text = std::make_unique<ShortText>();
  std::memset(text.get(), 0x7F, sizeof(ShortText));
  text->Clear();
  return text;
}

void ExpectHolds(const ShortText& text, const std::string& whole) {
  size_t kept = whole.size() < ShortText::kCapacity ? whole.size() : ShortText::kCapacity;
  EXPECT_EQ(Str(text), whole.substr(0, kept));
  EXPECT_EQ(text.cut, whole.size() > ShortText::kCapacity);
}

struct Growth {
  const char* name;
  // Makes `text` hold `whole`, starting from an empty text.
  void (*grow)(ShortText& text, const std::string& whole);
};

void PrintTo(const Growth& g, std::ostream* os) {
  *os << g.name;
}

const Growth kGrowths[] = {
    {"Assign with a count",
     [](ShortText& t, const std::string& w) {
       t.Assign(w.data(), static_cast<uint32_t>(w.size()));
     }},
    {"Assign a zero-terminated text",
     [](ShortText& t, const std::string& w) { t.Assign(w.c_str()); }},
    {"Append with a count to a half",
     [](ShortText& t, const std::string& w) {
       size_t half = w.size() / 2;
       t.Assign(w.data(), static_cast<uint32_t>(half));
       t.Append(w.data() + half, static_cast<uint32_t>(w.size() - half));
     }},
    {"Append a zero-terminated text to all but one",
     [](ShortText& t, const std::string& w) {
       t.Assign(w.data(), static_cast<uint32_t>(w.size() - 1));
       t.Append(w.c_str() + w.size() - 1);
     }},
    {"Append a text to a text",
     [](ShortText& t, const std::string& w) {
       auto tail = LoneText();
       t.Assign(w.data(), 200);
       tail->Assign(w.data() + 200, static_cast<uint32_t>(w.size() - 200));
       t.Append(*tail);
     }},
    {"Append one character at a time",
     [](ShortText& t, const std::string& w) {
       for (char c : w) {
         t.Append(c);
       }
     }},
};

class TextGrowth : public ::testing::TestWithParam<Growth> {};

TEST_P(TextGrowth, HoldsAtMost255AndMarksTheCut) {
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    std::string whole = Pattern(length);
    auto text = LoneText();
    GetParam().grow(*text, whole);
    ExpectHolds(*text, whole);
    // A full text stays full and cut by one more character.
    text->Append('Z');
    EXPECT_EQ(text->length, 255);
    EXPECT_EQ(text->cut, length >= 255);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, TextGrowth, ::testing::ValuesIn(kGrowths));

// A cut text passes its mark on when appended, even where it fits.
TEST(TextBounds, AppendingACutTextMarksTheWholeAsCut) {
  auto longer = LoneText();
  longer->Assign(Pattern(256).c_str());
  auto text = LoneText();
  text->Assign("x");
  text->Append(*longer);
  EXPECT_TRUE(text->cut);
  EXPECT_EQ(text->length, 255);
}

// ---- Lines read from a file --------------------------------------------

using TextBoundsFile = MemHostTest;

TEST_F(TextBoundsFile, ReadTextKeeps255OfALineAndSkipLineTheRest) {
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    std::string line = Pattern(length);
    TextFile file;
    OpenInput(file, "C:\\WORK\\LINES.TXT", line + "\r\nnext\r\n");
    auto text = LoneText();
    ReadText(file, *text);
    EXPECT_EQ(Str(*text), line.substr(0, length < 255 ? length : 255));
    SkipLine(file);
    ReadText(file, *text);
    EXPECT_EQ(Str(*text), "next");
    EXPECT_EQ(IoError, 0);
    Close(file);
  }
}

// ---- Names -------------------------------------------------------------

TEST_F(TextBoundsFile, ANameOf255BytesIsHeldWholeAndALongerOneRefused) {
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    std::string name = "C:\\" + Pattern(length - 3);
    auto path = LoneText();
    path->Assign(name.data(), static_cast<uint32_t>(name.size()));
    auto file = std::make_unique<TextFile>();
    Bind(*file, *path);
    EXPECT_EQ(file->nameRefused, length > 255);
    if (length <= 255) {
      EXPECT_EQ(std::string(file->name), name);
    }
  }
}

} // namespace
} // namespace lmt::testing
