#include "core/input.hpp"

#include <functional>

#include "core/config.hpp"
#include "core/screens.hpp"
#include "core/test_home.hpp"
#include "host/host.hpp"

namespace core {
namespace {

using testing::crlf;
using testing::HomeTest;
using testing::write;

class InputTest : public HomeTest {
 protected:
  int chats = 0, validations = 0;
  double hangup_at = -1;
  double start = 0;

  void SetUp() override {
    HomeTest::SetUp();
    hooks.sysop_chat = [this] { ++chats; };
    hooks.validate_user = [this] { ++validations; };
    // Noted, then the core's own hang-up: tnt.bin and twexit.
    hooks.request_hangup = [this] { hangup_at = fake.now_seconds() - start; };
    start = fake.now_seconds();
  }
  double elapsed() const { return fake.now_seconds() - start; }
  bool shown(const std::string& out, const std::string& screen) {
    return out.find("[" + screen + "]") != std::string::npos;
  }
};

TEST_F(InputTest, WaitKeyPromptsAndSwallowsTheKey) {
  fake.type("xy");
  EXPECT_EQ(wait_key(1), 0);
  EXPECT_EQ(fake.take_output(), std::string(30, ' ') + "<S19>");
  EXPECT_EQ(fake.console_events, (std::vector<std::string>{"cursor hidden", "cursor normal"}));
  EXPECT_TRUE(fake.key_pending()) << "only one key is taken";

  pause_indent = 32;
  fake.take_output();
  wait_key_long(1);
  EXPECT_EQ(fake.take_output(), std::string(32, ' ') + "<S19>");
  fake.type("k");
  wait_key(0);
  EXPECT_EQ(fake.take_output(), "<S19>");
}

TEST_F(InputTest, APauseCodeInThePausePromptIsIgnored) {
  // The prompt itself is printed by the pause: its own pause code would start
  // the pause again inside itself without end.
  std::string strings;
  for (int i = 1; i <= 32; ++i)
    strings += (i == 19 ? std::string("<S19>\x01p!") : "<S" + std::to_string(i) + ">") + "\r\n";
  write(home / "STRINGS.DAT", strings);
  fake.type("kz");
  EXPECT_EQ(wait_key(0), 0);
  EXPECT_EQ(fake.take_output(), "<S19>!");
  EXPECT_TRUE(fake.key_pending()) << "the pause took one key";

  // A pause code of a screen still pauses, with the prompt shown once.
  write(home / "P.ASC", "a\x01pb");
  show_screen(home_dir, "P.ASC");
  EXPECT_EQ(fake.take_output(), crlf("\n") + "a<S19>!b");
  EXPECT_FALSE(fake.key_pending());
}

TEST_F(InputTest, WaitKeyHotKeys) {
  struct Case {
    std::string key;
    int chats, validations;
    bool hangs_up;
  };
  set_int(cfg::ctrl_b_boot, 1);
  const std::vector<Case> cases = {
      {"\x14", 1, 0, false}, {"\x16", 0, 1, false}, {"\x02", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key[0]));
    chats = validations = 0;
    hangup_at = -1;
    fake.console_events.clear();
    fake.type(c.key);
    if (c.hangs_up) {
      EXPECT_EQ(ends([] { wait_key(1); }), 0);
      EXPECT_NE(log_text().find("> ctrl-b boot off the system [hangup]\r\n"), std::string::npos);
      EXPECT_TRUE(hung_up());
    } else {
      EXPECT_EQ(wait_key(1), 0);
    }
    EXPECT_EQ(chats, c.chats);
    EXPECT_EQ(validations, c.validations);
    // (twexit puts the cursor back after the hang-up.)
    if (!c.hangs_up) {
      EXPECT_EQ(fake.console_events, std::vector<std::string>{"cursor hidden"})
          << "the cursor stays hidden after a hot key";
    }
  }
  set_int(cfg::ctrl_b_boot, 0);  // booting switched off: Ctrl-B does nothing
  hangup_at = -1;
  fake.type("\x02");
  EXPECT_EQ(wait_key(1), 0);
  EXPECT_EQ(hangup_at, -1);
}

// A chat, validation or hang-up opened by a hot key reads keys itself. A
// burst of hot keys there is taken as ordinary keys, so each action opens
// once and the stack stays flat (before, every key went one level deeper
// until the stack ran out), at every place a hot key is taken.
TEST_F(InputTest, HotKeyBurstsDoNotNest) {
  set_int(cfg::ctrl_b_boot, 1);
  int hangups = 0;
  // The actions read keys as the real ones do: a masked field, a pause.
  hooks.sysop_chat = [&] {
    ++chats;
    std::string typed;
    input_field(typed, 15, 20, 0, 0);
    EXPECT_EQ(typed, "") << "the held-off keys are not typed into the password";
    wait_key(1);
  };
  hooks.validate_user = [&] {
    ++validations;
    std::string typed;
    input_field(typed, 15, 20, 0, 0);
  };
  hooks.request_hangup = [&] {
    ++hangups;
    wait_key(0);  // a pause code in HANGUP.ASC
    throw host::ProcessEnded{0};
  };
  const struct {
    const char* name;
    std::function<void()> wait;
  } entries[] = {
      {"wait_key", [] { wait_key(0); }},
      {"input_field",
       [] {
         std::string b;
         input_field(b, 30, 20, 0, 0);
       }},
      {"input_menu_field",
       [] {
         std::string b;
         input_menu_field(b, 2, 14, 1, 1);
       }},
      {"lightbar",  // as the lightbar menu runs the codes it is given
       [] {
         char key = 0;
         int code = read_menu_key(&key);
         ASSERT_TRUE(code == 101 || code == 118 || code == 104) << code;
         run_hot_key(static_cast<unsigned char>(key));
       }},
  };
  const struct {
    std::string burst;
    int chats, validations, hangups;
  } bursts[] = {{"\x14", 1, 0, 0}, {"\x16", 0, 1, 0}, {"\x02", 0, 0, 1}, {"\x16\x14\x02", 0, 1, 0}};
  for (const auto& e : entries) {
    for (const auto& b : bursts) {
      SCOPED_TRACE(std::string(e.name) + " " + ::testing::PrintToString(b.burst));
      chats = validations = hangups = 0;
      std::string keys;
      while (keys.size() < 20000) keys += b.burst;
      fake.type(keys + "\r\r");
      try {
        e.wait();
      } catch (const host::ProcessEnded&) {
      }
      EXPECT_EQ(chats, b.chats);
      EXPECT_EQ(validations, b.validations);
      EXPECT_EQ(hangups, b.hangups);
      while (fake.key_pending()) fake.next_key(0);
    }
  }
  // Once the action is done the hot keys are back.
  chats = 0;
  fake.type("\x14\r\r");
  wait_key(0);
  EXPECT_EQ(chats, 1);
  // Inside an action the lightbar's key reader reports them as other keys.
  int inner = -1;
  char inner_key = 0;
  hooks.sysop_chat = [&] { inner = read_menu_key(&inner_key); };
  fake.type("\x14\x16");
  wait_key(0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(inner_key, '\x16');
}

TEST_F(InputTest, InputFieldKeys) {
  struct Case {
    const char* what;
    std::string keys;
    int max_len, echo, filler;
    std::string text, echoed;
    int chats = 0;
  };
  const std::string e = "\033[1;10m";
  const std::vector<Case> cases = {
      {"echoed", "abc\r", 10, 1, 0, "abc", e + "a" + e + "b" + e + "c"},
      {"masked", "ab\r", 10, 0, 0, "ab", "<S21><S21>"},
      {"backspace with a blank", "ab\b\r", 10, 1, 0, "a", e + "a" + e + "b\b \b"},
      {"backspace with the filler", "ab\b\r", 10, 1, 1, "a", e + "a" + e + "b\b<S29>\b"},
      {"backspace at the start", "\b\bx\r", 10, 1, 0, "x", e + "x"},
      // DEL, which many terminals send for Backspace, erases the same way.
      {"DEL with a blank", "ab\x7f\r", 10, 1, 0, "a", e + "a" + e + "b\b \b"},
      {"DEL in a masked field", "pw\x7fx\r", 10, 0, 1, "px", "<S21><S21>\b<S29>\b<S21>"},
      {"DEL at the start", "\x7fx\r", 10, 1, 0, "x", e + "x"},
      {"keys past max_len are dropped", "abcd\r", 2, 1, 0, "ab", e + "a" + e + "b"},
      {"tab never enters the text", "a\tb\r", 10, 1, 0, "ab", e + "a" + e + "b"},
      {"control bytes are text", "\x1b[\r", 10, 1, 0, "\x1b[", e + "\x1b" + e + "["},
      {"max_len 0 waits for Enter", "xy\b\r", 0, 1, 0, "", ""},
      // A hot key leaves its byte where the next key would have gone.
      {"Ctrl-T ends the field", "ab\x14", 10, 1, 0, "ab\x14", e + "a" + e + "b", 1},
      {"hot key after backspaces", "abc\b\b\x14", 10, 1, 0, "a\x14\b\b",
       e + "a" + e + "b" + e + "c\b \b\b \b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chats = 0;
    fake.take_output();
    fake.type(c.keys);
    std::string buffer;
    EXPECT_EQ(input_field(buffer, c.max_len, 10, c.echo, c.filler), 0);
    EXPECT_EQ(buffer, c.text);
    EXPECT_EQ(fake.take_output(), c.echoed);
    EXPECT_EQ(chats, c.chats);
    EXPECT_FALSE(fake.key_pending());
  }
}

TEST_F(InputTest, MenuFieldResults) {
  struct Case {
    const char* what;
    std::string keys;
    int result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Enter alone", "\r", 250, ""},
      {"typed then Enter", "12\r", 0, "12"},
      {"an erased key still counts", "1\b\r", 0, ""},
      {"a Backspace at the start counts", "\b\r", 0, ""},
      {"DEL erases like Backspace", "12\x7f\r", 0, "1"},
      {"an ignored key counts", "\t\r", 0, ""},
      {"Ctrl-T", "\x14", 250, "\x14"},
      {"Ctrl-V", "\x16", 275, "\x16"},
      {"Ctrl-B with booting off", "\x02", 275, "\x02"},
  };
  set_int(cfg::ctrl_b_boot, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.type(c.keys);
    std::string buffer;
    EXPECT_EQ(input_menu_field(buffer, 3, 11, 1, 1), c.result);
    EXPECT_EQ(buffer, c.text);
  }
  fake.take_output();
  fake.type("1\b\r");
  std::string buffer;
  input_menu_field(buffer, 3, 11, 1, 1);
  EXPECT_EQ(fake.take_output(), "\033[1;11m1\b\033[1;36m.\b");
  fake.type("1\x7f\r");
  input_menu_field(buffer, 3, 11, 1, 1);
  EXPECT_EQ(fake.take_output(), "\033[1;11m1\b\033[1;36m.\b");
}

TEST_F(InputTest, MenuKeyCodes) {
  struct Case {
    std::string keys;
    std::vector<int> codes;
    char last_key;
  };
  const std::vector<Case> cases = {
      {"A", {97}, 'A'},
      {"H", {97}, 'H'},
      {"B", {98}, 'B'},
      {"P", {98}, 'P'},
      {"K", {99}, 'K'},
      {"D", {99}, 'D'},
      {"M", {100}, 'M'},
      {"C", {100}, 'C'},
      {"\x14", {101}, '\x14'},
      {"\x16", {118}, '\x16'},
      {"\x02", {104}, '\x02'},
      {"\r", {114}, 0},
      {"p", {0}, 'p'},
      {"a", {0}, 'a'},
      {std::string("\0H", 2), {0, 97}, 'H'},  // local cursor up
      {"\x1b[A", {0, 0, 97}, 'A'},            // the caller's cursor up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fake.type(c.keys);
    char key = '?';
    std::vector<int> got;
    for (size_t i = 0; i < c.codes.size(); ++i) got.push_back(read_menu_key(&key));
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(key, c.last_key);
    EXPECT_EQ(chats + validations, 0) << "the lightbar runs the actions itself";
  }
}

TEST_F(InputTest, InactivityWarningAfterTimeoutLessTenSeconds) {
  // T = 25: a key at 14.5 s is an ordinary key; at 15.5 s it answers the warning.
  fake.type_after(14.5, "k");
  wait_key(0);
  EXPECT_FALSE(shown(fake.take_output(), "WARNING.ASC"));

  start = fake.now_seconds();
  fake.type_after(15.5, "k");
  wait_key(0);
  std::string out = fake.take_output();
  EXPECT_TRUE(shown(out, "WARNING.ASC"));
  EXPECT_FALSE(shown(out, "INACTIV.ASC"));
  EXPECT_NE(log_text().find("> inactive warning [are you there]\r\n"), std::string::npos);
}

TEST_F(InputTest, NoAnswerHangsUpFifteenSecondsAfterTheWarning) {
  EXPECT_EQ(ends([] { wait_key(0); }), 0);
  std::string out = fake.take_output();
  size_t warning = out.find("[WARNING.ASC]"), inactive = out.find("[INACTIV.ASC]");
  ASSERT_NE(warning, std::string::npos);
  ASSERT_NE(inactive, std::string::npos);
  EXPECT_LT(warning, inactive);
  // 15 s to the warning, 15 s more to INACTIV.ASC, then its 5 s.
  EXPECT_NEAR(hangup_at, 35.0, 0.1);
  EXPECT_TRUE(hung_up());
}

TEST_F(InputTest, WarningResultsAndTypeAheadIsDropped) {
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    double answer_at;
  };
  std::string buffer;
  char key = 0;
  const std::vector<Case> cases = {
      {"input_field", [&] { return input_field(buffer, 5, 10, 1, 0); }, 0, 20},
      {"input_menu_field", [&] { return input_menu_field(buffer, 5, 10, 1, 0); }, 275, 20},
      {"read_menu_key", [&] { return read_menu_key(&key); }, 275, 20},
      {"wait_key_long", [&] { return wait_key_long(0); }, 0, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // T is 25 for the fields and the menu key, 60 for wait_key_long.
    fake.type_after(c.answer_at, "abc");
    fake.take_output();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_TRUE(shown(fake.take_output(), "WARNING.ASC"));
    EXPECT_FALSE(fake.key_pending()) << "the answer and its type-ahead are thrown away";
  }
}

// The sysop's keys are no "any key" of the warning screen: they act, from
// the answering key or from the type-ahead behind it (the keys before them
// still go), and the keys after them are left for their prompt.
TEST_F(InputTest, SysopKeysActOnTheWarningScreen) {
  set_int(cfg::ctrl_b_boot, 1);
  std::string prompt_got;
  hooks.sysop_chat = [&] {
    ++chats;
    input_field(prompt_got, 15, 20, 0, 0);
  };
  struct Case {
    const char* keys;  // typed once the warning is up
    int chats, validations;
    bool boots;
    std::string prompt;  // what the chat's prompt read
  } cases[] = {
      {"\x14pw\r", 1, 0, false, "pw"}, {"ab\x14pw\r", 1, 0, false, "pw"}, {"\x16", 0, 1, false, ""},
      {"abc", 0, 0, false, ""},        {"\x02", 0, 0, true, ""},  // last: the hang-up ends the run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.keys)));
    chats = validations = 0;
    hangup_at = -1;
    prompt_got.clear();
    fake.type_after(20, c.keys);  // the warning is up from 15 s
    fake.take_output();
    char key = 0;
    if (c.boots) {
      EXPECT_EQ(ends([&] { read_menu_key(&key); }), 0);
      EXPECT_NE(log_text().find("ctrl-b boot off the system"), std::string::npos);
      EXPECT_TRUE(hung_up());
    } else {
      EXPECT_EQ(read_menu_key(&key), kMenuWarned);
    }
    EXPECT_TRUE(shown(fake.take_output(), "WARNING.ASC") || c.boots);
    EXPECT_EQ(chats, c.chats);
    EXPECT_EQ(validations, c.validations);
    EXPECT_EQ(prompt_got, c.prompt);
    EXPECT_FALSE(fake.key_pending());
  }
}

TEST_F(InputTest, EveryKeyInAFieldRestartsTheInactivityTime) {
  fake.type_after(12, "a");
  fake.type_after(24, "\t");
  fake.type_after(36, "\b");
  fake.type_after(48, "\r");
  std::string buffer;
  input_field(buffer, 5, 10, 1, 0);
  EXPECT_FALSE(shown(fake.take_output(), "WARNING.ASC"));
  EXPECT_NEAR(elapsed(), 48, 0.01);
}

TEST_F(InputTest, ShortTimeOutWarnsAtOnce) {
  set_int(cfg::key_timeout, 10);
  fake.type_after(1, "k");
  wait_key(0);
  EXPECT_TRUE(shown(fake.take_output(), "WARNING.ASC"));
}

TEST_F(InputTest, PauseCodesInTheWarningScreensDoNotRecurse) {
  // A short time-out warns at once; WARNING.ASC's own pause must not warn again.
  write(home / "WARNING.ASC", "[WARNING.ASC]\x01p");
  set_int(cfg::key_timeout, 5);
  fake.type_after(2, "k");
  EXPECT_EQ(wait_key(0), 0);
  const std::string out = fake.take_output();
  EXPECT_EQ(out.find("[WARNING.ASC]"), out.rfind("[WARNING.ASC]"))
      << "one warning, not nested ones";
  EXPECT_NE(out.find("[WARNING.ASC]"), std::string::npos);

  // Past the limit, a pause inside MAXTIME.ASC ends and the hang-up goes on.
  write(home / "MAXTIME.ASC", "[MAXTIME.ASC]\x01p");
  set_int(cfg::key_timeout, 1000);
  door_time_limit = 0;
  start = fake.now_seconds();
  EXPECT_EQ(ends([] { wait_key(0); }), 0);
  EXPECT_NEAR(hangup_at, 3.5, 0.1);
  EXPECT_TRUE(hung_up());
}

TEST_F(InputTest, TimeLimitHangsUp) {
  door_time_limit = 60;
  set_int(cfg::key_timeout, 1000);
  EXPECT_EQ(ends([] { wait_key(0); }), 0);
  EXPECT_TRUE(shown(fake.take_output(), "MAXTIME.ASC"));
  EXPECT_NE(log_text().find("> exceeded time limit\r\n"), std::string::npos);
  EXPECT_NEAR(hangup_at, 63.5, 0.1);
  EXPECT_TRUE(hung_up());
}

// The door globals as the program starts, before any test changes them.
const int16_t kLimitAtStart = door_time_limit;
const int64_t kStartTimeAtStart = door_start_time;

TEST_F(InputTest, StartUpErrorPagesWaitForTheSysop) {
  // The start-up reads the clock, then the time limit: when that read fails,
  // its error pages must wait for keys, not hang up for a limit never read.
  door_start_time = kStartTimeAtStart;
  door_time_limit = kLimitAtStart;
  fake.type_after(5, "k");
  EXPECT_EQ(wait_key(1), 0);

  gate_started();
  door_start_time = host::monotonic_seconds();
  set_int(cfg::door_time_limit, 99999);
  fake.type_after(5, "k");
  fake.type_after(10, "k");
  EXPECT_EQ(ends([] { door_time_limit = cfg_int(cfg::door_time_limit, 20000); }), 0);
  const std::string out = fake.take_output();
  EXPECT_NE(out.find("The folowing information"), std::string::npos);
  EXPECT_FALSE(shown(out, "MAXTIME.ASC"));
  EXPECT_EQ(hangup_at, -1);
  EXPECT_TRUE(hung_up()) << "the start-up's tnt.bin stands";
}

// The writes that lead to a wait may take nothing for as long as the wait
// lets the caller be idle before it hangs up: the warning 10 seconds before
// the time-out, then its 15 seconds.
TEST_F(InputTest, AWaitGivesTheWritesBeforeItItsIdleTime) {
  const struct {
    Setting line;
    int timeout;
    std::function<void()> wait;
    double seconds;
  } cases[] = {
      {cfg::key_timeout, 25, [] { wait_key(0); }, 30},
      {cfg::long_key_timeout, 60, [] { wait_key_long(0); }, 65},
      {cfg::key_timeout, 5, [] { wait_key(0); }, 15},
      {cfg::menu_timeout, 40,
       [] {
         char key;
         read_menu_key(&key);
       },
       45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    set_int(c.line, c.timeout);
    fake.type("k");
    c.wait();
    EXPECT_EQ(fake.write_time_out_us, static_cast<int64_t>(c.seconds * 1e6));
  }
}

// A paste of Enters at the menu, each running a menu step that takes half a
// second: the time limit is looked at between keys too, so the door hangs
// up when it runs out and the rest of the paste is dropped.
TEST_F(InputTest, TimeLimitIsTestedBetweenKeysAndTypeAheadIsDropped) {
  door_time_limit = 60;
  fake.type(std::string(600, '\r'));
  int steps = 0;
  EXPECT_EQ(ends([&] {
              for (;;) {
                char key = 0;
                ASSERT_EQ(read_menu_key(&key), kMenuEnter);
                ++steps;
                fake.advance(0.5);
              }
            }),
            0);
  EXPECT_EQ(steps, 120) << "one step per key until the limit, none after it";
  EXPECT_NEAR(hangup_at, 63.5, 0.06);
  EXPECT_TRUE(shown(fake.take_output(), "MAXTIME.ASC"));
  EXPECT_NE(log_text().find("> exceeded time limit\r\n"), std::string::npos);
  EXPECT_FALSE(fake.key_pending()) << "the type-ahead goes with the hang-up";
}

TEST_F(InputTest, AFieldWithKeysPendingPastTheLimitHangsUp) {
  door_time_limit = 60;
  fake.advance(61);
  start = fake.now_seconds();
  fake.type("abc\r");
  std::string buffer;
  EXPECT_EQ(ends([&] { input_field(buffer, 10, 10, 1, 0); }), 0);
  EXPECT_NEAR(hangup_at, 3.5, 0.06);
  EXPECT_TRUE(shown(fake.take_output(), "MAXTIME.ASC"));
  EXPECT_FALSE(fake.key_pending());
}

// A caller who drops ends the door at once, whatever the carrier settings
// say: nobody can ever answer the wait, with the checks off as with them on.
TEST_F(InputTest, CallerGoneEndsTheDoorAtOnceWithTheCarrierCheckOn) {
  carrier_check = 1;
  kit::drop_info.carrier_watch = 1;
  gate_started();
  fake.end_input_after(3.2);
  EXPECT_EQ(ends([] { wait_key(0); }), 0);
  EXPECT_NEAR(elapsed(), 3.2, 0.001);
  EXPECT_EQ(hangup_at, -1) << "the kit ends the door itself";
  EXPECT_TRUE(hung_up()) << "the start-up's tnt.bin stands";
  EXPECT_FALSE(shown(fake.take_output(), "WARNING.ASC"));
}

// With the carrier check on, an idle door at a prompt wakes only when
// something happens: the key wait itself sees the line hang up.
TEST_F(InputTest, TheCarrierCheckAddsNoWakes) {
  carrier_check = 1;
  kit::drop_info.carrier_watch = 1;
  set_int(cfg::key_timeout, 1000);
  fake.type_after(100, "k");
  const uint64_t before = host::waits();
  EXPECT_EQ(wait_key(0), 0);
  EXPECT_NEAR(elapsed(), 100, 0.001);
  EXPECT_LE(host::waits() - before, 2u) << "woken for nothing while idle";

  // The warning's 15 seconds, the same.
  set_int(cfg::key_timeout, 10);
  fake.type_after(12, "k");
  const uint64_t warned = host::waits();
  EXPECT_EQ(wait_key(0), 0);
  EXPECT_LE(host::waits() - warned, 4u);
}

TEST_F(InputTest, CallerGoneEndsTheDoorAtOnceWithTheCarrierCheckOff) {
  carrier_check = 0;
  kit::drop_info.carrier_watch = 0;
  gate_started();
  fake.end_input_after(3.2);
  EXPECT_EQ(ends([] { wait_key(0); }), 0);
  EXPECT_NEAR(elapsed(), 3.2, 0.001);
  EXPECT_EQ(hangup_at, -1);
  EXPECT_TRUE(hung_up());
  EXPECT_FALSE(shown(fake.take_output(), "WARNING.ASC"));
}

TEST_F(InputTest, CtrlBreakDuringAWaitIsServedAndTheWaitGoesOn) {
  int breaks = 0;
  host::set_break_handler([&] { ++breaks; });
  fake.break_after(2);
  fake.type_after(5, "k");
  EXPECT_EQ(wait_key(0), 0);
  EXPECT_EQ(breaks, 1);
  EXPECT_NEAR(elapsed(), 5, 0.01);
  host::set_break_handler(nullptr);
}

}  // namespace
}  // namespace core
