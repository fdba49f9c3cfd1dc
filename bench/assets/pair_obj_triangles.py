#!/usr/bin/env python3
"""Writes an OBJ model with its triangles paired into quads, as a modelling program's quad mesh.

    pair_obj_triangles.py IN.obj OUT.obj

Each triangle, in file order, not yet paired is joined with the first triangle after it, not yet
paired, across one of its edges walked the other way (a, b, c and b, a, d make the quad
b, c, a, d); triangles left without a partner stay triangles. Every other line is copied as it
is. For bench_obj's fresh-process measure of models of quads (ORV_OBJ_MODEL=OUT.obj).
"""
import sys


def main(source, target):
    lines = open(source).read().splitlines()
    faces = [k for k, line in enumerate(lines) if line.startswith("f ")]
    corners = {k: lines[k].split()[1:] for k in faces}
    # The triangles by each edge they walk, a corner's position index for the edge's ends.
    by_edge = {}
    for k in faces:
        c = corners[k]
        if len(c) == 3:
            for e in range(3):
                by_edge.setdefault((c[e].split("/")[0], c[(e + 1) % 3].split("/")[0]), []).append(k)
    paired = set()
    quads = {}
    for k in faces:
        c = corners[k]
        if len(c) != 3 or k in paired:
            continue
        for e in range(3):
            a, b = c[e], c[(e + 1) % 3]
            key = (b.split("/")[0], a.split("/")[0])
            other = next((o for o in by_edge.get(key, []) if o > k and o not in paired), None)
            if other is None:
                continue
            o = corners[other]
            d = next(x for x in o if x.split("/")[0] not in key)
            paired.update((k, other))
            quads[k] = "f " + " ".join([b, c[(e + 2) % 3], a, d])
            break
    with open(target, "w") as out:
        for k, line in enumerate(lines):
            if k in quads:
                out.write(quads[k] + "\n")
            elif k not in paired:
                out.write(line + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
