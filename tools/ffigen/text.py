"""Line wrapping for generated code: everything the generator writes stays within 100 columns."""

from __future__ import annotations

WIDTH = 100


def wrap_list(head: str, items: list, tail: str, indent: str = "    ",
              width: int = WIDTH) -> list:
    """`head` + items joined by ", " + `tail` on one line when it fits; otherwise `head` ends the
    first line and the items follow greedily on lines indented by `indent` (head's own leading
    whitespace included), the last carrying `tail`."""
    one = head + ", ".join(items) + tail
    if len(one) <= width or not items:
        return [one]
    lead = head[: len(head) - len(head.lstrip())] + indent
    lines, cur = [head.rstrip()], lead
    for i, item in enumerate(items):
        piece = item + (", " if i + 1 < len(items) else tail)
        if cur != lead and len(cur + piece.rstrip()) > width:
            lines.append(cur.rstrip())
            cur = lead
        cur += piece
    lines.append(cur.rstrip())
    return lines
