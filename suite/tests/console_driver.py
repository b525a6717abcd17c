#!/usr/bin/python3
"""Drives the running console from outside as a screen reader does: through the
accessibility bus of the session bus that DBUS_SESSION_BUS_ADDRESS names, it finds a
control in a window of the program kavrel by its role and its accessible name, then
presses it, fills it in, reads it or only waits for it. Runs with the system's Python,
which has pyatspi.

    console_driver.py [--wait SECONDS] press WINDOW ROLE NAME
    console_driver.py [--wait SECONDS] fill WINDOW ROLE NAME TEXT
    console_driver.py [--wait SECONDS] read WINDOW ROLE NAME
    console_driver.py [--wait SECONDS] find WINDOW ROLE NAME

WINDOW is the window's title; ROLE the role as AT-SPI names it ("push button", "link",
"text", "password text"); NAME the accessible name, compared without the blanks around
it. Only controls that show count; press and fill wait for one that is enabled as well.
Each waits up to SECONDS (60) for its control.

Exit status: 0 done (read prints the text); 1 no such control (the controls that show in
windows of the program are listed on standard error), or it has no press, or it did not
take the text; 2 a wrong command line.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM = 'kavrel'
POLL_SECONDS = 0.2


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def windows():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == PROGRAM:
            yield from (w for w in app if w is not None and showing(w))


def shown(node):
    """The descendants of node that show, depth first: a hidden one hides its own."""
    for child in node:
        if child is not None and showing(child):
            yield child
            yield from shown(child)


def find(title, role, name):
    for window in windows():
        if window.name != title:
            continue
        for node in shown(window):
            if node.getRoleName() == role and node.name.strip() == name:
                return node
    return None


def await_control(seconds, title, role, name, enabled):
    end = time.monotonic() + seconds
    while True:
        try:
            node = find(title, role, name)
            if node is not None and (not enabled or node.getState().contains(pyatspi.STATE_ENABLED)):
                return node
        except GLib.Error:
            pass  # a window closed under the search, or the console did not answer in time
        if time.monotonic() > end:
            return None
        time.sleep(POLL_SECONDS)


def list_shown():
    lines = []
    try:
        for window in windows():
            lines.append('window %r' % window.name)
            lines += ['  %s %r' % (n.getRoleName(), n.name.strip()) for n in shown(window) if n.name.strip()]
    except GLib.Error as e:
        lines.append('the console did not answer: %s' % e)
    return '\n'.join(lines) or 'no window of %s shows' % PROGRAM


def press(node):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if 'Press' not in names:
        print('%s %r has no press, only %s' % (node.getRoleName(), node.name.strip(), names), file=sys.stderr)
        return False
    return actions.doAction(names.index('Press'))


def fill(node, text):
    node.queryEditableText().setTextContents(text)
    # A password field shows as many stars as it holds characters.
    return node.queryText().characterCount == len(text)


def read(node):
    print(node.queryText().getText(0, -1))
    return True


def main(argv):
    seconds = 60.0
    if argv[:1] == ['--wait']:
        seconds = float(argv[1])
        argv = argv[2:]
    commands = {'press': (0, press), 'fill': (1, fill), 'read': (0, read), 'find': (0, lambda node: True)}
    if len(argv) < 4 or argv[0] not in commands or len(argv) != 4 + commands[argv[0]][0]:
        print(__doc__, file=sys.stderr)
        return 2
    command, title, role, name = argv[:4]
    node = await_control(seconds, title, role, name, command in ('press', 'fill'))
    if node is None:
        print('no %s %r shows in the window %r; what shows:\n%s' % (role, name, title, list_shown()),
              file=sys.stderr)
        return 1
    if not commands[command][1](node, *argv[4:]):
        print('%s %r: %s failed' % (role, name, command), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
