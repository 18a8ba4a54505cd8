"""The distribution's look: colours, the frame, the block font.

Screens are written here as Python text in Unicode and encoded to code page
437 on output. Inside a text, colours are marked with short tokens in braces,
which turn into the doors' own colour codes (Ctrl-A and a code byte):

    {n} body text (cyan)        {t} bright white, for what matters
    {k} bright yellow: keys, names of menu items
    {a} bright cyan accent      {e} bright red: refusals and warnings
    {g} bright green: success   {d} dark grey: quiet notes
    {b} blue                    {w} white

A token always starts from normal attributes (Ctrl-A n), so no colour leaks
from one piece of text into the next.
"""

import re

CA = "\x01"

TOKENS = {
    "n": CA + "n" + CA + "c",
    "t": CA + "n" + CA + "h" + CA + "w",
    "k": CA + "n" + CA + "h" + CA + "y",
    "a": CA + "n" + CA + "h" + CA + "c",
    "e": CA + "n" + CA + "h" + CA + "r",
    "g": CA + "n" + CA + "h" + CA + "g",
    "d": CA + "n" + CA + "h" + CA + "k",
    "b": CA + "n" + CA + "b",
    "B": CA + "n" + CA + "h" + CA + "b",
    "w": CA + "n" + CA + "w",
    "y": CA + "n" + CA + "y",
}

TOKEN_RE = re.compile(r"\{([a-zA-Z])\}")

# Frame geometry: column 1 stays blank, the frame runs from column 2 to
# column 79, so no line ever touches column 80 (terminals wrap there).
LEFT = 2
WIDTH = 78
INNER = WIDTH - 2  # columns 3 to 78
MARGIN = 3  # blanks between the frame and the text

FRAME = TOKENS["B"]
FRAME_DIM = TOKENS["b"]


def codes(markup):
    """Markup to the doors' colour codes."""
    return TOKEN_RE.sub(lambda m: TOKENS[m.group(1)], markup)


def visible(markup):
    """The text the caller sees, without tokens."""
    return TOKEN_RE.sub("", markup)


def width(markup):
    return len(visible(markup))


def pad(markup, cols):
    w = width(markup)
    if w > cols:
        raise ValueError(f"{w} columns, room for {cols}: {visible(markup)!r}")
    return markup + " " * (cols - w)


def centre(markup, cols):
    w = width(markup)
    if w > cols:
        raise ValueError(f"{w} columns, room for {cols}: {visible(markup)!r}")
    left = (cols - w) // 2
    return " " * left + markup + " " * (cols - w - left)


def top():
    return " " + FRAME + "\u2554" + "\u2550" * INNER + "\u2557"


def bottom(note=""):
    """The closing frame line, with an optional quiet note set into it."""
    if not note:
        return " " + FRAME + "\u255a" + "\u2550" * INNER + "\u255d"
    tag = "{d} " + note + " "
    w = width(tag)
    right = 3
    left = INNER - w - right
    return (" " + FRAME + "\u255a" + "\u2550" * left + codes(tag) + FRAME
            + "\u2550" * right + "\u255d")


def rule():
    return " " + FRAME + "\u255f" + FRAME_DIM + "\u2500" * INNER + FRAME + "\u2562"


def title_bar(name):
    """One line: the system's name on the left, the screen's name on the right,
    bright on a blue band, with shading at both ends."""
    band = CA + "4"
    left = CA + "n" + CA + "h" + CA + "b" + "\u2591\u2592\u2593" + CA + "n" + band + CA + "h" + CA + "w"
    text = " Threshwyn 2000 "
    label = CA + "n" + band + CA + "h" + CA + "c" + " " + name + " "
    right = CA + "n" + CA + "h" + CA + "b" + "\u2593\u2592\u2591"
    used = 3 + len(text) + len(name) + 2 + 3
    fill = INNER - used
    if fill < 1:
        raise ValueError("title too long: " + name)
    middle = CA + "n" + band + " " * fill
    # The band: shading, the system's name, the fill, the screen name, shading.
    return (" " + FRAME + "\u2551" + left + text + middle + label + right
            + FRAME + "\u2551")


def row(markup="", indent=MARGIN):
    """One framed line of body text."""
    body = " " * indent + markup
    return " " + FRAME + "\u2551" + codes(pad(body, INNER)) + FRAME + "\u2551"


def row_centre(markup):
    return " " + FRAME + "\u2551" + codes(centre(markup, INNER)) + FRAME + "\u2551"


def frame(name, body, note=""):
    """A whole framed screen: top, title band, rule, body lines, bottom.
    Body items are markup strings (indented by the margin) or ready lines
    (tuples ("raw", text) already framed)."""
    out = [top(), title_bar(name), rule()]
    for item in body:
        if isinstance(item, tuple):
            out.append(item[1])
        else:
            out.append(row(item))
    out.append(bottom(note))
    return out


def para(text, cols=INNER - 2 * MARGIN, colour="{n}"):
    """Wraps text to lines. Tokens may stand at word starts; "~" is a blank
    that does not break ("Log~In")."""
    words = text.split()
    lines, cur = [], ""
    for w in words:
        cand = (cur + " " + w) if cur else w
        if width(cand) > cols:
            lines.append(colour + cur)
            cur = w
        else:
            cur = cand
    if cur:
        lines.append(colour + cur)
    return [l.replace("~", " ") for l in lines]


# The logo's block font: seven rows of pixels with strokes two pixels wide,
# drawn with half blocks in four text rows, one column per pixel (a half
# block of a text cell is square).
GLYPHS = {
    "T": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##.."],
    "H": ["##..##", "##..##", "##..##", "######", "##..##", "##..##", "##..##"],
    "R": ["#####.", "##..##", "##..##", "#####.", "##.##.", "##..##", "##..##"],
    "E": ["######", "##....", "##....", "#####.", "##....", "##....", "######"],
    "S": [".#####", "##....", "##....", ".####.", "....##", "....##", "#####."],
    "W": ["##...##", "##...##", "##...##", "##.#.##", "##.#.##", "#######", ".##.##."],
    "Y": ["##..##", "##..##", "##..##", ".####.", "..##..", "..##..", "..##.."],
    "N": ["##..##", "###.##", "######", "##.###", "##..##", "##..##", "##..##"],
}


def block_text(word):
    """Four rows of half blocks for a word of the font's letters, one blank
    column between letters."""
    pix = [""] * 8
    for i, ch in enumerate(word):
        g = GLYPHS[ch]
        for r in range(7):
            pix[r] += ("." if i else "") + g[r]
        pix[7] += ("." if i else "") + "." * len(g[0])
    cells = {("#", "#"): "\u2588", ("#", "."): "\u2580",
             (".", "#"): "\u2584", (".", "."): " "}
    return ["".join(cells[(a, b)] for a, b in zip(pix[r], pix[r + 1]))
            for r in range(0, 8, 2)]


def dos(lines):
    """Lines to the bytes of a DOS text file in code page 437."""
    text = "\r\n".join(lines) + "\r\n"
    return text.encode("cp437")
