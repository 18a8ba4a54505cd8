#!/usr/bin/env python3
"""Writes the distribution's screens, menus, STRINGS.DAT and small data files
into dist/, in one look (see look.py), and checks each one on a model of the
caller's 80x24 terminal with what the door prints around it.

    dist/tools/make_screens.py            write the files and check them
    dist/tools/make_screens.py --render D also write D/<name>.png for every
                                          screen, as the caller sees it

The build does not run this: its output is committed. Edit the texts here and
run it again, or edit the files in dist/ by hand (see dist/README).
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from look import (CA, INNER, MARGIN, block_text, bottom, codes, dos, frame,
                  para, row, row_centre, rule, title_bar, top, width)
import term

DIST = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CLEAR = CA + "n" + CA + "l"  # every full screen starts from a clean screen


# ---------------------------------------------------------------- strings

def down_to(col):
    """Raw ANSI: the next row, at a column (no line feed is possible inside a
    STRINGS.DAT line)."""
    return "\x1b[1B\x1b[255D" + ("\x1b[%dC" % (col - 1) if col > 1 else "")


ANSWER = down_to(5) + codes("{B}\u2514\u2500 {y}")  # answers in bright yellow
FIELD15 = codes("{b}") + "\u2591" * 15 + "\x1b[15D"

STRINGS = [
    # 1-3: the new-user questions; the answer goes on the row below, and a
    # blank row parts one question from the one before.
    codes(" {a}\u25a0 {t}Where did you hear about this board?") + ANSWER,
    "\x1b[1B" + codes(" {a}\u25a0 {t}What would you like to find here (files, messages, games...)?") + ANSWER,
    "\x1b[1B" + codes(" {a}\u25a0 {t}Do you run a BBS yourself? If so, its name and address:") + ANSWER,
    # 4: heading over the answers; 5: confirmation.
    codes(" {a}\u25a0 {t}Your answers, as the sysop will read them{n}:"),
    codes(" {n}All correct? Type {k}Y{n} to send them, anything else to answer again{a}: {y}"),
    # 6: already has the password.
    codes("   {n}Would you like to leave the sysop a message instead? {a}({k}y{a}/{k}N{a}){n}: {y}"),
] + [
    # 7-16: message lines 1 to 10.
    codes(" {d}%2d {B}\u2502 {w}" % n) for n in range(1, 11)
] + [
    # 17: after composing.
    codes("   {n}Type {k}Y{n} to send it, {k}C{n} to cancel, {k}R{n} to write it again{a}: {y}"),
    # 18: chat password.
    codes("{n}Chat password{a}: "),
    # 19: the pause.
    codes("{b}\u2500\u2500{B}\u2524 {a}Press any key {B}\u251c{b}\u2500\u2500"),
    # 20: one ring.
    codes("{k} \u25a0 {y}ring"),
    # 21: one masked character.
    codes("{a}\u25a0"),
    # 22, 23: numbered menu.
    codes("   {n}Your choice {a}\u00bb {y}"),
    codes("   {e}That number is not on the menu."),
    # 24, 25: validation.
    codes("   {n}Validation password{a}: "),
    codes("   {n}New security level {d}(1-89){a}: ") + FIELD15,
    # 26, 27, 28: paging.
    codes("{a}  \u00bb {w}"),
    codes("{n} Reason{a}: {t}"),
    codes("   {n}Would you like to leave the sysop a message? {a}({k}y{a}/{k}N{a}){n}: {y}"),
    # 29: filler over an erased character of a password field.
    codes("{b}\u2591"),
    # 30, 31: text viewer.
    codes("{b}\u2500\u2500{B}\u2524 {k}Enter{n} next page   {k}X{n} quits {B}\u251c{b}\u2500\u2500 {y}"),
    codes("{b}\u2500\u2500{B}\u2524 {n}End of text  {k}Enter{n} returns {B}\u251c{b}\u2500\u2500"),
    # 32: one second of extra time.
    codes("{B}\u25a0"),
]
assert len(STRINGS) == 32


def strings_dat():
    return ("\r\n".join(STRINGS) + "\r\n").encode("cp437")


# ---------------------------------------------------------------- screens

def blank():
    return ""


def screen(name, body, note=""):
    """A full screen: a clear, the frame, and one empty line below it, so a
    prompt that follows has room to breathe."""
    return [CLEAR] + frame(name, [blank()] + body + [blank()], note) + [""]


notice = screen  # a short framed message

SCREENS = {}


def add(fname, lines):
    SCREENS[fname] = lines


add("FRSTTIME.ASC", notice("Your First Time Through", [
    "{g}Good news: your account has been validated.",
    "",
    *para("You have not picked up the system password yet. Choose "
          "{k}Get~System~Password {n}on the menu to see it, then choose "
          "{k}Log~In {n}and type it to go on into the board."),
    "",
    "{d}The password is handed out once, so write it down.",
]))

add("PASSTHRU.ASC", notice("Pass Through", [
    "{g}Welcome back.",
    "",
    *para("Your security level lets you through without the system "
          "password. Taking you into the board now..."),
]))

add("UNVALID.ASC", notice("Not Validated Yet", [
    "{e}Your account has not been validated yet.",
    "",
    *para("The sysop checks every new account by hand before it may use the "
          "system password. This usually takes a day or two."),
    "",
    "{n}Until then you can:",
    "   {a}\u25a0 {k}Page the Sysop{n}, if the sysop is around,",
    "   {a}\u25a0 {k}Leave the Sysop a Message{n}, and",
    "   {a}\u25a0 {k}Check Validation Status{n} again on a later call.",
]))

add("VALID.ASC", notice("Validation Status", [
    "{g}Your account is validated.",
    "",
    *para("You may choose {k}Get~System~Password {n}on the menu to see the "
          "password, then {k}Log~In {n}with it."),
]))

# The door puts the cursor on row 10, column 25 and reads a masked field of
# up to 30 characters there: line 9 of the file holds that field.
FIELD_ROW_LINE = 9
FIELD_COL = 25
FIELD_LEN = 30


def field_row(label):
    lead = "{a}" + label + " {B}\u00bb "
    gap = FIELD_COL - 3 - width(lead)  # inner text starts in column 3
    if gap < 0:
        raise ValueError("label too long for the field")
    return (" " + codes("{B}") + "\u2551" + codes(" " * gap + lead) + codes("{b}")
            + "\u2591" * FIELD_LEN
            + codes(" " * (INNER - (FIELD_COL - 3) - FIELD_LEN)) + codes("{B}") + "\u2551")


def password_screen(name, intro, label, after):
    body = [blank()] + intro
    lines = [top(), title_bar(name), rule()] + [row(x) for x in body]
    while len(lines) < FIELD_ROW_LINE - 2:
        lines.append(row(""))
    lines.append(row(""))
    lines.append(field_row(label))
    lines.append(row(""))
    lines += [row(x) for x in after]
    lines.append(row(""))
    lines.append(bottom())
    assert lines.index(field_row(label)) == FIELD_ROW_LINE - 1, name
    return [CLEAR] + lines


add("SYSPASS.ASC", password_screen("System Password", [
    *para("This board is private. Type the system password to go on into "
          "the board, then press {k}Enter{n}."),
], "Password", [
    "{d}Too many wrong tries and the line is dropped.",
]))

add("CMDPASS.ASC", password_screen("Item Password", [
    *para("That menu item is locked with a password of its own. Type it "
          "and press {k}Enter{n}."),
], "Item password", [
    "{d}A wrong password takes you back to the menu.",
]))

add("LETTHRU.ASC", notice("Access Granted", [
    "{g}Password accepted.",
    "",
    "{n}Welcome! Taking you into the board now...",
]))

add("BADPASS.ASC", notice("Wrong Password", [
    "{e}That password is not correct.",
    "",
    *para("Please check the spelling and try again. If you have "
          "forgotten the password, leave the sysop a message."),
]))

add("YOUROUT.ASC", notice("Too Many Tries", [
    "{e}That was the last try.",
    "",
    *para("Too many wrong passwords in one call. The line will be dropped; "
          "you are welcome to call again."),
]))

THEPASS_PLACEHOLDER = ">> SYSOP: EDIT THEPASS.ASC <<"
# The password stands on row 8 (line 8 of the file). The frame's row is drawn
# whole first and the text is then written over it from column 10, so a
# password of any length up to 68 characters keeps the frame intact.
THEPASS_ROW, THEPASS_COL = 8, 10

add("THEPASS.ASC", notice("The System Password", [
    "{n}Here is the system password of this board:",
    "",
    ("raw", row("") + "\x1b[%d;%dH" % (THEPASS_ROW, THEPASS_COL) + codes("{k}")
     + THEPASS_PLACEHOLDER),
    "",
    *para("Type it at {k}Log~In {n}on this and every later call. Please keep "
          "it to yourself: it is handed out once, to you alone."),
]))
assert SCREENS["THEPASS.ASC"].index(SCREENS["THEPASS.ASC"][THEPASS_ROW - 1]) == THEPASS_ROW - 1
assert THEPASS_PLACEHOLDER in SCREENS["THEPASS.ASC"][THEPASS_ROW - 1]

add("NOTAVA.ASC", notice("Not Available", [
    "{e}Sorry, that is not available on this board.",
    "",
    "{n}Please choose another item from the menu.",
]))

add("EXITING.ASC", notice("Entering the Board", [
    "{g}You may go on.",
    "",
    "{n}Leaving the gate and taking you into the board...",
]))

add("CTRLBRK.ASC", notice("Break", [
    "{e}Break key caught.",
    "",
    "{n}The door carries on where it was when you press a key.",
]))

add("MAXTIME.ASC", notice("Time Is Up", [
    "{e}Your time at the gate is up.",
    "",
    *para("The gate gives every caller a few minutes to log in. Please call "
          "again and have your password ready."),
]))

add("WARNING.ASC", notice("Are You There?", [
    "{k}Are you still there?",
    "",
    *para("Nothing has been typed for a while. {t}Press any key {n}within 15 "
          "seconds, or the line will be dropped."),
]))

add("INACTIV.ASC", notice("Inactivity", [
    "{e}No answer, so the line is being dropped.",
    "",
    "{n}Call again when you have a moment.",
]))


def intro():
    """The opening screen: a block logo, and a window on rows 11 to 14,
    columns 19 to 60, where the door draws its four rows of squares."""
    logo = block_text("THRESHWYN")
    tint = ["{t}", "{a}", "{n}", "{B}"]
    lines = [top(), title_bar("Logon Security"), row("")]
    for i, r in enumerate(logo):
        lines.append(row_centre(tint[i] + r))
    lines.append(row_centre("{b}\u2500\u2500\u2500\u2500\u2500\u2500\u2524 {k}2 0 0 0 {b}\u251c"
                            "\u2500\u2500\u2500\u2500\u2500\u2500"))
    # Window frame on rows 10 and 15, sides in columns 18 and 61.
    edge_left = 18 - 3
    inside = 60 - 19 + 1
    lines.append(row(" " * (edge_left - MARGIN) + "{b}\u250c" + "\u2500" * inside + "\u2510", ))
    for _ in range(4):
        lines.append(row(" " * (edge_left - MARGIN) + "{b}\u2502" + " " * inside + "\u2502"))
    lines.append(row(" " * (edge_left - MARGIN) + "{b}\u2514" + "\u2500" * inside + "\u2518"))
    lines.append(row(""))
    lines.append(row_centre("{n}Checking your call. One moment please..."))
    lines.append(row(""))
    lines.append(bottom("your BBS"))
    return [CLEAR] + lines


add("MIX.ASC", intro())

add("NOACCESS.ASC", notice("No Access", [
    "{e}Your security level is too low for that item.",
    "",
    "{n}Please choose another item from the menu.",
]))

add("ALREADY.ASC", notice("System Password", [
    "{k}You already have the system password.",
    "",
    *para("It was handed to you on an earlier call and is not shown twice. "
          "If you have lost it, tell the sysop."),
]))

add("VALID1.ASC", notice("User Validation", [
    "{k}The sysop is validating your account.",
    "",
    "{n}Please wait a moment while the new access level is set.",
]))

add("VALID2.ASC", notice("User Validation", [
    "{g}Your account has been validated.",
    "",
    *para("Your new access level takes effect as you go on into the board. "
          "Thank you for your patience!"),
]))

add("SYNOTAVA.ASC", notice("Sysop Not Available", [
    "{e}The sysop is not available right now.",
    "",
    "{n}Please choose {k}Leave the Sysop a Message{n} instead.",
]))

add("WHYPAGE.ASC", notice("Page the Sysop", [
    *para("Tell the sysop in one line why you are paging, then press "
          "{k}Enter{n}. The sysop sees it at the console."),
]))

add("PAGING.ASC", notice("Paging the Sysop", [
    "{k}Calling the sysop to the keyboard...",
    "",
    "{n}If the sysop is at the keyboard, a chat opens in a moment.",
]))

add("NOPAGE.ASC", notice("Page the Sysop", [
    "{e}Paging the sysop is for validated members.",
    "",
    "{n}Please choose {k}Leave the Sysop a Message{n} instead.",
]))

add("NOANSWER.ASC", notice("No Answer", [
    "{k}The sysop did not answer.",
    "",
    "{n}Maybe the sysop is away from the keyboard just now.",
]))

add("NOBUG.ASC", notice("That Is All for Now", [
    "{k}You have used up what this call allows.",
    "",
    *para("The board allows only so many pages and messages to the sysop "
          "in one call. Please try again on your next call."),
]))

add("XTRATIME.ASC", screen("Still Paging", [
    "{k}Hold on a few more seconds...",
    "",
    "{n}The sysop has not answered yet.",
]) + [" " * 4])

add("HANGUP.ASC", notice("Goodbye", [
    "{k}Thank you for calling.",
    "",
    "{n}The line is being dropped now. Goodbye!",
], "your BBS"))

add("ENTCHAT.ASC", notice("Sysop Chat", [
    "{k}The sysop would like a word with you.",
    "",
    "{n}Type away: the sysop reads along. {k}Ctrl-T{n} ends the chat.",
]))

# Shown right below the chat without a clear, so the caller keeps the chat.
add("ENDCHAT.ASC", [
    "",
    top(), title_bar("Chat Ended"),
    row("{n}The chat is over. Back to the gate."),
    bottom(),
])

add("GMAIL.ASC", notice("Message to the Sysop", [
    "{n}Up to ten lines for the sysop. Press {k}Enter{n} at the end of each.",
    "{k}/s{n} on a line of its own ends the message, {k}/a{n} throws it away.",
]))

add("SENTMES.ASC", notice("Message Sent", [
    "{g}Your message is on its way to the sysop.",
    "",
    "{n}Thank you. You will find an answer on a later call.",
]))

add("ABORTMES.ASC", notice("Message Cancelled", [
    "{k}Your message has been thrown away.",
    "",
    "{n}Nothing was sent to the sysop.",
]))

add("TWNEWUSR.ASC", notice("New User Questions", [
    *para("Welcome! Before you go on, the sysop would like you to answer "
          "three short questions. Your answers go to the sysop only."),
]))

HELP_ITEMS = [
    ("Log In", "type the system password and go on"),
    ("Get System Password", "shown once, to validated callers"),
    ("Check Validation Status", "has the sysop validated you yet?"),
    ("Page the Sysop", "call the sysop to the keyboard"),
    ("Leave the Sysop a Message", "up to ten lines for the sysop"),
    ("Bulletins and Info", "news and notes about the board"),
    ("Hang Up", "end the call"),
]

add("HELP.TXT", notice("Help", [
    "{n}Move the bar with the {k}cursor keys{n} and choose with {k}Enter{n}.",
    "",
    *["{k}%-27s{n}%s" % item for item in HELP_ITEMS],
    "",
    *para("New here? Your account must be validated by the sysop before "
          "you can get the system password. Until then, leave the sysop a "
          "message."),
]))

add("BULLET/NEWS.ASC", notice("Bulletin", [
    "{k}News from the sysop",
    "",
    *para("This is the sample bulletin of Threshwyn 2000. Sysop: put your "
          "board's news here (BULLET/NEWS.ASC in the door's home directory) "
          "or point the Bulletins menu at your own screens."),
], "your BBS"))


# ---------------------------------------------------------------- menus

# The main menu: a lightbar in two columns with matching rows.
LEFT_COL, RIGHT_COL, FIRST_ROW, STEP = 7, 43, 7, 2
ITEM_WIDTH = 30

MAIN_ITEMS = [
    # (column, row offset, level, command, text)
    (LEFT_COL, 0, 0, "*LOGIN", "Log In"),
    (LEFT_COL, 1, 0, "*GET_SYS_PW", "Get System Password"),
    (LEFT_COL, 2, 0, "*CHECK_V_STAT", "Check Validation Status"),
    (LEFT_COL, 3, 0, "*PAGE_SYSOP", "Page the Sysop"),
    (LEFT_COL, 4, 0, "*SEND_SYSOP_MESSAGE", "Leave the Sysop a Message"),
    (LEFT_COL, 5, 0, "*HELP", "Help"),
    (RIGHT_COL, 0, 0, "~info", "Bulletins and Info"),
    (RIGHT_COL, 1, 0, "*HANGUP", "Hang Up"),
    # EXIT lets the caller in without the password: sysop only.
    (RIGHT_COL, 2, 90, "*EXIT", "Sysop: Enter the Board"),
    (RIGHT_COL, 3, 90, "*VALIDATE", "Sysop: Validate Caller"),
    (RIGHT_COL, 4, 90, "*COMMAND", "Sysop: Command Shell"),
]

UNSELECTED = "\x1b[0;36m"
SELECTED = "\x1b[0;1;37;44m"


def main_xy():
    lines = [UNSELECTED, SELECTED]
    for col, r, _, _, text in MAIN_ITEMS:
        lines.append("%d %d" % (col, FIRST_ROW + STEP * r))
        # The door does not show the last character of a text line.
        lines.append((" " + text).ljust(ITEM_WIDTH) + " ")
    return lines


def main_cmd():
    lines = [str(len(MAIN_ITEMS))]
    for _, _, level, cmd, _ in MAIN_ITEMS:
        lines.append("%d %%NO_PW%% %s" % (level, cmd))
    return lines


DIVIDER_COL = 39  # a quiet line between the two columns


def main_asc():
    lines = [top(), title_bar("Main Menu"), rule()]
    # Terminal rows 5 to 22; items sit on rows FIRST_ROW.. in steps of STEP,
    # each with a bullet two columns before it.
    body = {}
    for col, r, level, _, _ in MAIN_ITEMS:
        at = FIRST_ROW + STEP * r
        body.setdefault(at, []).append((col, level))
    last_item_row = max(body)
    for at in range(5, 23):
        if at == 5:
            lines.append(row_centre("{n}Welcome to the gate of {t}your BBS{n}. New here? Start with {k}Help{n}."))
        elif at == 19:
            lines.append(rule())
        elif at == 21:
            lines.append(row_centre(
                "{k}Cursor keys{n} move the bar   {k}Enter{n} chooses   {d}(sysop items need level 90)"))
        else:
            marks = []
            for col, level in body.get(at, []):
                marks.append((col - 2, ("{d}" if level else "{a}") + "\u25a0"))
            if FIRST_ROW - 1 <= at <= last_item_row + 1 and at < 19:
                marks.append((DIVIDER_COL, "{b}\u2502"))
            text, pos = "", 3
            for c, mark in sorted(marks):
                text += " " * (c - pos) + mark
                pos = c + 1
            lines.append(row(text, indent=0))
    lines.append(bottom("your BBS"))
    return [CLEAR] + lines


INFO_ITEMS = [
    (0, "@BULLET/NEWS.ASC", "Read the bulletin"),
    (0, "&TEXT/ABOUT.TXT", "About this board"),
    (0, "*HELP", "Help"),
    (0, "*LOGIN", "Log in"),
    (0, "~main", "Back to the main menu"),
]


def info_cmd():
    lines = [str(len(INFO_ITEMS))]
    for level, cmd, _ in INFO_ITEMS:
        lines.append("%d %%NO_PW%% %s" % (level, cmd))
    return lines


def info_inp():
    body = []
    for i, (_, _, text) in enumerate(INFO_ITEMS, 1):
        body.append("   {a}[{k}%d{a}] {t}%s" % (i, text))
        body.append("")
    body.pop()
    return screen("Bulletins and Info", [
        "{n}Type the number of your choice and press {k}Enter{n}.",
        "",
        *body,
    ])


# ---------------------------------------------------------------- other files

ABOUT_TXT = """\
About this board
================

Sysop: this is the sample text file of Threshwyn 2000, shown from the
"Bulletins and Info" menu with the door's text viewer. Put your own text
here (TEXT/ABOUT.TXT in the door's home directory): plain text, one page
is 23 lines, and the viewer asks before every next page.

Why is there a gate?
--------------------
This board keeps its message areas and files for its members. Every
caller passes the gate at logon and types the system password to go on.

How do I get the password?
--------------------------
  1. Log on as a new user and answer the sysop's questions.
  2. Wait until the sysop has validated your account (a day or two).
  3. Call again and choose "Get System Password" on the gate's menu.
     The password is shown once, so write it down.
  4. Choose "Log In" and type it. From then on, type it on every call.

Can I talk to the sysop?
------------------------
Choose "Page the Sysop" on the menu. When the sysop is at the console,
a chat opens. When not, you may leave a message of up to ten lines.

What if I type the password wrong?
----------------------------------
You get a few tries on every call. After the last wrong one the line is
dropped, and you may call again.

Rules of this board
-------------------
  - Be polite to other callers and to the sysop.
  - One account per person.
  - Do not pass the system password on.

Enjoy your stay!
"""

ERROR_ANS = (
    "\x1b[0m\r\n"
    "\x1b[1;31mThreshwyn 2000: this door must be started by the BBS.\x1b[0m\r\n"
    "\r\n"
    "The BBS sets \x1b[1mSBBSNODE\x1b[0m (the node directory, which holds the drop file\r\n"
    "XTRN.DAT) and \x1b[1mSBBSNNUM\x1b[0m (the node number) for every door it starts, and\r\n"
    "one of them is missing here.\r\n"
    "\r\n"
    "Set the door up as an external program of the BBS (native, standard I/O,\r\n"
    "XTRN.DAT drop file in the node directory, started in this directory) and run\r\n"
    "it on the logon event. THWN.DOC in this directory tells how, step by step.\r\n"
    "\r\n"
)

BLANK_SRC = """\
# blank.src: the Threshwyn 2000 hang-up module that does nothing.
#
# The gate door copies blank.bin over hangup.bin in the exec directory when
# the caller may go on into the board. Compile with: baja blank
RETURN
"""

TNT_SRC = """\
# tnt.src: the Threshwyn 2000 hang-up module that drops the line.
#
# The gate door copies tnt.bin over hangup.bin in the exec directory when
# the caller is to be disconnected. Compile with: baja tnt
HANGUP
"""

IFLESS_SRC = """\
# ifless.src: the line that runs the Threshwyn 2000 hang-up module.
#
# The gate door leaves its decision in hangup.bin in this directory: a copy
# of blank.bin lets the caller on, a copy of tnt.bin drops the line. Put the
# line below in your logon module after the point where the logon events
# run, then compile the module again with baja. In a JavaScript logon module
# (logon.js) the same call is: bbs.exec_bin("hangup");
EXEC_BIN hangup
"""

# A bugle call for pager type 2, as "frequency duration" lines (Hz, ms).
BATTLE_TON = [
    (392, 150), (523, 150), (659, 150), (784, 300), (659, 150), (784, 600),
    (392, 150), (523, 150), (659, 150), (784, 300), (659, 150), (784, 600),
    (523, 120), (659, 120), (784, 120), (1047, 700),
]

TONE_README = """\
The sysop puts the BBS's tone program here as tone/tone. Pager type 2 runs
it to ring the sysop, from the door's home directory, as
    tone/tone +BATTLE.TON
with the tone file named on DATA.CFG line 33. BATTLE.TON holds one note a
line: frequency in Hz, then duration in milliseconds. A tone program that
opens its file from the current directory needs line 33 to read
tone/BATTLE.TON.
"""


def write(rel, data):
    path = os.path.join(DIST, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def dos_text(text):
    return text.replace("\n", "\r\n").encode("cp437")


def files():
    out = {}
    for name, lines in SCREENS.items():
        out[name] = dos(lines)
    # The extra-time ticks follow on the screen's last, indented line.
    out["XTRATIME.ASC"] = out["XTRATIME.ASC"][:-2]
    out["STRINGS.DAT"] = strings_dat()
    out["MENU/main.asc"] = dos(main_asc())
    out["MENU/main.xy"] = dos(main_xy())
    out["MENU/main.cmd"] = dos(main_cmd())
    out["MENU/info.inp"] = dos(info_inp())
    out["MENU/info.cmd"] = dos(info_cmd())
    # The viewer writes a text file as it stands: the reset keeps the colour
    # of the last prompt from running on into the text.
    out["TEXT/ABOUT.TXT"] = b"\x1b[0m" + dos_text(ABOUT_TXT)
    out["error.ans"] = ERROR_ANS.encode("ascii")
    out["blank.src"] = dos_text(BLANK_SRC)
    out["tnt.src"] = dos_text(TNT_SRC)
    out["ifless.src"] = dos_text(IFLESS_SRC)
    out["tone/BATTLE.TON"] = dos_text("".join("%d %d\n" % t for t in BATTLE_TON))
    out["tone/README"] = dos_text(TONE_README)
    out["usercnt.dat"] = b"0"
    out["newucnt.dat"] = b"0"
    out["USECRYPT.DAT"] = b"0"
    return out


# ---------------------------------------------------------------- previews

def string(n, strings=True):
    return term.translate(STRINGS[n - 1].encode("cp437"), strings=True)


def shown(name, data):
    """What show_screen writes: a line feed, then the translated file."""
    return b"\r\n" + term.translate(data)


PAUSE = b" " * 30 + string(19)


def follow(name):
    """What the door writes after a screen, with a sample of typing."""
    mask = string(21)
    if name in ("SYSPASS.ASC", "CMDPASS.ASC"):
        return b"\x1b[10;25H" + mask * 7 + b"\b" + string(29) + b"\b"
    if name == "ALREADY.ASC":
        return string(6) + b"\x1b[1;10my"
    if name == "VALID1.ASC":
        return b"\r\n\r\n" + string(24) + mask * 6 + b"\r\n" + string(25) + mask * 2
    if name == "WHYPAGE.ASC":
        return b"\r\n" + string(26) + b"\x1b[1;10m" + b"x" * 70
    if name == "PAGING.ASC":
        return (b"\r\n" + string(27) + b"I would like a word about the file areas, please."
                + b"\r\n\r\n" + string(20) * 10)
    if name == "NOANSWER.ASC":
        return b"\r\n" + string(28) + b"\x1b[1;10my"
    if name == "XTRATIME.ASC":
        return string(32) * 25
    if name == "ENTCHAT.ASC":
        return b"\r\n    " + string(18) + mask * 5
    if name == "GMAIL.ASC":
        out = b"\r\n"
        for n in range(1, 11):
            out += string(6 + n) + b"\x1b[1;10m" + b"m" * 70 + b"\r\n"
        return out + b"\r\n" + string(17) + b"\x1b[1;10my"
    if name == "TWNEWUSR.ASC":
        out = b""
        for n in range(1, 4):
            out += b"\r\n" + string(n) + b"\x1b[1;10m" + b"a" * 70
        return out + b"\r\n"
    if name in ("PASSTHRU.ASC", "LETTHRU.ASC", "YOUROUT.ASC", "EXITING.ASC",
                "MAXTIME.ASC", "WARNING.ASC", "INACTIV.ASC", "HANGUP.ASC",
                "VALID2.ASC", "MIX.ASC"):
        return b""
    return PAUSE


def intro_squares():
    out = b""
    pieces = [b"\x1b[0;35;47m\xfe\x1b[0m", b"\x1b[0;1;35;47m\xfe\x1b[0m",
              b"\x1b[0;1;47m\xfe\x1b[0m", b"\x1b[0;1;32;47m\xfe\x1b[0m"]
    for i, piece in enumerate(pieces):
        out += b"\x1b[%d;19H" % (11 + i) + piece * 42 + b"\r\n"
    return out


def previews(out):
    """(preview name, bytes the caller receives, must it fit without a
    scroll) for every screen and the states the door leaves them in."""
    p = []
    clear = b"\x1b[2J\x1b[H"
    for name in SCREENS:
        data = out[name]
        seq = clear + shown(name, data) + follow(name)
        if name == "MIX.ASC":
            seq += intro_squares()
        if name == "ENDCHAT.ASC":
            chat = b"\x1b[2J\x1b[H" + shown("ENTCHAT.ASC", out["ENTCHAT.ASC"]) + b"\r\n    "
            chat += b"\x1b[1;36mhello sysop, can I have a look at the files?\r\n    "
            chat += b"\x1b[1;36msure, one moment."
            seq = chat + shown(name, data) + PAUSE
        p.append((name, seq))
    # The new-user summary after the questions.
    summary = (clear + b"\r\n\r\n" + string(4) + b"\r\n\r\n" + b"\x1b[37m"
               + b"a friend\r\nfiles\r\nno\r\n\r\n" + string(5) + b"\x1b[1;10my")
    p.append(("TWNEWUSR-summary", summary))
    # The lightbar main menu with item 1 selected.
    seq = clear + shown("main.asc", out["MENU/main.asc"])
    xy = main_xy()
    for k in range(len(MAIN_ITEMS)):
        col, r = map(int, xy[2 + 2 * k].split())
        seq += b"\x1b[%d;%dH" % (r, col) + xy[0].encode() + xy[3 + 2 * k][:-1].encode() + b"\x1b[0m"
    col, r = map(int, xy[2].split())
    seq += b"\x1b[%d;%dH" % (r, col) + xy[1].encode() + xy[3][:-1].encode() + b"\x1b[0m"
    p.append(("main-menu", seq))
    # The numbered menu with its prompt, and with a wrong answer.
    seq = clear + shown("info.inp", out["MENU/info.inp"]) + b"\r\n" + string(22) + b"\x1b[1;10m9"
    p.append(("info-menu", seq))
    p.append(("info-menu-wrong", seq + b"\r\n\r\n" + string(23)))
    # The text viewer: first page and its prompt, and the end prompt.
    lines = out["TEXT/ABOUT.TXT"].replace(b"\r", b"").split(b"\n")
    page = clear + b"\r\n".join(lines[:23]) + b"\r\n\r" + string(30)
    p.append(("viewer-page", page))
    end = clear + b"\r\n".join(lines[23:]) + b"\r" + string(31)
    p.append(("viewer-end", end))
    p.append(("error.ans", clear + out["error.ans"]))
    return p


def check_and_render(out, render_dir=None):
    bad = 0
    for name, seq in previews(out):
        t = term.Terminal()
        t.feed(seq)
        problems = sorted(set(t.problems))
        if problems:
            bad += 1
            print("%-18s %s" % (name, "; ".join(problems)))
        if render_dir:
            base = os.path.join(render_dir, name.replace("/", "_"))
            with open(base + ".ans", "wb") as f:
                f.write(t.to_ansi())
            subprocess.run(["ansilove", "-q", "-o", base + ".png", base + ".ans"],
                           check=True, stdout=subprocess.DEVNULL)
    if render_dir:
        sheets(render_dir)
    return bad


def sheets(render_dir, per=3):
    """Joins the rendered pictures three to a sheet, for looking at them."""
    names = sorted(f for f in os.listdir(render_dir) if f.endswith(".ans")
                   and not f.startswith("sheet"))
    for i in range(0, len(names), per):
        data = b""
        for n in names[i:i + per]:
            with open(os.path.join(render_dir, n), "rb") as f:
                data += f.read()
            data += b"\x1b[0;1;33m---- " + n.encode() + b" " + b"-" * 40 + b"\x1b[0m\r\n"
        base = os.path.join(render_dir, "sheet%02d" % (i // per))
        with open(base + ".ans", "wb") as f:
            f.write(data)
        subprocess.run(["ansilove", "-q", "-o", base + ".png", base + ".ans"],
                       check=True, stdout=subprocess.DEVNULL)


def main(argv):
    render_dir = None
    if len(argv) > 2 and argv[1] == "--render":
        render_dir = argv[2]
        os.makedirs(render_dir, exist_ok=True)
    out = files()
    for rel, data in out.items():
        write(rel, data)
    bad = check_and_render(out, render_dir)
    print("%d files written, %d previews with problems" % (len(out), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
