#!/usr/bin/env python3
"""Writes trefoil-knot.obj: a tube of quads around a (2, 3) torus knot."""
import math
import sys

ALONG, AROUND, TUBE = 192, 16, 0.28


def centre(t):
    return ((2 + math.cos(3 * t)) * math.cos(2 * t),
            (2 + math.cos(3 * t)) * math.sin(2 * t),
            math.sin(3 * t))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(sum(x * x for x in a))
    return tuple(x / n for x in a)


def main(path):
    lines = ["# trefoil knot tube, %d x %d quads; made for the Trivane examples" % (ALONG, AROUND)]
    for i in range(ALONG):
        t = 2 * math.pi * i / ALONG
        h = 1e-4
        p = centre(t)
        tangent = unit(sub(centre(t + h), centre(t - h)))
        # Frame from the curve's second derivative, which never vanishes on this knot.
        second = sub(sub(centre(t + h), p), sub(p, centre(t - h)))
        binormal = unit(cross(tangent, second))
        normal = cross(binormal, tangent)
        for j in range(AROUND):
            a = 2 * math.pi * j / AROUND
            c, s = math.cos(a) * TUBE, math.sin(a) * TUBE
            q = tuple(p[k] + c * normal[k] + s * binormal[k] for k in range(3))
            lines.append("v %.6f %.6f %.6f" % q)
    for i in range(ALONG):
        for j in range(AROUND):
            a = i * AROUND + j + 1
            b = ((i + 1) % ALONG) * AROUND + j + 1
            c = ((i + 1) % ALONG) * AROUND + (j + 1) % AROUND + 1
            d = i * AROUND + (j + 1) % AROUND + 1
            # Counter-clockwise seen from outside the tube.
            lines.append("f %d %d %d %d" % (a, d, c, b))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "trefoil-knot.obj")
