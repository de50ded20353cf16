#!/usr/bin/env python3
"""Assembles Tindrel's web page into one self-contained index.html.

Usage: assemble_page.py PAGE_DIR MODULE_DIR OUT_HTML

PAGE_DIR holds index.html, style.css, the page's scripts (page*.js) and
worker.js; MODULE_DIR the modules as emcc makes them with -sSINGLE_FILE=1
(the WebAssembly inside each): tindrel-simd.js and tindrel-plain.js. In index.html, the
stylesheet's <link> becomes a <style> with its text, and each
<script src="NAME"></script> a <script> holding NAME's text (NAME under
PAGE_DIR, or module/NAME under MODULE_DIR), so that the page needs no
other file: it works opened from disk as from any static host. The page's
Content-Security-Policy then allows exactly those inline script and style
texts, by their SHA-256, and no connection at all.

The output depends only on the bytes of the inputs: the same inputs give
the same page, wherever they are.
"""
import base64
import hashlib
import os
import re
import sys

MODULE_PREFIX = "module/"

STYLESHEET = re.compile(r'<link rel="stylesheet" href="([^"]+)">')
SCRIPT = re.compile(r'<script([^>]*) src="([^"]+)"></script>')
POLICY_PLACEHOLDER = 'content="POLICY"'

# Text that would end a <script> or <style> early, or change how the HTML
# parser reads it; refused rather than escaped, since escaping inside code
# can change what the code means.
FORBIDDEN = re.compile(r"</script|</style|<!--", re.IGNORECASE)


def read_text(path):
    """The file's text, with its line ends as the HTML parser leaves them
    (CR LF and CR become LF before a hash is taken of the text)."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    if "\0" in text:
        sys.exit(f"assemble_page: {os.path.basename(path)}: holds a NUL character")
    return text.replace("\r\n", "\n").replace("\r", "\n")


def checked_inline(text, name):
    match = FORBIDDEN.search(text)
    if match:
        sys.exit(f"assemble_page: {name}: holds {match.group(0)!r}, which cannot stand inside the page")
    return text


def source_hash(text):
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return "'sha256-" + base64.b64encode(digest).decode("ascii") + "'"


def assemble(page_dir, module_dir):
    html = read_text(os.path.join(page_dir, "index.html"))
    script_hashes, style_hashes = [], []

    def inline_style(match):
        text = checked_inline(read_text(os.path.join(page_dir, match.group(1))), match.group(1))
        style_hashes.append(source_hash(text))
        return "<style>" + text + "</style>"

    def inline_script(match):
        attributes, name = match.group(1), match.group(2)
        if name.startswith(MODULE_PREFIX):
            path = os.path.join(module_dir, name[len(MODULE_PREFIX):])
        else:
            path = os.path.join(page_dir, name)
        text = checked_inline(read_text(path), name)
        # A script of type text/plain is text the page reads (the worker's
        # source, the modules), never run by the browser as it stands, so
        # the policy need not name it.
        if 'type="text/plain"' not in attributes:
            script_hashes.append(source_hash(text))
        return "<script" + attributes + ">" + text + "</script>"

    html = STYLESHEET.sub(inline_style, html)
    html = SCRIPT.sub(inline_script, html)
    if html.count(POLICY_PLACEHOLDER) != 1:
        sys.exit("assemble_page: index.html must hold content=\"POLICY\" once")
    # The worker, made from a Blob, inherits this policy: it may compile
    # WebAssembly and may fetch nothing either.
    policy = "; ".join([
        "default-src 'none'",
        "script-src " + " ".join(script_hashes + ["'wasm-unsafe-eval'"]),
        "worker-src blob:",
        "style-src " + " ".join(style_hashes),
        "img-src data:",
        "connect-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    return html.replace(POLICY_PLACEHOLDER, 'content="' + policy + '"')


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: assemble_page.py PAGE_DIR MODULE_DIR OUT_HTML")
    page_dir, module_dir, out = sys.argv[1:]
    html = assemble(page_dir, module_dir)
    # Written beside its place and renamed, so that a page half written is
    # never taken for a whole one.
    folder = os.path.dirname(os.path.abspath(out))
    os.makedirs(folder, exist_ok=True)
    temporary = out + ".tmp"
    with open(temporary, "wb") as f:
        f.write(html.encode("utf-8"))
    os.replace(temporary, out)


if __name__ == "__main__":
    main()
