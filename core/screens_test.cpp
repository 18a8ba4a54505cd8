#include "core/screens.hpp"

#include "core/test_home.hpp"

namespace core {
namespace {

using testing::crlf;
using testing::HomeTest;
using testing::write;
namespace fs = std::filesystem;

// Kept as a string of its own and joined with +, because a hex escape takes in every hex digit
// after it: "\x01a" in one literal would be the single byte 0x1A.
const std::string kA = "\x01";

// Each row goes through both code sets, so a row whose two results differ shows exactly where
// screens and STRINGS.DAT lines part: the beep code and the zero byte.
TEST(TranslateCodes, TheCodeTable) {
  struct Case {
    std::string in;
    std::string screen;   // bytes of a screen file
    std::string strings;  // bytes of a STRINGS.DAT line
  };
  // A skip code writes code - 0x7F blanks: 0x80 gives 1, 0x85 gives 6 and 0xCF gives 80. 0xD0 is
  // just past that range and is written itself. "Q" comes out as "q" because the table folds case
  // before it falls back to writing the code byte.
  const std::vector<Case> cases = {
      {kA + "h", "\033[1m", "\033[1m"},
      {kA + "H", "\033[1m", "\033[1m"},
      {kA + "i", "\033[5m", "\033[5m"},
      {kA + "n", "\033[0m\033[37m", "\033[0m\033[37m"},
      {kA + "k" + kA + "r" + kA + "g" + kA + "y", "\033[30m\033[31m\033[32m\033[33m",
       "\033[30m\033[31m\033[32m\033[33m"},
      {kA + "B" + kA + "m" + kA + "C" + kA + "w", "\033[34m\033[35m\033[36m\033[37m",
       "\033[34m\033[35m\033[36m\033[37m"},
      {kA + "0" + kA + "6" + kA + "7", "\033[40m\033[46m\033[47m", "\033[40m\033[46m\033[47m"},
      {kA + "\x80", " ", " "},
      {kA + "\x85", "      ", "      "},
      {kA + "\xCF", std::string(80, ' '), std::string(80, ' ')},
      {kA + "\xD0", "\xD0", "\xD0"},
      {kA + "Q", "q", "q"},
      {kA + "8", "8", "8"},
      {kA + kA, "\x01", "\x01"},
      {kA + "a", "", "a"},  // the beep: an effect in screens, a letter in strings
      {kA + "A", "", "a"},
      {kA + "p", "", ""},
      {kA + "l", "", ""},
      {"raw \033[1;33mANSI\xB0\xDB", "raw \033[1;33mANSI\xB0\xDB", "raw \033[1;33mANSI\xB0\xDB"},
      {std::string("a\0b", 3), std::string("a\0b", 3), "ab"},
      {"end" + kA, "end", "end"},
      {kA + std::string(1, '\0') + "z", std::string("\0z", 2), "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(translate_codes(c.in, CodeSet::screen).bytes, c.screen);
    EXPECT_EQ(translate_codes(c.in, CodeSet::strings).bytes, c.strings);
  }
}

TEST(TranslateCodes, EffectsStandWhereTheirCodesStood) {
  // Offsets count translated bytes, not input bytes: "ab" puts the beep at 2, "cd" the pause at 4
  // and "e" the clear at 5. The codes add nothing to the count.
  Translation t = translate_codes("ab" + kA + "acd" + kA + "Pe" + kA + "lf", CodeSet::screen);
  EXPECT_EQ(t.bytes, "abcdef");
  using E = CodeEffect;
  std::vector<std::pair<size_t, E>> want = {{2, E::beep}, {4, E::pause}, {5, E::clear}};
  EXPECT_EQ(t.effects, want);
  EXPECT_EQ(translate_codes(kA + "a", CodeSet::strings).effects.size(), 0u);
}

TEST(TranslateCodes, LongTextsKeepEveryByteAndEffectInPlace) {
  // Runs and codes long enough to fill the translator's working block many
  // times over, with effects between them.
  std::string in, want;
  in += std::string(5000, 'x') + kA + "p";
  want += std::string(5000, 'x');
  // 5000, from a run longer than the 4096-byte block, which is appended to the string directly
  // instead of passing through the block.
  const size_t pause_at = want.size();
  // Each turn writes 80 + 9 + 2 = 91 bytes. After 44 turns the block holds 4004, the next skip
  // takes it to 4084, and the "n" code then finds fewer than 80 bytes free and spills first.
  for (int i = 0; i < 300; ++i) {
    in += kA + "\xCF" + kA + "n" + "ab";
    want += std::string(80, ' ') + "\033[0m\033[37m" + "ab";
  }
  in += kA + "l" + std::string(9000, 'y') + kA + "3";
  // 5000 + 300 * 91 = 32300. The offset is right only if the translator adds the bytes still in
  // its block to those already in the string.
  const size_t clear_at = want.size();
  want += std::string(9000, 'y') + "\033[43m";
  Translation t = translate_codes(in, CodeSet::screen);
  EXPECT_EQ(t.bytes, want);
  using E = CodeEffect;
  std::vector<std::pair<size_t, E>> effects = {{pause_at, E::pause}, {clear_at, E::clear}};
  EXPECT_EQ(t.effects, effects);
}

TEST(TranslateCodes, ACodeSplitAcrossChunks) {
  CodeTranslator tr(CodeSet::screen);
  Translation t;
  tr.feed("x" + kA, t);
  EXPECT_TRUE(tr.pending());
  // The "h" is taken as the code left open by the first chunk and "y" as plain text. feed appends,
  // so the same Translation ends up holding both chunks.
  tr.feed("hy", t);
  EXPECT_EQ(t.bytes, "x\033[1my");
}

class ScreenTest : public HomeTest {};

TEST_F(ScreenTest, ShowsTheFileAfterALineFeedAsATextStream) {
  // The stream drops the carriage returns, the lone one inside "line\rtwo" too, and ends at 0x1A.
  // That escape stops before "hidden" because "h" is no hex digit.
  write(home / "TEST.ASC", "line one\r\nline\rtwo\r\n" + kA + "hbold\x1ahidden after ctrl-z");
  EXPECT_EQ(show_screen(home_dir, "TEST.ASC"), 0);
  EXPECT_EQ(fake.take_output(), crlf("\nline one\nlinetwo\n") + "\033[1mbold");
}

TEST_F(ScreenTest, NamesAndDirectoriesAreFoundWithoutRegardToCase) {
  write(home / "Menu/Main.Asc", "menu");
  show_screen(home_dir + "/MENU", "main.asc");
  EXPECT_EQ(fake.take_output(), crlf("\n") + "menu");
}

TEST_F(ScreenTest, AnyPathLengthAndAnyFileSize) {
  fs::path deep = home;
  // Eight names of 28 characters with their separators add 232 characters to the home path.
  for (int i = 0; i < 8; ++i) deep /= "a-rather-long-directory-name";
  std::string big;
  // 14 bytes a turn make 560000 in all, so blocks of at most 64 KB need at least nine reads.
  for (int i = 0; i < 40000; ++i) big += kA + "c" + "0123456789" + kA + "\x89";
  write(deep / "BIG.ASC", big);
  ASSERT_GT(deep.string().size(), 200u);
  show_screen(deep.string(), "BIG.ASC");
  std::string out = fake.take_output();
  std::string unit = "\033[36m0123456789" + std::string(10, ' ');
  // A unit is 5 bytes of colour, 10 digits and 10 blanks (0x89 - 0x7F), and the 2 are the opening
  // CR LF. This has to be an ASSERT: on a shorter output the substr calls below could start out of
  // range.
  ASSERT_EQ(out.size(), 2 + 40000 * unit.size());
  EXPECT_EQ(out.substr(2, unit.size()), unit);
  EXPECT_EQ(out.substr(out.size() - unit.size()), unit);
}

TEST_F(ScreenTest, EffectsRunInOrder) {
  write(home / "FX.ASC", "one" + kA + "a" + "two" + kA + "p" + "three" + kA + "L" + "four");
  fake.type("k");
  show_screen(home_dir, "FX.ASC");
  // The pause is wait_key without indent: prompt, then the key.
  EXPECT_EQ(fake.take_output(), crlf("\n") + "onetwo<S19>three\033[2J\033[Hfour");
  // The tone goes to the local console, so it shows up here and not in the caller's output. The
  // ASSERT guards front() against an empty list.
  ASSERT_FALSE(fake.console_events.empty());
  EXPECT_EQ(fake.console_events.front(), "tone 1000 100");
}

TEST_F(ScreenTest, MissingScreenEndsTheDoor) {
  gate_started();
  EXPECT_EQ(ends([] { show_screen(home_dir, "NOPE.ASC"); }), 0);
  EXPECT_TRUE(hung_up());
  std::string out = fake.take_output();
  // 2 bytes of CR LF, 4 of clear and 3 of cursor home make the 9.
  EXPECT_EQ(out.substr(0, 9), crlf("\n") + "\033[2J\033[H");
  EXPECT_NE(out.find(crlf("\n\n(" + home.string() +
                          "/NOPE.ASC) - not found, terminating program. error 6\n\n")),
            std::string::npos);
}

TEST_F(ScreenTest, DisplayLoggingRecordsThePath) {
  write(home / "TEST.ASC", "x");
  show_screen(home_dir, "TEST.ASC");
  // Holds only while the fixture starts each test with display_logging at 0.
  EXPECT_EQ(log_text(), "");
  display_logging = 1;
  show_screen(home_dir, "TEST.ASC");
  EXPECT_NE(log_text().find("> display file [" + home.string() + "/TEST.ASC]\r\n"),
            std::string::npos);
}

class ViewerTest : public HomeTest {
 protected:
  // The file's side, with CR LF ends; lines() builds the same text with bare line feeds, as the
  // viewer holds it, for crlf() to convert.
  std::string numbered(int lines) {
    std::string s;
    for (int i = 1; i <= lines; ++i) s += "L" + std::to_string(i) + "\r\n";
    return s;
  }
  // Must stay equal to the blanking text in view_text_file: 3 blanks, 3 tabs and 57 blanks between
  // two runs of 81 backspaces.
  static std::string wipe() {
    return std::string(81, '\b') + "   \t\t\t" + std::string(57, ' ') + std::string(81, '\b');
  }
  static std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\n";
    return s;
  }
};

TEST_F(ViewerTest, PagesOf23LinesThenTheEndPrompt) {
  write(home / "NEWS.TXT", numbered(50));
  // 50 lines split into 23, 23 and 4: two page prompts and the end prompt, one Enter for each. An
  // empty answer has no typed letter to erase, so the wipe follows the colour reset directly.
  fake.type("\r\r\r");
  EXPECT_EQ(view_text_file((home / "NEWS.TXT").string()), 0);
  const std::string page_prompt = "\r<S30>\033[0m" + wipe();
  EXPECT_EQ(fake.take_output(), "\033[2J\033[H" + crlf(lines(1, 23)) + page_prompt +
                                    crlf(lines(24, 46)) + page_prompt + crlf(lines(47, 50)) +
                                    "\r<S31>");
  EXPECT_NE(log_text().find("> view text file [" + home.string() + "/NEWS.TXT]"),
            std::string::npos);
}

TEST_F(ViewerTest, XEndsTheViewAndOtherAnswersAreErased) {
  write(home / "NEWS.TXT", numbered(80));
  // "n" goes on to the second page. "X" is lowered to "x" and returns before anything is erased,
  // so page three, which would start at L47, is never written.
  fake.type("n\rX\r");
  view_text_file((home / "NEWS.TXT").string());
  std::string out = fake.take_output();
  EXPECT_NE(out.find("<S30>\033[1;1mn\033[0m\b\b \b\b" + wipe()), std::string::npos);
  EXPECT_NE(out.find("<S30>\033[1;1mX\033[0m"), std::string::npos);
  EXPECT_EQ(out.find("L47"), std::string::npos);
  EXPECT_EQ(out.find("<S31>"), std::string::npos);
}

TEST_F(ViewerTest, LongLinesWrapAt80AndBytesGoOutRaw) {
  // A line of 80 characters and its line end take two screen lines.
  std::string file;
  for (int i = 0; i < 12; ++i) file += std::string(80, 'w') + "\n";
  // The length is given because of the zero byte inside. 0xFF must come through as a byte and not
  // as the end of the file, and the Ctrl-A stays untranslated since the viewer writes its pages
  // raw.
  file += std::string("\xff\x01h\0z\n", 6) + "tail";
  write(home / "WIDE.TXT", file);
  fake.type("\r\r");
  view_text_file((home / "WIDE.TXT").string());
  std::string out = fake.take_output();
  size_t prompt = out.find("<S30>");
  ASSERT_NE(prompt, std::string::npos);
  // 11 lines of 80 and the twelfth line's 80 characters make 23 screen lines.
  std::string first;
  // A full row of 80 ends a screen line and the line feed after it counts as another, so 11 * 2 +
  // 1 = 23. The twelfth line's own feed therefore opens the second page.
  for (int i = 0; i < 11; ++i) first += std::string(80, 'w') + "\r\n";
  first += std::string(80, 'w');
  EXPECT_EQ(out.substr(0, prompt), "\033[2J\033[H" + first + "\r");
  EXPECT_NE(out.find("\033[0m" + wipe() + "\r\n" + std::string("\xff\x01h\0z\r\ntail\r<S31>", 17)),
            std::string::npos);
}

TEST_F(ViewerTest, MissingFileIsReportedAndTheDoorGoesOn) {
  fake.type("k");
  EXPECT_EQ(view_text_file((home / "GONE.TXT").string()), 0);
  // The screen is cleared twice, once before the open and once more when it fails. The queued "k"
  // answers the wait after the message.
  EXPECT_EQ(fake.take_output(), "\033[2J\033[H\033[2J\033[H" +
                                    crlf("\n\n(" + home.string() + "/GONE.TXT) - not found.\n\n") +
                                    "<S19>");
  EXPECT_NE(log_text().find("> (" + home.string() + "/GONE.TXT) - not found\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace core
