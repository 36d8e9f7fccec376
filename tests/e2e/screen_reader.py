"""What a screen reader's user meets in the real program over the AT-SPI bus: the window's tree, the
START/STOP button and the link pressed through their actions, the lists' names, entries and units, and
the announcements, with the keyboard focus left where it was, and the elapsed time read on request.
Exits non-zero with the first fault.
Given Orca's log, it also waits after each step until Orca has spoken what a user must hear, so that
Orca cannot merge the step's announcement with the next one's before speaking it.
Usage: screen_reader.py <file the fake browser writes the opened addresses to> [<Orca's debug log>]
The maker's host is the build's, given in TAKTOWIK_MAKER_HOST."""

import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 60  # seconds; every wait polls and ends as soon as its condition holds
MAKER_ADDRESS = "http://" + os.environ["TAKTOWIK_MAKER_HOST"]
events = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def pump_until(condition, what, timeout=TIMEOUT):
    """Handles the bus's events until `condition` holds, and returns its value; fails after `timeout`
    seconds, or with `what` None, returns None then."""
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    if what is None:
        return None
    fail("waited %d s in vain for %s" % (timeout, what))


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "taktowik":
            return app
    return None


def on_event(event):
    try:
        events.append((event.type, event.source.getRole(), event.source.name, event.detail1))
    except Exception:  # the source may be gone already
        pass


def announced(text):
    """True once the window's notification has appeared saying `text`."""
    return ("object:state-changed:showing", pyatspi.ROLE_NOTIFICATION, text, 1) in events


def spoken():
    """What Orca has spoken, utterance by utterance."""
    with open(orca_log, encoding="utf-8", errors="replace") as log:
        return re.findall(r"SPEECH OUTPUT: '(.*?)' ?\{", log.read())


def said_so_far():
    return len(spoken()) if orca_log else 0


def words(text):
    """The words of `text` without the full stops after them. Orca's releases break the same speech
    into utterances differently ("combo box.", "1." or "combo box 1."; "notification", "2 sekund/y")
    and end some with a full stop, others not: what it says is compared by its words alone."""
    return [word.rstrip(".") for word in text.split() if word.rstrip(".")]


def spoken_text(since=0):
    """The words Orca has spoken after its first `since` utterances, one space between each two."""
    return " ".join(words(" ".join(spoken()[since:])))


def phrase(text):
    """A pattern for the words of `text` in spoken_text(), whole words only."""
    return r"(?<!\S)" + re.escape(" ".join(words(text))) + r"(?!\S)"


# Orca's name for the role of the elapsed time: "statusbar" up to Orca 43, "status bar" later.
STATUS_BAR = r"status ?bar"


def heard(since, text):
    """With Orca running, waits until it has spoken the words of `text` one after the other, after its
    first `since` utterances."""
    if orca_log:
        pump_until(lambda: re.search(phrase(text), spoken_text(since)), "Orca to speak %r" % text)


def texts(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def actions(node):
    action = node.queryAction()
    return [action.getName(i) for i in range(action.nActions)]


def press(node):
    action = node.queryAction()
    if not action.doAction(actions(node).index("Press")):
        fail("the action Press of %s failed" % node.name)


opened_file = sys.argv[1]
orca_log = sys.argv[2] if len(sys.argv) > 2 else None
for kind in ["object:state-changed:showing", "object:state-changed:focused", "object:property-change:accessible-name"]:
    pyatspi.Registry.registerEventListener(on_event, kind)

app = pump_until(application, "the program on the accessibility bus")
frame = pump_until(lambda: app.childCount > 0 and app[0], "the window on the accessibility bus")
if frame.getRole() != pyatspi.ROLE_FRAME or frame.name != "TAKTOWIK":
    fail("the window is a %s named %r, not the frame TAKTOWIK" % (frame.getRoleName(), frame.name))
nodes = list(walk(frame))
buttons = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
if [b.name for b in buttons] != ["START"]:
    fail("the buttons in the tree are %s: the hidden second START is in it, or the START button is not"
         % [b.name for b in buttons])
if any(n.name == "STOP" for n in nodes):
    fail("the hidden STOP picture is in the tree")
button = buttons[0]
links = [n for n in nodes if n.getRole() == pyatspi.ROLE_LINK]
status = [n for n in nodes if n.getRole() == pyatspi.ROLE_STATUS_BAR]
combos = [n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX]
if len(links) != 1 or len(status) != 1 or len(combos) != 2:
    fail("expected one link, one status bar and two lists, found %d, %d, %d" % (len(links), len(status), len(combos)))
link, elapsed = links[0], status[0]
if actions(button) != ["Press"] or actions(link) != ["Press"]:
    fail("the button offers %s and the link %s, not Press" % (actions(button), actions(link)))

# Each list: named by the label in front of it, its entry as its text, its unit as its description.
for combo, label, unit in zip(combos, ["w odstępach co", "czas trwania ćwiczenia"], ["sekund/y", "minut/y"]):
    labels = [r.getTarget(0).name.strip() for r in combo.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    if labels != [label] or texts(combo) != "1" or combo.description != unit:
        fail("the list %s reads label %s, entry %r, unit %r" % (label, labels, texts(combo), combo.description))
interval = combos[0]
pump_until(lambda: interval.getState().contains(pyatspi.STATE_FOCUSED), "the focus on the first list")

# A change from the keyboard is announced as the entry with its unit.
subprocess.run(["xdotool", "key", "Tab"], check=True)
pump_until(lambda: combos[1].getState().contains(pyatspi.STATE_FOCUSED), "the focus on the second list")
mark = said_so_far()
subprocess.run(["xdotool", "key", "shift+Tab"], check=True)
pump_until(lambda: interval.getState().contains(pyatspi.STATE_FOCUSED), "the focus back on the first list")
heard(mark, "w odstępach co combo box 1 sekund/y")
mark = said_so_far()
subprocess.run(["xdotool", "key", "Down"], check=True)
pump_until(lambda: announced("2 sekund/y"), "the announcement of the interval 2 sekund/y")
heard(mark, "notification 2 sekund/y")
if texts(interval) != "2":
    fail("the interval list reads %r after Down" % texts(interval))

# The exercise started and stopped through the button's action, the focus staying on the list.
mark = said_so_far()
press(button)
pump_until(lambda: announced("Ćwiczenie rozpoczęte"), "the announcement of the start")
heard(mark, "notification Ćwiczenie rozpoczęte")
pump_until(lambda: button.name == "STOP", "the button's name STOP")
pump_until(lambda: elapsed.name == "Długość ćwiczenia: 0:02", "the elapsed time 0:02 in the status bar")
if orca_log:
    # The elapsed time read on request, with Orca's "speak status bar" (Orca+KP_Enter pressed twice).
    # A double press that a busy machine stretched beyond Orca's double-press time is pressed again.
    def status_read():
        return re.search(phrase("Długość ćwiczenia:") + r" 0:\d\d " + STATUS_BAR, spoken_text())
    for attempt in range(10):
        subprocess.run(["xdotool", "key", "--delay", "150", "KP_Insert+KP_Enter", "KP_Insert+KP_Enter"], check=True)
        if pump_until(status_read, None, timeout=3):
            break
    else:
        fail("Orca's speak status bar did not read the elapsed time: %s" % spoken())
mark = said_so_far()
press(button)
pump_until(lambda: button.name == "START", "the button's name START")
stopped = pump_until(lambda: [e[2] for e in events if e[1] == pyatspi.ROLE_NOTIFICATION and e[3] == 1
                              and e[2].startswith("Ćwiczenie zatrzymane. Długość ćwiczenia: 0:0")],
                     "the announcement of the stop with the elapsed time")
heard(mark, "notification " + stopped[0])
if not interval.getState().contains(pyatspi.STATE_FOCUSED):
    fail("the focus left the list while the exercise was started and stopped")
if any(e[0] == "object:state-changed:focused" and e[3] == 1 and e[1] != pyatspi.ROLE_COMBO_BOX for e in events):
    fail("something other than a list took the focus: %s" % [e for e in events if e[0].endswith("focused")])

# The link opens the maker's address through the desktop.
press(link)
pump_until(lambda: open(opened_file).read().split() == [MAKER_ADDRESS] if
           subprocess.run(["test", "-s", opened_file]).returncode == 0 else False, "the link's address opened")
print("tree: frame TAKTOWIK, one START button, no hidden picture; lists read their label, entry and unit;")
print("Down on a list announced '2 sekund/y'; Press started ('Ćwiczenie rozpoczęte') and stopped (%r);" % stopped[0])
print("the focus stayed on the list; the link opened " + MAKER_ADDRESS)
if orca_log:
    # The elapsed time is spoken only when the status bar is read, and in the announcement of the stop.
    elapsed_spoken = re.compile(r"(?<!\S)(zatrzymane )?Długość ćwiczenia: 0:\d\d(?! %s(?!\S))" % STATUS_BAR)
    if any(not said.group(1) for said in elapsed_spoken.finditer(spoken_text())):
        fail("Orca announced the elapsed time as it ran: %s" % spoken())
    print("Orca spoke: " + " | ".join(line for line in spoken() if line != "Screen reader on."))
