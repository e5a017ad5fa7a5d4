#!/usr/bin/env python3
"""A stand-in for the person's web browser, put on the program search path as
"xdg-open" for the sign-in part of the desktop end-to-end run: handed the
maker's sign-in address, it asks the same path of the stand-in web app
(CORVANTIS_API_BASE_URL), follows its redirect to the app's loopback callback
as a browser would, and logs what the tab was answered to
STANDIN_BROWSER_LOG. It answers at once, as an opener does, and visits in the
background.

Usage: standin_browser.py ADDRESS
"""
import os
import sys
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def visit(address):
    log = os.environ.get("STANDIN_BROWSER_LOG", "/dev/null")
    page = urllib.parse.urlsplit(address)
    web_app = os.environ["CORVANTIS_API_BASE_URL"].rstrip("/")
    opener = urllib.request.build_opener(NoRedirect)
    try:
        opener.open(f"{web_app}{page.path}?{page.query}", timeout=20)
        back = None
    except urllib.error.HTTPError as e:
        back = e.headers.get("Location") if e.code == 302 else None
    with open(log, "a") as out:
        out.write(f"OPENED {page.scheme}://{page.netloc}{page.path}\n")
        if not back:
            out.write("NO REDIRECT\n")
            return
        try:
            with urllib.request.urlopen(back, timeout=20) as answer:
                body = answer.read().decode("utf-8", "replace")
                status = answer.status
        except urllib.error.HTTPError as e:
            body, status = e.read().decode("utf-8", "replace"), e.code
        title = body.split("<title>", 1)[-1].split("</title>", 1)[0] if "<title>" in body else ""
        out.write(f"CALLBACK {status} {title}\n")


if __name__ == "__main__":
    if os.fork() == 0:
        os.setsid()
        visit(sys.argv[1])
        os._exit(0)
    sys.exit(0)
