#!/usr/bin/python3
"""The icon font and its style sheet cut down to the icons the page names (page/README.md).

The page's sources name each icon by its class, bi-NAME, written out whole. This build step reads
the vendored Bootstrap Icons style sheet for each name's code point and writes, to OUT_DIR:

  bootstrap-icons.css     the licence banner, the @font-face (the WOFF2 font alone), the rule
                          every icon shares and one rule per icon the page names, in the
                          vendored order
  bootstrap-icons.woff2   the vendored font with those glyphs alone
  icon-stylesheet.html    the page's <link> to the style sheet, with its integrity hash, which
                          page/join.cmake writes into the page
  served.txt              the names the service serves the two files under, one a line with
                          the file's path after a tab (embed.cmake reads it)

Both files are served under one folder named after a hash of their bytes, so a page that names
another icon gets other addresses and no browser keeps the old files. A name the vendored style
sheet lacks, or a "bi-" that is not followed by a whole name (a class put together at run time,
which no scan can see), fails the build.

  subset_icons.py --css bootstrap-icons.min.css --font bootstrap-icons.woff2 --out-dir DIR \\
      --served-under assets/bootstrap-icons/1.11.1 SOURCE...
"""

import argparse
import base64
import hashlib
import io
import logging
import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# A class name: "bi-" and the rest of the name, at a word's start (not "abi-" or "--bi-").
ICON_CLASS = re.compile(r"(?<![\w-])bi-([a-z0-9]+(?:-[a-z0-9]+)*)")
UNFINISHED_CLASS = re.compile(r"(?<![\w-])bi-(?![a-z0-9])")


def fail(message):
    sys.exit(f"subset_icons.py: {message}")


def names_in(sources):
    names = set()
    for path in sources:
        with open(path, encoding="utf-8") as source:
            text = source.read()
        unfinished = UNFINISHED_CLASS.search(text)
        if unfinished:
            line = text.count("\n", 0, unfinished.start()) + 1
            fail(f'{path}:{line}: "bi-" is not followed by an icon\'s name; write each icon\'s class out whole, '
                 "so that the build keeps its glyph")
        names.update(ICON_CLASS.findall(text))
    return names


def parse_style_sheet(css):
    """The banner, the rule every icon shares, and each icon's rule and code point by name, in order."""
    banner = re.match(r"/\*!.*?\*/", css, re.S)
    shared = re.search(r'\.bi::before,\[class\*=" bi-"\]::before,\[class\^=bi-\]::before\{[^}]*\}', css)
    if not banner or not shared:
        fail("the vendored style sheet does not have the shape this step knows (banner, shared rule)")
    icons = {}
    for rule in re.finditer(r'\.bi-([a-z0-9-]+)::before\{content:"\\([0-9a-f]+)"\}', css):
        icons[rule.group(1)] = (rule.group(0), int(rule.group(2), 16))
    return banner.group(0), shared.group(0), icons


def subset_font(path, code_points):
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = []
    # The font keeps its names and licence as they are.
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    font = TTFont(path, recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=code_points)
    subsetter.subset(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def write(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--css", required=True)
    parser.add_argument("--font", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--served-under", required=True)
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()

    with open(args.css, encoding="utf-8") as vendored:
        banner, shared, icons = parse_style_sheet(vendored.read())
    names = names_in(args.sources)
    unknown = sorted(names - icons.keys())
    if unknown:
        fail(f"the page names icons that Bootstrap Icons does not have: {', '.join('bi-' + n for n in unknown)}")
    if not names:
        fail("the page names no icon")
    used = [name for name in icons if name in names]

    font = subset_font(args.font, [icons[name][1] for name in used])
    font_face = ('@font-face{font-display:block;font-family:bootstrap-icons;'
                 'src:url("fonts/bootstrap-icons.woff2") format("woff2")}')
    css = (banner + font_face + shared + "".join(icons[name][0] for name in used) + "\n").encode()

    folder = "subset-" + hashlib.sha256(css + font).hexdigest()[:16]
    css_name = f"{args.served_under}/{folder}/bootstrap-icons.css"
    font_name = f"{args.served_under}/{folder}/fonts/bootstrap-icons.woff2"
    integrity = "sha384-" + base64.b64encode(hashlib.sha384(css).digest()).decode()

    css_path = os.path.join(args.out_dir, "bootstrap-icons.css")
    font_path = os.path.join(args.out_dir, "bootstrap-icons.woff2")
    os.makedirs(args.out_dir, exist_ok=True)
    write(css_path, css)
    write(font_path, font)
    write(os.path.join(args.out_dir, "icon-stylesheet.html"),
          f'<link rel="stylesheet" href="{css_name}" integrity="{integrity}">\n'.encode())
    write(os.path.join(args.out_dir, "served.txt"), f"{css_name}\t{css_path}\n{font_name}\t{font_path}\n".encode())


if __name__ == "__main__":
    main()
