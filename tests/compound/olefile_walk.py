# Lists a compound file through python3-olefile, opened strictly: "d PATH" for each storage,
# "f SIZE CRC32 PATH" for each stream, then "order-errors N": the number of sibling pairs out of
# the format's name order (olefile itself does not check the order).
# Usage: /usr/bin/python3 olefile_walk.py FILE
import sys
import zlib

import olefile

sys.stdout.reconfigure(encoding="utf-8", errors="surrogatepass")
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
for path in ole.listdir(streams=True, storages=True):
    kind = ole.get_type(path)
    name = "/".join(path)
    if kind == olefile.STGTY_STREAM:
        data = ole.openstream(path).read()
        print("f %d %08x %s" % (len(data), zlib.crc32(data), name))
    else:
        print("d %s" % name)

NOSTREAM = olefile.NOSTREAM
entries = ole.direntries


def upcase(unit):
    if 0xD800 <= unit <= 0xDFFF:
        return unit
    upper = chr(unit).upper()
    return ord(upper) if len(upper) == 1 else unit


def key(name):
    raw = name.encode("utf-16-le", "surrogatepass")
    units = [int.from_bytes(raw[i:i + 2], "little") for i in range(0, len(raw), 2)]
    return (len(units), [upcase(u) for u in units])


def children(sid):
    out, stack, cur = [], [], entries[sid].sid_child
    while stack or cur != NOSTREAM:
        while cur != NOSTREAM:
            stack.append(cur)
            cur = entries[cur].sid_left
        cur = stack.pop()
        out.append(cur)
        cur = entries[cur].sid_right
    return out


bad, todo = 0, [0]
while todo:
    kids = children(todo.pop())
    bad += sum(not key(entries[a].name) < key(entries[b].name) for a, b in zip(kids, kids[1:]))
    todo += [s for s in kids if entries[s].entry_type == olefile.STGTY_STORAGE]
print("order-errors %d" % bad)
