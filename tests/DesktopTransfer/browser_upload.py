#!/usr/bin/env python3
"""A real browser posting a server's upload form: starts headless chromium with a new empty
profile, speaks the DevTools protocol to it over a pipe (--remote-debugging-pipe: JSON messages
ended by a NUL byte on file descriptors 3 and 4, no websocket), opens the form page, chooses the
file in the form's file input as a user's file dialog does (DOM.setFileInputFiles), clicks the
form's submit button and waits for the page the server answers.

usage: browser_upload.py CHROMIUM PAGE_URL FILE PROFILE_DIR
Prints the answered page's text on success; exits 1 with the reason otherwise."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120.0


class Browser:
    def __init__(self, chromium, profile):
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        # Chromium reads commands from its fd 3 and writes replies and events to its fd 4 (the
        # descriptors are placed after the fork, so nothing may close them afterwards).
        def child_fds():
            os.dup2(to_chrome_r, 3)
            os.dup2(from_chrome_w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        # Chromium makes its sockets in TMPDIR, and a socket's path may not pass 107 bytes: a test's
        # own temporary folder nests too deep, so the browser gets a short one of its own.
        self.tmp = tempfile.mkdtemp(prefix="qv-chromium-", dir="/tmp")
        env = dict(os.environ, TMPDIR=self.tmp)
        self.proc = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=child_fds, close_fds=False, env=env)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.monotonic() + TIMEOUT

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _read_message(self):
        while b"\0" not in self.buffer:
            if time.monotonic() > self.deadline:
                raise RuntimeError("chromium did not answer in time")
            chunk = os.read(self.from_chrome, 65536)
            if not chunk:
                raise RuntimeError("chromium ended")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session):
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    del self.events[i]
                    return e
            self.events.append(self._read_message())


def main():
    chromium, page, path, profile = sys.argv[1:5]
    browser = Browser(chromium, profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        browser.send("Page.enable", session=session)
        browser.send("Page.navigate", {"url": page}, session=session)
        browser.wait_event("Page.loadEventFired", session)
        root = browser.send("DOM.getDocument", session=session)["root"]["nodeId"]
        node = browser.send("DOM.querySelector", {"nodeId": root, "selector": "input[type=file]"}, session=session)["nodeId"]
        if not node:
            raise RuntimeError("the page has no file input")
        browser.send("DOM.setFileInputFiles", {"nodeId": node, "files": [os.path.abspath(path)]}, session=session)
        # The user's click on the submit button: the browser sends the form, the button's own
        # name and value with it.
        browser.send("Runtime.evaluate", {"expression": "document.querySelector('input[type=submit]').click()"},
                     session=session)
        browser.wait_event("Page.loadEventFired", session)
        text = browser.send("Runtime.evaluate", {"expression": "document.body ? document.body.innerText : ''",
                                                 "returnByValue": True}, session=session)
        print(text["result"].get("value", ""))
    except Exception as e:
        print("browser upload failed: %s" % e)
        return 1
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
