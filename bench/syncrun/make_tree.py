#!/usr/bin/python3
"""The web site of the sync benchmark, made the same way every time.

Usage: make_tree.py create DIR   3,000 pages of 1 to 30 KB in 100 folders (30 each), and 8 files
                                 of 16 MB in media/
       make_tree.py change DIR [ROUND]
                                 1% changed: 30 pages rewritten, 10 added, 5 deleted (other
                                 pages in each round)
"""
import os
import random
import sys

FOLDERS = 100
PAGES_PER_FOLDER = 30
BIG_FILES = 8
BIG_SIZE = 16 * 1024 * 1024


def page(rng, size):
    words = ["bread", "rye", "oven", "flour", "harbour", "morning", "cake", "order", "loaf", "salt"]
    lines = []
    total = 0
    while total < size:
        line = "<p>" + " ".join(rng.choice(words) for _ in range(12)) + "</p>\n"
        lines.append(line)
        total += len(line)
    return "".join(lines)[:size].encode()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def create(root):
    rng = random.Random(1)
    for folder in range(FOLDERS):
        for number in range(PAGES_PER_FOLDER):
            size = rng.randint(1024, 30 * 1024)
            write(os.path.join(root, "section%03d" % folder, "page%02d.html" % number), page(rng, size))
    for number in range(BIG_FILES):
        write(os.path.join(root, "media", "video%d.bin" % number), random.Random(100 + number).randbytes(BIG_SIZE))


def change(root, round_number):
    rng = random.Random(1000 + round_number)
    pages = sorted(
        os.path.join(dirpath, name)
        for dirpath, _, names in os.walk(root)
        for name in names
        if name.endswith(".html")
    )
    picked = rng.sample(pages, 35)
    for path in picked[:30]:
        write(path, page(rng, rng.randint(1024, 30 * 1024)))
    for path in picked[30:]:
        os.remove(path)
    for number in range(10):
        name = "added%d-%02d.html" % (round_number, number)
        write(os.path.join(root, "section%03d" % rng.randrange(FOLDERS), name), page(rng, 4096 + number))


def main():
    action, root = sys.argv[1], sys.argv[2]
    if action == "create":
        create(root)
    else:
        change(root, int(sys.argv[3]) if len(sys.argv) > 3 else 0)


if __name__ == "__main__":
    main()
