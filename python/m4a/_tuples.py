"""The namedtuples of the m4a package, apart because they need collections,
which a script that only reads tags never pays for. m4a makes them public."""

from collections import namedtuple

from . import _m4a

RawValue = namedtuple("RawValue", "data indicator", module="m4a")
RawValue.__doc__ = """A value exactly as stored: its bytes and the type indicator of its "data" atom."""


def _brief(value: object) -> str:
    """A value as repr shows it, with long bytes (pictures) as their size only."""
    return f"<{len(value)} bytes>" if isinstance(value, bytes) and len(value) > 32 else repr(value)


_ItemFields = namedtuple("_ItemFields", "type mean name friendly_name values raw key", module="m4a")


class Item(_ItemFields):
    """One item of the item list, unknown types included: its type ("©nam",
    "trkn", "----"), freeform namespace and name ("" for other items), friendly
    name ("" when it has none), decoded values (str, int, bool, (number, total)
    or bytes), the RawValue of each, and the key that reaches it through
    File.tags."""

    __slots__ = ()
    __module__ = "m4a"

    def __repr__(self) -> str:
        values = ", ".join(map(_brief, self.values))
        raw = ", ".join(f"RawValue(data={_brief(r.data)}, indicator={r.indicator})" for r in self.raw)
        return (f"Item(type={self.type!r}, mean={self.mean!r}, name={self.name!r}, "
                f"friendly_name={self.friendly_name!r}, values=[{values}], raw=[{raw}], key={self.key!r})")


Finding = namedtuple("Finding", "id message fix", module="m4a")
Finding.__doc__ = """A fault that other players misread (id, message) and what to do about it (fix)."""


def items_of(session: _m4a.Session) -> list[Item]:
    """The Items of a native session, in file order."""
    return [
        Item(key.type, key.mean, key.name, friendly, values, [RawValue(data, ind) for ind, data in raws], tag_key)
        for key, friendly, values, raws, tag_key in session.items()
    ]
