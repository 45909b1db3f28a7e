#!/usr/bin/python3
"""The Brotli and gzip forms of a file the service serves, made once at build time (embed.cmake).

  precompress.py INPUT BROTLI_OUTPUT GZIP_OUTPUT

Both at their highest settings, and the same bytes for the same input on every build: the gzip
header names no file and no time.
"""

import gzip
import os
import sys

import brotli


def write(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: precompress.py INPUT BROTLI_OUTPUT GZIP_OUTPUT")
    source, brotli_output, gzip_output = sys.argv[1:]
    with open(source, "rb") as file:
        data = file.read()
    write(brotli_output, brotli.compress(data, mode=brotli.MODE_TEXT, quality=11))
    write(gzip_output, gzip.compress(data, compresslevel=9, mtime=0))


if __name__ == "__main__":
    main()
