"""What the caller's screen shows: the doors' colour codes translated as the
doors translate them, and a small 80x24 ANSI terminal that plays the bytes,
notes every scroll and every write into column 80, and dumps its picture as
an ANSI file for ansilove."""

ESC = 0x1B


def translate(data, strings=False):
    """Screen-file or STRINGS.DAT bytes to what the door writes: CR dropped,
    Ctrl-Z ends the text, line feeds go out as CR LF, Ctrl-A codes become
    ANSI sequences (a pause code writes nothing here)."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        i += 1
        if b == 0x0D:
            continue
        if b == 0x1A:
            break
        if b == 0x0A:
            if strings:
                break
            out += b"\r\n"
            continue
        if b != 0x01:
            out.append(b)
            continue
        if i >= len(data):
            break
        c = data[i]
        i += 1
        if 0x41 <= c <= 0x5A:
            c += 0x20
        ch = chr(c)
        if ch == "a" and not strings:
            pass
        elif ch == "h":
            out += b"\x1b[1m"
        elif ch == "i":
            out += b"\x1b[5m"
        elif ch == "n":
            out += b"\x1b[0m\x1b[37m"
        elif ch == "p":
            pass
        elif ch == "l":
            out += b"\x1b[2J\x1b[H"
        elif ch in "krgybmcw":
            out += b"\x1b[%dm" % (30 + "krgybmcw".index(ch))
        elif ch in "01234567":
            out += b"\x1b[%dm" % (40 + int(ch))
        elif 0x80 <= c <= 0xCF:
            out += b" " * (c - 0x7F)
        else:
            out.append(c)
    return bytes(out)


class Terminal:
    def __init__(self, cols=80, rows=24):
        self.cols, self.rows = cols, rows
        self.problems = []
        self.reset_attr()
        self.clear()
        self.saved = (0, 0)

    def reset_attr(self):
        self.fg, self.bg, self.bold, self.blink = 7, 0, False, False

    def clear(self):
        self.grid = [[(0x20, 7, 0, False, False) for _ in range(self.cols)]
                     for _ in range(self.rows)]
        self.r = self.c = 0

    def scroll(self):
        self.problems.append("scrolled")
        self.grid.pop(0)
        self.grid.append([(0x20, 7, 0, False, False) for _ in range(self.cols)])

    def newline(self):
        if self.r == self.rows - 1:
            self.scroll()
        else:
            self.r += 1

    def put(self, b):
        if self.c >= self.cols:
            self.c = 0
            self.newline()
        if self.c == self.cols - 1:
            self.problems.append(f"column 80 written on row {self.r + 1}")
        self.grid[self.r][self.c] = (b, self.fg, self.bg, self.bold, self.blink)
        self.c += 1

    def sgr(self, params):
        if not params:
            params = [0]
        for p in params:
            if p == 0:
                self.reset_attr()
            elif p == 1:
                self.bold = True
            elif p == 5:
                self.blink = True
            elif 30 <= p <= 37:
                self.fg = p - 30
            elif 40 <= p <= 47:
                self.bg = p - 40

    def feed(self, data):
        i = 0
        while i < len(data):
            b = data[i]
            i += 1
            if b == ESC and i < len(data) and data[i] == ord("["):
                j = i + 1
                while j < len(data) and not (0x40 <= data[j] <= 0x7E):
                    j += 1
                body = data[i + 1:j].decode("latin-1")
                final = chr(data[j]) if j < len(data) else ""
                i = j + 1
                priv = body.startswith("?")
                nums = [int(x) if x.isdigit() else 0
                        for x in body.lstrip("?").split(";")] if body.lstrip("?") else []
                if priv:
                    continue
                n = nums[0] if nums and nums[0] else 1
                if final == "m":
                    self.sgr(nums)
                elif final == "J":
                    self.clear()
                elif final == "H" or final == "f":
                    row = nums[0] if len(nums) > 0 and nums[0] else 1
                    col = nums[1] if len(nums) > 1 and nums[1] else 1
                    self.r = min(max(row, 1), self.rows) - 1
                    self.c = min(max(col, 1), self.cols) - 1
                elif final == "A":
                    self.r = max(self.r - n, 0)
                elif final == "B":
                    self.r = min(self.r + n, self.rows - 1)
                elif final == "C":
                    self.c = min(self.c + n, self.cols - 1)
                elif final == "D":
                    self.c = max(self.c - n, 0)
                elif final == "K":
                    for c in range(self.c, self.cols):
                        self.grid[self.r][c] = (0x20, self.fg, self.bg, False, False)
                elif final == "s":
                    self.saved = (self.r, self.c)
                elif final == "u":
                    self.r, self.c = self.saved
                continue
            if b == 0x0D:
                self.c = 0
            elif b == 0x0A:
                self.newline()
            elif b == 0x08:
                self.c = max(self.c - 1, 0)
            elif b == 0x09:
                self.c = min((self.c // 8 + 1) * 8, self.cols - 1)
            elif b == 0x07:
                pass
            elif b < 0x20:
                self.problems.append(f"control byte {b:#04x} written")
            else:
                self.put(b)

    def text(self):
        """The screen as lines of Unicode text (for reading in a test log)."""
        return ["".join(bytes([cell[0]]).decode("cp437") for cell in line).rstrip()
                for line in self.grid]

    def to_ansi(self):
        """The picture as an ANSI file: one line per row, attributes as SGR."""
        out = bytearray(b"\x1b[0m")
        for line in self.grid:
            last = None
            end = len(line)
            while end and line[end - 1][0] == 0x20 and line[end - 1][2] == 0:
                end -= 1
            for ch, fg, bg, bold, blink in line[:end]:
                attr = (fg, bg, bold, blink)
                if attr != last:
                    seq = "0"
                    if bold:
                        seq += ";1"
                    if blink:
                        seq += ";5"
                    seq += f";{30 + fg};{40 + bg}"
                    out += f"\x1b[{seq}m".encode()
                    last = attr
                out.append(ch)
            out += b"\x1b[0m\r\n"
        return bytes(out)
