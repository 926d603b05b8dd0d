#!/usr/bin/python3
"""What a screen reader gets from Tessarine, read over a real AT-SPI bus.

A display of its own (Xvfb) with a window manager, a private session bus with the
accessibility bus launcher on it, accessibility switched on the way a desktop does when a
reader starts (org.a11y.Status IsEnabled), and the program with a scripted stand-in for
Claude. The tree is read from outside through libatspi, as Orca reads it.

  a11y_tree.py PROGRAM FAKECLAUDE [CLASS]  the checks (unittest); one class per run, as
                                         libatspi keeps the first bus it found
  a11y_tree.py PROGRAM FAKECLAUDE --dump   prints the tree the way a reader would walk it
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = FAKECLAUDE = None
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# Long enough for a slow machine shared with builds; checks poll and end as soon as they hold.
PATIENCE_S = 90

STATUS_BAR_NAMES = [
    "Toggle session browser (terminal / browser)", "Open session folder in the file manager",
    "Set window title", "Choose status bar color", "Choose background video", "Video volume",
    "Genki Wave (Bluetooth)", "Session summary note (yellow overlay)",
    "Choose watermark (PNG, SVG or Lottie)", "USB devices (Stream Deck, BlinkStick)",
    "Add a skill (for this session)", "Add an MCP server (for this session)",
    "Refresh usage now", "Explain my usage (asks Claude)",
]
ATTACHMENT_BUTTON_NAMES = [
    "Add file", "Capture screenshot (region or window)", "Insert into session", "Move up",
    "Delete", "Rename", "Open", "Move down",
]


def eventually(probe, seconds=PATIENCE_S, step=0.2):
    """probe() until it gives something true; that value, or the last one at the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def private_use(text):
    return any(0xE000 <= ord(c) <= 0xF8FF or ord(c) >= 0xF0000 for c in text)


class Desktop:
    """Xvfb, openbox, a session bus with the accessibility bus, and Tessarine on them."""

    def __init__(self, announced=True, settings=None):
        self.announced = announced
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="tsr-a11y-")
        env = dict(os.environ)
        for name in ("HOME", "APPDATA", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "USERPROFILE"):
            path = os.path.join(self.dir, name.lower())
            os.makedirs(path, mode=0o700)
            env[name] = path
        for name in ("AT_SPI_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY",
                     "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NO_AT_BRIDGE"):
            env.pop(name, None)
        self.env = env
        self.project = os.path.join(self.dir, "project")
        os.makedirs(self.project)
        self.report = os.path.join(self.dir, "report.txt")
        wrapper = os.path.join(self.dir, "claude.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nFAKECLAUDE_REPORT='%s' exec '%s' --fc-print 3 --fc-work-ms 600000 \"$@\"\n"
                    % (self.report, FAKECLAUDE))
        os.chmod(wrapper, 0o700)
        env["TSR_COMMAND"] = wrapper
        if settings is not None:
            os.makedirs(os.path.join(env["APPDATA"], "tessarine"))
            with open(os.path.join(env["APPDATA"], "tessarine", "settings.ini"), "w") as f:
                f.write(settings)

    def start(self, what, **kw):
        p = subprocess.Popen(what, env=self.env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def up(self):
        r, w = os.pipe()
        self.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1400x950x24", "-nolisten", "tcp"],
                   pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.start([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # What a desktop does when a screen reader starts (or, not announced, leaves it off).
        ok = eventually(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
             "variant:boolean:%s" % ("true" if self.announced else "false")],
            env=self.env, capture_output=True).returncode == 0, 20)
        if not ok:
            raise RuntimeError("the accessibility bus did not start")
        # libatspi finds the bus through these, like any reader started on this desktop.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        self.app = self.start([PROGRAM, self.project], cwd=self.project,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def down(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Reader:
    """The tree as libatspi gives it."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        Atspi.init()

    def app(self, pid):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            try:
                if a is not None and a.get_process_id() == pid:
                    return a
            except Exception:
                pass
        return None

    def nodes(self, root, depth=0, limit=40):
        """(depth, role, name, text, showing, node) for root and all below it."""
        try:
            role = root.get_role_name()
            name = root.get_name() or ""
            showing = root.get_state_set().contains(self.Atspi.StateType.SHOWING)
            text = ""
            t = root.get_text_iface()
            if t is not None:
                text = t.get_text(0, min(t.get_character_count(), 4000)) or ""
            count = root.get_child_count()
        except Exception:
            return
        yield depth, role, name, text, showing, root
        if depth < limit:
            for i in range(count):
                try:
                    child = root.get_child_at_index(i)
                except Exception:
                    child = None
                if child is not None:
                    yield from self.nodes(child, depth + 1, limit)


def dump():
    desktop = Desktop()
    try:
        desktop.up()
        reader = Reader()
        app = eventually(lambda: reader.app(desktop.app.pid))
        eventually(lambda: "line 3" in open(desktop.report).read() if os.path.exists(desktop.report) else False)
        time.sleep(3)  # a person looking around, not a check
        for depth, role, name, text, showing, _ in reader.nodes(app):
            extra = (" text=%r" % text[:80]) if text and text != name else ""
            print("%s%s %r%s%s" % ("  " * depth, role, name, "" if showing else " (not showing)", extra))
    finally:
        desktop.down()


def terminal_shows(reader, app, text):
    return any(text in name or text in node_text for _, _, name, node_text, _, _ in reader.nodes(app))


class AccessibilityTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.desktop.up()
            cls.reader = Reader()
            cls.app = eventually(lambda: cls.reader.app(cls.desktop.app.pid))
        except BaseException:
            cls.desktop.down()
            raise
        if cls.app is None:
            cls.desktop.down()
            raise AssertionError("Tessarine never joined the accessibility bus")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.down()

    def showing(self):
        return [n for n in self.reader.nodes(self.app) if n[4]]

    def test_1_every_control_has_a_name_in_words(self):
        def buttons():
            found = {name: role for _, role, name, _, _, _ in self.showing() if role in ("push button", "toggle button")}
            return found if all(n in found for n in STATUS_BAR_NAMES + ATTACHMENT_BUTTON_NAMES) else None
        found = eventually(buttons)
        self.assertIsNotNone(found, "buttons read: %r" % sorted(
            name for _, role, name, _, _, _ in self.showing() if role == "push button"))
        for name in STATUS_BAR_NAMES + ATTACHMENT_BUTTON_NAMES:
            self.assertEqual(found[name], "push button", name)
        for _, role, name, _, _, _ in self.reader.nodes(self.app):
            self.assertFalse(private_use(name), "%s named by an icon glyph: %r" % (role, name))
        controls = ("push button", "toggle button", "page tab", "slider", "combo box", "table")
        nameless = [role for _, role, name, _, showing, _ in self.reader.nodes(self.app)
                    if showing and role in controls and not name.strip()]
        self.assertEqual(nameless, [])

    def test_2_the_window_is_the_only_frame(self):
        frames = [(name, showing) for _, role, name, _, showing, _ in self.reader.nodes(self.app, limit=1)
                  if role in ("frame", "window", "dialog")]
        self.assertEqual(len(frames), 1, frames)
        self.assertTrue(frames[0][1], frames)

    def test_3_the_attachments_are_a_table_with_named_columns(self):
        tables = [node for _, role, name, _, showing, node in self.showing() if role == "table" and name == "Attachments"]
        self.assertEqual(len(tables), 1)
        table = tables[0].get_table_iface()
        self.assertIsNotNone(table)
        self.assertEqual([table.get_column_description(c) for c in range(table.get_n_columns())], ["File", "Label"])
        self.assertEqual(table.get_n_rows(), 0, "an empty list has no rows")

    def test_4_the_terminal_reads_what_the_session_printed(self):
        self.assertTrue(eventually(lambda: terminal_shows(self.reader, self.app, "line 2")),
                        "the session's output is nowhere in the tree")

    def test_5_a_tab_says_it_is_working(self):
        def tab_names():
            return [name for _, role, name, _, _, _ in self.showing() if role == "page tab"]
        self.assertTrue(eventually(lambda: tab_names() == ["Claude 1"]), tab_names())
        window = eventually(lambda: self.desktop.xdo("search", "--pid", str(self.desktop.app.pid), "--onlyvisible",
                                                      "--class", ""))
        self.assertTrue(window)
        # Enter in the session: the stand-in works until it is stopped.
        self.desktop.xdo("windowactivate", "--sync", window.split()[0])
        self.desktop.xdo("type", "--delay", "20", "go")
        self.desktop.xdo("key", "Return")
        self.assertTrue(eventually(lambda: tab_names() == ["Claude 1, working"]), tab_names())


class ForcedBySettings(unittest.TestCase):
    """A reader the desktop does not announce: settings.ini's ScreenReader=1 turns it all on."""

    def test_the_terminal_is_readable_without_the_desktops_switch(self):
        desktop = Desktop(announced=False, settings="[UI]\r\nScreenReader=1\r\n")
        try:
            desktop.up()
            reader = Reader()
            app = eventually(lambda: reader.app(desktop.app.pid))
            self.assertIsNotNone(app, "Tessarine never joined the accessibility bus")
            self.assertTrue(eventually(lambda: terminal_shows(reader, app, "line 2")),
                            "the session's output is nowhere in the tree")
        finally:
            desktop.down()


if __name__ == "__main__":
    PROGRAM, FAKECLAUDE = sys.argv[1], sys.argv[2]
    if "--dump" in sys.argv[3:]:
        dump()
    else:
        unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
