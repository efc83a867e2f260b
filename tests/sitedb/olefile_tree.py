#!/usr/bin/python3
"""Prints every storage and stream of a compound file as another implementation
(python3-olefile) reads it: one line per element, "S path" for a storage and
"F path size hex-of-content" for a stream, paths joined by "\\"."""
import sys

import olefile


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    lines = []
    for entry in ole.listdir(streams=True, storages=True):
        path = "\\".join(entry)
        if ole.get_type(entry) == olefile.STGTY_STORAGE:
            lines.append("S " + path)
        else:
            data = ole.openstream(entry).read()
            lines.append("F %s %d %s" % (path, len(data), data.hex()))
    ole.close()
    sys.stdout.write("\n".join(sorted(lines)) + "\n")


if __name__ == "__main__":
    main()
