"""The batch benchmarks' file set: COUNT files of 1 KiB to 64 KiB, each cut
at a random place of a random corpus file of at least 64 KiB; the same set
on every run (seed 13).
    python3 bench/batch_files.py CORPUS OUT_DIR COUNT
"""
import os
import random
import sys

corpus, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = random.Random(13)
sources = []
for name in sorted(os.listdir(corpus)):
    path = os.path.join(corpus, name)
    if os.path.isfile(path) and name != "LICENSE" and os.path.getsize(path) >= 65536:
        sources.append(open(path, "rb").read())
os.makedirs(out)
for i in range(count):
    data = r.choice(sources)
    size = r.randint(1024, 65536)
    at = r.randint(0, len(data) - size)
    with open(os.path.join(out, "f%04d" % i), "wb") as f:
        f.write(data[at:at + size])
