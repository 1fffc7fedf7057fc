#!/usr/bin/python3
"""zenrolt.exe under Wine on an X display (run under xvfb-run): started on a
folder tree, driven with xdotool like a person would (folder panel, Load,
Zenrolt, the question answered Yes), its files checked on disk, its window
checked by the pixels of screenshots (the button glyphs among them), and its
INI files checked after the window is closed; then started again on a stored
place, driven with the keys (the menu, Alt+L for Load), on stored sizes at
the ends of what an INI file holds, on a damaged background bitmap, and on
a long strip with a menu opened and closed during it; last, under a window
manager, on a Positions.Ini it cannot write or read, resized by the
manager's drag. Wine's windows are X windows: the main window is found by
its caption, and its X window holds the menu bar and the client area."""

import argparse
import os
import shutil
import subprocess
import sys
import time

from PIL import Image

BLUE = (0, 0, 255)


class Failure(Exception):
    pass


def run(cmd, env=None, timeout=30):
    return subprocess.run(cmd, env=env, timeout=timeout, capture_output=True, text=True).stdout


# A Unix path as the program names it: on drive Z:, Wine's view of /.
def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(0.2)


class Session:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.prog = os.path.join(self.work, "prog")
        self.data = os.path.join(self.work, "data")
        self.env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all")
        self.proc = None
        self.window = None
        self.offset = (0, 0)

    # ---- set-up ------------------------------------------------------------------
    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.prog)
        os.makedirs(os.path.join(self.work, "layout"))
        shutil.copy(self.args.program, os.path.join(self.prog, "zenrolt.exe"))
        shutil.copy(self.args.bitmap, os.path.join(self.prog, "4Quibbs.bmp"))
        self.touch("a.doc.txt", "a")
        self.touch("notes.txt", "plain")
        self.touch("d.doc.txt", "new d")
        self.touch("d.doc", "old d")
        self.touch("sub/b.jpg.txt", "b")
        self.touch("sub/deep/c.png.TXT", "c")

    def touch(self, relative, text):
        path = os.path.join(self.data, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)

    def content(self, relative):
        path = os.path.join(self.data, relative)
        if not os.path.exists(path):
            return None
        with open(path, newline="") as f:
            return f.read()

    # Where the controls are on a first start, from the same forms made
    # headless (no display, so that no window is shown).
    def layout(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        out = run([self.args.wine, self.args.layout, windows_path(os.path.join(self.work, "layout"))],
                  env=env, timeout=120)
        points = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3:
                points[parts[0]] = (int(parts[1]), int(parts[2]))
        if "client" not in points or "tileSpot" not in points:
            raise Failure("the layout program printed no layout: %r" % out)
        self.points = points

    # ---- the program -------------------------------------------------------------
    # The prefix's desktop, once its last process has gone, starts anew on
    # the display of the next.
    def quiet(self):
        run(["wineserver", "-w"], env=self.env, timeout=120)

    def start(self, cwd=None):
        self.quiet()
        self.stderr = open(os.path.join(self.work, "stderr.txt"), "w")
        # The program starts in the data folder: its folder list shows it.
        self.proc = subprocess.Popen([self.args.wine, os.path.join(self.prog, "zenrolt.exe")], cwd=cwd or self.data,
                                     env=self.env, stdout=self.stderr, stderr=self.stderr)

    def find(self, name, seconds=40):
        try:
            out = run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % name], timeout=seconds)
        except subprocess.TimeoutExpired:
            return None
        ids = out.split()
        return ids[0] if ids else None

    def visible(self, name):
        return bool(run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name]).split())

    # A point of the client area in the X window's coordinates.
    def at(self, name):
        x, y = self.points[name]
        return (x + self.offset[0], y + self.offset[1])

    def click(self, name):
        x, y = self.at(name)
        run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"])

    def shot(self):
        path = os.path.join(self.work, "shot.png")
        run(["import", "-window", self.window, path])
        try:
            with Image.open(path) as im:
                return im.convert("RGB")
        except OSError:
            return None

    def pixel(self, image, name):
        if image is None:
            return None
        x, y = self.at(name)
        if x >= image.width or y >= image.height:
            return None
        return image.getpixel((x, y))

    # The darkest grey level of a strip of the window.
    def darkest(self, image, name, width, height):
        if image is None:
            return 255
        x, y = self.at(name)
        return min(image.crop((x, y, x + width, y + height)).convert("L").getdata())

    # How many pixels of a button (its corner and end points) have the colour.
    def count(self, image, button, colour):
        if image is None:
            return 0
        x0, y0 = self.at(button + "Corner")
        x1, y1 = self.at(button + "End")
        return sum(1 for p in image.crop((x0, y0, x1, y1)).getdata() if p == colour)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    # ---- the run -----------------------------------------------------------------
    def drive(self):
        self.start()
        self.window = self.find("Vornic Tessaloon")
        if not self.window:
            raise Failure("the main window did not appear")
        first = self.geometry()
        cw, ch = self.points["client"]
        width, height = first[2], first[3]
        self.take_offset()
        if width != cw or not 0 < height - ch < 80:
            raise Failure("the window is %dx%d, not the client area %dx%d under a menu bar" % (width, height, cw, ch))
        if not wait_for(lambda: self.pixel(self.shot(), "bluePanel") == BLUE, 30):
            raise Failure("the window was not drawn (no blue button panel)")

        self.click("folderButton")
        if not wait_for(lambda: self.pixel(self.shot(), "folderBluePanel") == BLUE, 30):
            raise Failure("the folder panel did not open")
        # The glyphs the form names: the OK kind's green check mark beside
        # "Load", the folder on the folder button.
        s = self.shot()
        for button, colour, what in (("loadButton", (0, 128, 0), "check mark"), ("folderButton", (255, 255, 0), "folder")):
            if self.count(s, button, colour) < 10:
                raise Failure("the %s shows no %s" % (button, what))
        self.click("loadButton")

        # Listed and the command enabled: text in the list, a dark button label.
        def listed():
            s = self.shot()
            return self.darkest(s, "listTop", 200, 14) < 80 and self.darkest(s, "zenroltLabel", 60, 14) < 80

        if not wait_for(listed, 30):
            raise Failure("the files were not listed")

        self.click("zenroltButton")
        box = self.find("Information")
        if not box:
            raise Failure("no question about the existing d.doc")
        run(["xdotool", "mousemove", "--window", box, "20", "20"])
        run(["xdotool", "windowfocus", "--sync", box])
        run(["xdotool", "key", "y"])
        if not wait_for(lambda: os.path.exists(os.path.join(self.data, "sub/deep/c.png")), 30):
            raise Failure("nothing was renamed after the question")

        expected = {"a.doc": "a", "d.doc": "new d", "sub/b.jpg": "b", "sub/deep/c.png": "c", "notes.txt": "plain"}
        for name, text in expected.items():
            if self.content(name) != text:
                raise Failure("%s holds %r, not %r" % (name, self.content(name), text))
        for gone in ("a.doc.txt", "d.doc.txt", "d.doc1", "sub/b.jpg.txt", "sub/deep/c.png.TXT"):
            if os.path.exists(os.path.join(self.data, gone)):
                raise Failure("%s is still there" % gone)

        # The window as drawn: both blue button panels, the white list with its
        # names, the background bitmap let through beside the check boxes.
        s = self.shot()
        for name in ("bluePanel", "folderBluePanel"):
            if self.pixel(s, name) != BLUE:
                raise Failure("%s is %s, not blue" % (name, self.pixel(s, name)))
        if self.darkest(s, "listTop", 200, 14) >= 80:
            raise Failure("the list shows no names")
        with Image.open(self.args.bitmap) as bmp:
            bmp = bmp.convert("RGB")
            tx, ty = self.points["tileSpot"]
            want = bmp.getpixel((tx % bmp.width, ty % bmp.height))
        if self.pixel(s, "tileSpot") != want:
            raise Failure("beside the check boxes %s, not the bitmap's %s" % (self.pixel(s, "tileSpot"), want))

        # Closing the window stores the folder, the history and the position
        # (the window made active again with a click on its status bar).
        self.click("statusBar")
        self.close()

        data = windows_path(self.data)
        with open(os.path.join(self.prog, "Zenrolt.ini"), newline="") as f:
            settings = f.read()
        for line in ("Dir1=%s\r\n" % data, "DirHistory0=%s\\\r\n" % data):
            if line.lower() not in settings.lower():
                raise Failure("Zenrolt.ini lacks %r:\n%s" % (line, settings))
        with open(os.path.join(self.prog, "Positions.Ini"), newline="") as f:
            positions = f.read()
        form1 = "[Form1]\r\nWindowLeft=0\r\nWindowTop=0\r\nWindowRight=684\r\nWindowBottom=521"
        if form1 not in positions:
            raise Failure("Positions.Ini lacks the main window's place:\n%s" % positions)
        return first

    # The X window is the menu bar over the client area (at its design size).
    def take_offset(self):
        _, _, width, height = self.geometry()
        cw, ch = self.points["client"]
        self.offset = (width - cw, height - ch)

    def geometry(self):
        out = run(["xdotool", "getwindowgeometry", "--shell", self.window])
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    # A second start takes the place and size stored in the positions INI,
    # and stores them again on close.
    def restart(self, first):
        with open(os.path.join(self.prog, "Positions.Ini"), "w", newline="") as f:
            f.write("[Form1]\r\nWindowLeft=40\r\nWindowTop=30\r\nWindowRight=600\r\nWindowBottom=450\r\n")
        self.touch("e.doc.txt", "e")
        self.start()
        self.window = self.find("Vornic Tessaloon")
        if not self.window:
            raise Failure("the main window did not appear on the second start")
        x, y, width, height = self.geometry()
        menu = first[3] - self.points["client"][1]
        if (x - first[0], y - first[1], width, height) != (40, 30, 600, 450 - 25 + menu):
            raise Failure("restored at %d,%d %dx%d, not 40,30 from the first place %d,%d, 600x%d" %
                          (x - first[0], y - first[1], width, height, first[0], first[1], 450 - 25 + menu))
        run(["xdotool", "mousemove", "--window", self.window, "20", str(height - 5), "click", "1"])
        run(["xdotool", "windowfocus", "--sync", self.window])

        # Tools, Folder Show (the menu's first item) opens the folder panel: its
        # blue button panel appears left of the Load button, over the status bar.
        def panel_shown():
            image = self.shot()
            return image is not None and image.getpixel((20, height - 19 - 16)) == BLUE

        if panel_shown():
            raise Failure("the folder panel is open on the second start")
        run(["xdotool", "key", "alt+t"])
        run(["xdotool", "key", "Return"])
        if not wait_for(panel_shown, 30):
            raise Failure("Tools, Folder Show did not open the folder panel")
        # Alt+L presses Load: the new file is listed.
        run(["xdotool", "key", "alt+l"])
        if not wait_for(lambda: self.darkest(self.shot(), "listTop", 200, 14) < 80, 30):
            raise Failure("Alt+L did not load the folder")
        run(["xdotool", "key", "alt+F4"])
        try:
            if self.proc.wait(timeout=30) != 0:
                raise Failure("the second start ended with status %d" % self.proc.returncode)
        except subprocess.TimeoutExpired:
            raise Failure("the second start did not end when its window was closed")
        with open(os.path.join(self.prog, "Positions.Ini"), newline="") as f:
            positions = f.read()
        if "WindowLeft=40\r\nWindowTop=30\r\nWindowRight=600\r\nWindowBottom=450" not in positions:
            raise Failure("the restored place was not stored again:\n%s" % positions)


    # The program under way until its window is closed: the window found,
    # its X geometry, the status when it ended.
    def run_once(self, check):
        self.start()
        self.window = self.find("Vornic Tessaloon")
        if not self.window:
            raise Failure("the main window did not appear")
        check()
        self.close()

    def close(self):
        run(["xdotool", "windowfocus", "--sync", self.window])
        run(["xdotool", "key", "alt+F4"])
        try:
            rc = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end when its window was closed")
        if rc != 0:
            raise Failure("the program ended with status %d" % rc)

    # Stored places and sizes at the ends of what an INI file can hold start
    # the program within the screen and are written back so.
    def extremes(self):
        path = os.path.join(self.prog, "Positions.Ini")
        for v in ("0", "-1", "-2147483648", "32767", "32768", "40000", "2147483647", "1300"):
            with open(path, "w", newline="") as f:
                f.write("[Form1]\r\nWindowLeft=%s\r\nWindowTop=%s\r\nWindowRight=%s\r\nWindowBottom=%s\r\n" % (v, v, v, v))

            # The X window is the client area inside the frame Wine draws:
            # the frame's top left on the screen (x and y are its widths at
            # least), the client area no larger than the screen. The frame's
            # right and bottom edges may lie past it, as the stored size is
            # the client area's.
            def within():
                x, y, w, h = self.geometry()
                if x < 0 or y < 0 or w <= 0 or h <= 0 or w > 1280 or h > 1024 or x >= 1280 or y >= 1024:
                    raise Failure("with %s stored the window is at %d,%d %dx%d" % (v, x, y, w, h))

            self.run_once(within)
            with open(path, newline="") as f:
                stored = dict(line.split("=", 1) for line in f.read().split("\r\n") if "=" in line)
            left, top = int(stored["WindowLeft"]), int(stored["WindowTop"])
            width, height = int(stored["WindowRight"]), int(stored["WindowBottom"])
            if left < 0 or top < 0 or width <= 0 or height <= 0 or left + width > 1280 or top + height > 1024:
                raise Failure("with %s stored, %r was written back" % (v, stored))

    # A menu opened during a long strip and closed with Escape leaves the
    # menu bar highlighted, and the strip goes on: every file is renamed
    # with no other key pressed; the highlight stays until Escape.
    def menu_during_strip(self):
        many = os.path.join(self.work, "many")
        shutil.rmtree(many, ignore_errors=True)
        os.makedirs(many)
        count = 4000
        for i in range(count):
            open(os.path.join(many, "f%05d.doc.txt" % i), "w").close()

        def left():
            return sum(1 for n in os.listdir(many) if n.endswith(".txt"))

        # A highlighted bar item fills its top margin, above the captions.
        def bar_lit():
            image = self.shot()
            if image is None:
                return False
            y = 3
            ground = image.getpixel((1, y))
            return sum(1 for x in range(image.width) if image.getpixel((x, y)) != ground) >= 20

        # A first start: the folder list shows the folder it starts in.
        for ini in ("Zenrolt.ini", "Positions.Ini"):
            os.remove(os.path.join(self.prog, ini))
        self.start(cwd=many)
        self.window = self.find("Vornic Tessaloon")
        if not self.window:
            raise Failure("the main window did not appear")
        self.take_offset()
        if not wait_for(lambda: self.pixel(self.shot(), "bluePanel") == BLUE, 30):
            raise Failure("the window was not drawn")
        self.click("folderButton")
        if not wait_for(lambda: self.pixel(self.shot(), "folderBluePanel") == BLUE, 30):
            raise Failure("the folder panel did not open")
        self.click("loadButton")
        if not wait_for(lambda: self.darkest(self.shot(), "zenroltLabel", 60, 14) < 80, 120):
            raise Failure("the %d files were not listed" % count)
        # (The progress window, shown over the menu bar, is gone.)
        if not wait_for(lambda: not bar_lit(), 30):
            raise Failure("the menu bar is highlighted before any menu was opened")
        self.click("zenroltButton")
        if not wait_for(lambda: left() < count, 60):
            raise Failure("the strip did not start")
        if left() == 0:
            raise Failure("the strip ended before the menu could be opened: it needs more files")
        # Tools opened and closed again: the keys reach the menu in order.
        run(["xdotool", "key", "alt+t"])
        run(["xdotool", "key", "Escape"])
        if not wait_for(lambda: left() == 0, 150):
            raise Failure("the strip stood still after the menu was closed: %d files left" % left())
        if not bar_lit():
            raise Failure("the menu bar is not highlighted after Escape")
        run(["xdotool", "key", "Escape"])
        if not wait_for(lambda: not bar_lit(), 30):
            raise Failure("the menu bar stayed highlighted after a second Escape")
        if not os.path.exists(os.path.join(many, "f%05d.doc" % (count - 1))):
            raise Failure("the last file was not renamed")
        self.close()
        shutil.rmtree(many, ignore_errors=True)

    def boxes(self):
        return run(["xdotool", "search", "--onlyvisible", "--name", "^Information$"]).split()

    # What the program's boxes show: per box its text (the line breaks the
    # box makes in a long word taken out) and its buttons' captions.
    def box_contents(self):
        def text(escaped):
            out, at = "", 0
            while at < len(escaped):
                c = escaped[at]
                if c == "\\" and at + 1 < len(escaped):
                    at += 1
                    c = {"r": "\r", "n": "", "\\": "\\"}.get(escaped[at], escaped[at])
                out += c
                at += 1
            return out

        shown = []
        for line in run([self.args.wine, self.args.boxtext, "Information"], env=self.env, timeout=60).splitlines():
            if line == "box":
                shown.append({"text": "", "buttons": []})
            elif shown and line.startswith("text "):
                shown[-1]["text"] = text(line[5:])
            elif shown and line.startswith("button "):
                shown[-1]["buttons"].append(text(line[7:]))
        return shown

    # Presses a key, as on the keyboard, where the window manager put the
    # focus, until the box is gone (a key pressed while the box is still
    # being mapped can be lost); false when it stays.
    def answer(self, box, key):
        for _ in range(5):
            run(["xdotool", "key", key])
            if wait_for(lambda: box not in self.boxes(), 3):
                return True
        return False

    # The one box there is, drawn (no black where the system paints its
    # face) and showing the text and OK alone; None while there is none.
    def check_box(self, text):
        ids = self.boxes()
        if not ids:
            return None
        if len(ids) > 1:
            raise Failure("%d boxes at once" % len(ids))
        shown = self.box_contents()
        if len(shown) != 1:
            raise Failure("the box shows no text: %r" % shown)
        if shown[0]["text"] != text:
            raise Failure("the box shows %r, not %r" % (shown[0]["text"], text))
        if shown[0]["buttons"] != ["OK"]:
            raise Failure("the box has the buttons %r, not OK alone" % shown[0]["buttons"])

        def drawn():
            path = os.path.join(self.work, "box.png")
            run(["import", "-window", ids[0], path])
            try:
                with Image.open(path) as im:
                    grey = list(im.convert("L").getdata())
            except OSError:
                return False
            return sum(1 for p in grey if p < 30) < len(grey) // 4

        if not wait_for(drawn, 10):
            raise Failure("the box was not drawn")
        return ids[0]

    # The main window's place and size on the screen (xdotool gives a
    # managed window's place in its frame) and its frame's edges.
    def absolute(self):
        out = run(["xwininfo", "-id", self.window])
        values = {}
        for label in ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"):
            at = out.find(label)
            values[label] = int(out[at + len(label):].split()[0]) if at >= 0 else -1
        return (values["Absolute upper-left X:"], values["Absolute upper-left Y:"], values["Width:"],
                values["Height:"])

    def frame(self):
        out = run(["xprop", "-id", self.window, "_NET_FRAME_EXTENTS"])
        if " = " not in out:
            return None
        return [int(v) for v in out.split(" = ", 1)[1].split(",")]

    # A user's resize: the window manager's grip at the frame's bottom
    # right corner dragged by dx, dy; the X window's new width and height.
    def drag_resize(self, dx, dy):
        if not wait_for(lambda: self.frame() is not None, 20):
            raise Failure("the window was not framed")
        _, _, _, bottom = self.frame()
        x, y, w, h = self.absolute()
        gx, gy = x + w - 3, y + h + bottom // 2
        run(["xdotool", "mousemove", str(gx), str(gy)])
        time.sleep(0.3)
        run(["xdotool", "mousedown", "1"])
        for step in range(1, 7):
            run(["xdotool", "mousemove", str(gx + dx * step // 6), str(gy + dy * step // 6)])
            time.sleep(0.1)
        run(["xdotool", "mouseup", "1"])
        if not wait_for(lambda: self.absolute()[2:] == (w + dx, h + dy), 20):
            raise Failure("the drag left the window at %dx%d, not %dx%d" % (self.absolute()[2:] + (w + dx, h + dy)))
        return w + dx, h + dy

    # The window manager: started for a user's resize, ended with the
    # rows that take it.
    def start_manager(self):
        for _ in range(5):
            manager = subprocess.Popen([self.args.openbox], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for(lambda: manager.poll() is not None or
                        "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 30) and manager.poll() is None:
                return manager
            if manager.poll() is None:
                manager.kill()
            manager.wait()
            time.sleep(0.5)
        raise Failure("openbox did not start")

    # A positions INI the program cannot write (read-only, or at the bound
    # its keys would take it past) is reported once, at the first resize,
    # by a box drawn and answered with Return; then the window is laid out
    # at its new size, later resizes and the close bring no box, the close
    # ends the program, and the file stays byte for byte. One that cannot
    # be read (a pipe) is reported once, when the window shows.
    def unwritable_positions(self):
        path = os.path.join(self.prog, "Positions.Ini")
        bound = 1 << 20
        at_bound = "[Kept]\r\n"
        while len(at_bound) + 64 <= bound:
            at_bound += "k%07d=%s\r\n" % (len(at_bound), "v" * 52)
        at_bound += "last=" + "v" * (bound - len(at_bound) - 7) + "\r\n"
        assert len(at_bound) == bound
        rows = (
            ("Positions.Ini read-only", "read-only", "[Form1]\r\nWindowLeft=0\r\n"),
            ("Positions.Ini at its bound", "bound", at_bound),
            ("Positions.Ini a pipe", "pipe", None),
        )
        manager = self.start_manager()
        try:
            for row, kind, text in rows:
                for ini in ("Zenrolt.ini", "Positions.Ini"):
                    if os.path.lexists(os.path.join(self.prog, ini)):
                        os.remove(os.path.join(self.prog, ini))
                if kind == "pipe":
                    os.mkfifo(path)
                else:
                    with open(path, "w", newline="") as f:
                        f.write(text)
                    if kind == "read-only":
                        os.chmod(path, 0o444)
                before = os.lstat(path)
                try:
                    self.positions_row(kind)
                except Failure as e:
                    raise Failure("%s: %s" % (row, e))
                after = os.lstat(path)
                if (after.st_mode, after.st_ino, after.st_size, after.st_mtime_ns) != \
                        (before.st_mode, before.st_ino, before.st_size, before.st_mtime_ns):
                    raise Failure("%s: the file was changed" % row)
                if text is not None:
                    with open(path, newline="") as f:
                        if f.read() != text:
                            raise Failure("%s: the file holds other bytes" % row)
                left = sorted(set(os.listdir(self.prog)) - {"zenrolt.exe", "4Quibbs.bmp", "Zenrolt.ini", "Positions.Ini"})
                if left:
                    raise Failure("%s: %s left beside it" % (row, left))
                os.remove(path)
        finally:
            manager.terminate()
            manager.wait()

    def positions_row(self, kind):
        self.start()
        # A file that cannot be read is reported when the window shows,
        # before it appears.
        if kind == "pipe":
            if not wait_for(lambda: self.boxes(), 40):
                raise Failure("the pipe was not reported")
            box = self.check_box("SetFormPos Failure\r\rUnable to read " +
                                 windows_path(os.path.join(self.prog, "Positions.Ini")))
            if not self.answer(box, "Return"):
                raise Failure("the box did not close on Return")
        self.window = self.find("Vornic Tessaloon")
        if not self.window:
            raise Failure("the main window did not appear")
        _, _, width, height = self.absolute()
        self.take_offset()
        if not wait_for(lambda: self.pixel(self.shot(), "bluePanel") == BLUE, 30):
            raise Failure("the window was not drawn")
        time.sleep(1)
        if self.boxes():
            raise Failure("a box came before the window was resized")
        new_width, new_height = self.drag_resize(60, 40)
        if kind != "pipe":
            if not wait_for(lambda: self.boxes(), 20):
                raise Failure("the failed write was not reported")
            box = self.check_box("StoreFormCoordinates Failure\r\rUnable to write to " +
                                 windows_path(os.path.join(self.prog, "Positions.Ini")))
            if not self.answer(box, "Return"):
                raise Failure("the box did not close on Return")
        # Laid out and drawn at the new size: the button panel at the
        # window's new bottom, across its new width.
        x, y = self.at("bluePanel")
        dh = new_height - height
        spots = ((x, y + dh), (new_width - 8, y + dh))

        def laid_out():
            image = self.shot()
            return image is not None and all(image.getpixel(p) == BLUE for p in spots)

        if not wait_for(laid_out, 20):
            raise Failure("the window was not laid out at its new size")
        for dx, dy in ((-30, -20), (40, 30)):
            self.drag_resize(dx, dy)
        time.sleep(1.5)
        if self.boxes():
            raise Failure("the failure was reported again")
        self.close()
        if self.boxes():
            raise Failure("a box came on close")

    # A damaged background bitmap is reported once, however often the
    # window is painted.
    def damaged_bitmap(self):
        bitmap = os.path.join(self.prog, "4Quibbs.bmp")
        with open(self.args.bitmap, "rb") as f:
            good = f.read()
        with open(bitmap, "wb") as f:
            f.write(good[:14] + b"\xff\xff\xff\x7f" + good[18:60])
        self.start()
        box = self.find("Information")
        if not box:
            raise Failure("the damaged bitmap was not reported")
        run(["xdotool", "windowfocus", "--sync", box])
        run(["xdotool", "key", "Return"])
        self.window = self.find("Vornic Tessaloon")
        if not self.window:
            raise Failure("the main window did not appear")
        for size in ("650 500", "684 521"):
            wait_for(lambda: not self.boxes(), 5)
            run(["xdotool", "windowsize", self.window] + size.split())
            time.sleep(1.5)
        if self.boxes():
            raise Failure("the damaged bitmap was reported again")
        # The window made active again, as a user's click does (Wine without
        # a window manager leaves no window active after a box).
        _, _, width, height = self.geometry()
        run(["xdotool", "mousemove", "--window", self.window, str(width // 2), str(height // 2), "click", "1"])
        time.sleep(0.5)
        self.close()
        with open(bitmap, "wb") as f:
            f.write(good)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--wine", "--prefix", "--program", "--bitmap", "--layout", "--boxtext", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--openbox", help="the window manager for a user's resize")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no X display: the window test runs under xvfb-run")
        return 1
    session = Session(args)
    try:
        session.prepare()
        session.layout()
        first = session.drive()
        session.restart(first)
        session.extremes()
        session.damaged_bitmap()
        session.menu_during_strip()
        if args.openbox:
            session.unwritable_positions()
        else:
            print("no openbox: the unwritable Positions.Ini rows are not run")
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e)
        # The whole screen as it was, for inspection.
        run(["import", "-window", "root", os.path.join(session.work, "screen.png")])
        print("kept for inspection: %s" % session.work)
        session.stop()
        return 1
    session.stop()
    print("zenrolt.exe: window shown and drawn, files renamed, INI files written, its place restored, "
          "its keys, stored extremes and a damaged bitmap handled, a strip gone on past a menu, "
          "a Positions.Ini it cannot write or read reported once")
    shutil.rmtree(session.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
