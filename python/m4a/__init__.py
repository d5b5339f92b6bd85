"""Read and rewrite the tags of MPEG-4 audio files (.m4a, .mp4).

    with m4a.open("song.m4a", write=True) as f:
        f.tags["title"] = "New title"
        f.tags["artist"] = ["A", "B"]
        f.tags["tracknumber"] = (3, 12)

Leaving the block saves; an exception inside it discards every change.
"""

# Startup time matters to scripts that run once per file, so this module
# imports only what the interpreter has loaded already: no typing, no
# collections (its import alone would cost more than the rest of the package;
# _collections_abc is where collections.abc takes its classes from, loaded by
# os). The namedtuples, which need collections, are made on first use.
# Annotations that older interpreters cannot evaluate are strings. The types
# of the public API are in __init__.pyi.
import builtins
import os
import sys
from _collections_abc import KeysView, MutableMapping, MutableSequence

from . import _m4a

__all__ = [
    "open", "optimize", "check", "File", "Tags", "Pictures", "Info", "Picture", "Item", "RawValue",
    "Finding", "friendly_names", "Error", "OpenError", "MissingFileError", "NotRegularFileError",
    "NotMP4Error", "FragmentedFileError", "TruncatedFileError", "CorruptFileError", "ReadOnlyError",
    "UnknownKeyError", "BadValueError", "NotPictureError", "NoSuchPictureError", "SaveError",
    "OptimizeError",
]


class Error(Exception):
    """A failure of the library: a numeric code and a message in words."""

    def __init__(self, code: int, message: str) -> None:
        Exception.__init__(self, code, message)  # args as given, so that errors pickle
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return self.message


class _OSFlavoured(Error, OSError):
    """An Error that is also an OSError, with the errno the class stands for."""

    _errno: "int | None" = None

    def __init__(self, code: int, message: str) -> None:
        OSError.__init__(self, self._errno, message)
        Error.__init__(self, code, message)


class OpenError(_OSFlavoured):
    """The file cannot be opened in the mode needed (code 7)."""


class MissingFileError(OpenError, FileNotFoundError):
    """No file at that path."""

    _errno = _m4a.ENOENT


class NotRegularFileError(OpenError):
    """A directory, device or pipe rather than a file."""


class ReadOnlyError(_OSFlavoured, PermissionError):
    """A change through a read handle, or a write handle on a write-protected file."""

    _errno = _m4a.EACCES


class NotMP4Error(Error):
    """Not an MP4 file: text, MP3, an empty file (code 22)."""


class FragmentedFileError(Error):
    """Movie fragments follow the movie atom; such a file cannot be rewritten (code 14)."""


class TruncatedFileError(Error):
    """The file ends inside an atom; saving would bury or overwrite its end (code 23)."""


class CorruptFileError(Error):
    """The atom structure is damaged (two movie atoms, a descriptor overrun, ...)."""


class UnknownKeyError(Error, KeyError):
    """No item answers to that name."""

    __str__ = Error.__str__


class BadValueError(Error, ValueError):
    """The value does not fit the item, e.g. "abc" as a track number."""


class NotPictureError(BadValueError):
    """Picture bytes that are neither JPEG, PNG nor BMP."""


class NoSuchPictureError(Error, IndexError):
    """No picture at that index."""


class SaveError(Error):
    """The save failed; the file is as it was."""


class OptimizeError(Error):
    """The rewrite failed; the file is as it was."""


_ERROR_CLASSES = {
    3: NotMP4Error, 12: NotMP4Error, 22: NotMP4Error,
    7: OpenError, 9: OpenError,
    14: FragmentedFileError,
    23: TruncatedFileError,
    2: CorruptFileError, 4: CorruptFileError, 5: CorruptFileError, 6: CorruptFileError,
    8: CorruptFileError, 11: CorruptFileError, 13: CorruptFileError, 18: CorruptFileError,
    21: CorruptFileError,
    100: UnknownKeyError, 101: BadValueError, 102: ReadOnlyError, 103: SaveError,
    104: OptimizeError, 105: NotPictureError, 106: NoSuchPictureError, 107: NotRegularFileError,
}


def _make_error(code: int, message: str) -> Error:
    return _ERROR_CLASSES.get(code, Error)(code, message)


_m4a.set_error_factory(_make_error)


def _refine_open_error(error: OpenError, path: str, write: bool) -> Error:
    """Says more than "cannot open" where the reason can be seen from here."""
    if not os.path.lexists(path):
        return MissingFileError(error.code, error.message)
    if write and os.path.isfile(path) and not os.access(path, os.W_OK):
        return ReadOnlyError(error.code, error.message)
    return error


def _named(error: Error, path: str) -> Error:
    """The error with a message that begins with the file's name, as those of open() do."""
    if error.message.startswith(path + ": "):
        return error
    return type(error)(error.code, f"{path}: {error.message}")


class _Record:
    """Read-only attributes, compared and shown by value. They are plain
    instance attributes, which the native module sets as object.__setattr__
    does."""

    _fields: tuple = ()

    def _values(self) -> tuple:
        return tuple(map(self.__dict__.__getitem__, self._fields))

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and self._values() == other._values()

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._fields)
        return f"{type(self).__name__}({fields})"


class Info(_Record):
    """Stream information: duration in seconds (exact), bitrates in kbit/s,
    sample_rate in Hz, file_size in bytes, faststart when the movie atom
    comes before the media."""

    _fields = ("duration", "bitrate", "max_bitrate", "channels", "sample_rate", "sample_count", "track_count",
               "audio_track", "video_track", "video_codec", "object_type_id", "audio_object_type", "file_size",
               "faststart")

    def __init__(self, **fields: object) -> None:
        object.__setattr__(self, "__dict__", {name: fields[name] for name in self._fields})


class Picture(_Record):
    """A cover picture. format is "jpeg", "png" or "bmp"; by default the bytes tell."""

    _fields = ("data", "format")

    def __init__(self, data: bytes, format: str = "") -> None:  # noqa: A002 - the documented name
        data = bytes(data)
        object.__setattr__(self, "data", data)
        object.__setattr__(self, "format", format or _m4a.detect_picture_format(data))

    @classmethod
    def from_file(cls, path: "str | os.PathLike[str]") -> "Picture":
        with builtins.open(path, "rb") as f:
            return cls(f.read())

    def __repr__(self) -> str:
        return f"Picture({self.format}, {len(self.data)} bytes)"


_m4a.set_record_types(Info, Picture)

_TUPLES = ("RawValue", "Item", "Finding")


def __getattr__(name: str) -> object:
    """RawValue, Item and Finding, made on first use (see the imports)."""
    if name not in _TUPLES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from . import _tuples
    for made in _TUPLES:
        globals()[made] = getattr(_tuples, made)
    return globals()[name]


def __dir__() -> list[str]:
    return sorted({*globals(), *_TUPLES})


def _is_raw(value: object) -> bool:
    """Whether value is a RawValue; none can be before the type is made."""
    tuples = sys.modules.get(f"{__name__}._tuples")
    return tuples is not None and isinstance(value, tuples.RawValue)


_KIND_PAIR, _KIND_PICTURE = _m4a.KIND_PAIR, _m4a.KIND_PICTURE
_FIELD_WHOLE, _FIELD_TOTAL = _m4a.FIELD_WHOLE, _m4a.FIELD_TOTAL


class _TagKeys(_m4a.MappingKeys, KeysView):
    """The keys of Tags, iterated from their list rather than by a generator
    (MappingKeys); Tags.keys() makes them natively."""

    __slots__ = ()


class Tags(_m4a.TagView, MutableMapping):
    """The items of a file by friendly name ("title"), four-character type
    ("©nam") or freeform key ("----:com.apple.iTunes:ISRC").

    One value reads as itself, several as a list; a list sets several values.
    Track and disc numbers are (number, total) tuples; "totaltracks" and
    "totaldiscs" address the total alone. Pictures are in File.pictures. An
    item that no key names (an all-capital type such as "XYZW", which reads
    as a freeform name, or a namespace with a colon) is left out here and
    listed by File.items().
    """

    # Reading a key, iterating, keys() and len() are native (TagView): they answer
    # from the handle's own dictionary of what each listed key reads as, filled
    # on first use and emptied by each change, and call _look_up where that
    # dictionary holds None or lacks the key.

    def _look_up(self, key: str) -> object:
        if not isinstance(key, str):
            raise KeyError(key)
        kind, field, values = self._session.lookup(key)
        if not values:
            raise KeyError(key)
        if kind == _KIND_PAIR and field == _FIELD_TOTAL:
            if not values[0][1]:
                raise KeyError(key)
            return values[0][1]
        if kind == _KIND_PICTURE:
            values = [Picture(data) for data in values]
        return values[0] if len(values) == 1 else values

    def __setitem__(self, key: str, value: object) -> None:
        item_key, kind, field = _resolve(key)
        values = list(value) if isinstance(value, list) else [value]
        if kind == _KIND_PAIR and field != _FIELD_WHOLE and len(values) == 1:
            values = [self._merge_pair(item_key, field, values[0])]
        if kind == _KIND_PICTURE:
            values = [v.data if isinstance(v, Picture) else v for v in values]
        if values and all(map(_is_raw, values)):
            self._session.set(item_key, [tuple(v) for v in values], True)
        else:
            self._session.set(item_key, values, False)

    def _merge_pair(self, item_key: object, field: int, value: object) -> object:
        """An int for "tracknumber" keeps the total; one for "totaltracks" keeps the number."""
        if not isinstance(value, int) or isinstance(value, bool):
            return value
        current = self._session.get(item_key)
        number, total = current[0] if current else (0, 0)
        return (number, value) if field == _FIELD_TOTAL else (value, total)

    def __delitem__(self, key: str) -> None:
        item_key, kind, field = _resolve(key)
        if kind == _KIND_PAIR and field == _FIELD_TOTAL:
            current = self._session.get(item_key)
            if not current or not current[0][1]:
                raise KeyError(key)
            self._session.set(item_key, [(current[0][0], 0)], False)
            return
        if not self._session.remove(item_key):
            raise KeyError(key)

    def __repr__(self) -> str:
        return f"Tags({dict(self.items())!r})"


class Pictures(_m4a.PictureList, MutableSequence):
    """The cover pictures of a file, in stored order. Changes are saved with the file."""

    # Reading (self[index], len()) is native (PictureList), as is __init__(session, path="").

    def __setitem__(self, index, picture) -> None:
        if isinstance(index, slice):
            raise TypeError("pictures are replaced one at a time")
        self._session.replace_picture(self._position(index), _picture_bytes(picture))

    def __delitem__(self, index) -> None:
        if isinstance(index, slice):
            for position in sorted(range(len(self))[index], reverse=True):
                self._session.remove_picture(position)
            return
        self._session.remove_picture(self._position(index))

    def insert(self, index: int, picture: "Picture | bytes") -> None:
        count = len(self)
        position = max(0, index + count) if index < 0 else min(index, count)
        self._session.add_picture(_picture_bytes(picture), position)

    def _position(self, index: int) -> int:
        count = len(self)
        position = index + count if index < 0 else index
        if not 0 <= position < count:
            raise NoSuchPictureError(106, f"{self._path}: there is no picture {index} (the file holds {count})")
        return position

    def __repr__(self) -> str:
        return f"Pictures({[f'{p.format}, {len(p.data)} bytes' for p in self._session.pictures()]!r})"


_m4a.set_part_types(Tags, Pictures, _TagKeys)


def _picture_bytes(picture: "Picture | bytes") -> bytes:
    return picture.data if isinstance(picture, Picture) else bytes(picture)


def _resolve(key: str) -> tuple:
    if not isinstance(key, str):
        raise KeyError(key)
    return _m4a.resolve(key)


class File:
    """An open file. Use it as a context manager, or call save() and close().

    How a write handle saves, on leaving the `with` block or by save():
    preserve_mtime keeps the file's modification time; allow_rewrite=False
    never writes the whole file again, so a fast-start file whose tags outgrow
    the room before the media gets its movie atom behind the media instead.
    """

    def __init__(self, path: "str | os.PathLike[str]", write: bool = False, *,
                 allow_rewrite: bool = True, preserve_mtime: bool = False) -> None:
        self.path = path if path.__class__ is str else os.fsdecode(path)  # a str is its own name
        self._allow_rewrite = allow_rewrite
        self._preserve_mtime = preserve_mtime
        try:
            self._session, self.tags, self.pictures = _m4a.open(path, write, self.path)
        except OpenError as error:
            raise _refine_open_error(error, self.path, write) from None
        self._write = bool(write)

    @property
    def writable(self) -> bool:
        return self._session.writable()

    @property
    def closed(self) -> bool:
        return self._session.closed

    @property
    def modified(self) -> bool:
        return self._session.modified()

    info = property(_m4a.file_info, doc="The stream information, as an Info.")

    def items(self) -> "list[Item]":
        """Every item in file order with its type, namespace, name and values."""
        from ._tuples import items_of
        return items_of(self._session)

    def clear(self) -> None:
        """Removes every item and picture."""
        self._session.clear()

    def save(self, preserve_mtime: "bool | None" = None, *, allow_rewrite: "bool | None" = None) -> None:
        """Writes the changes; on failure the file is left as it was. An
        option left out is the one given to open()."""
        self._save(preserve_mtime, allow_rewrite, keep_open=True)

    def _save(self, preserve_mtime: "bool | None", allow_rewrite: "bool | None", keep_open: bool) -> None:
        self._session.save(self._preserve_mtime if preserve_mtime is None else preserve_mtime,
                           self._allow_rewrite if allow_rewrite is None else allow_rewrite, keep_open)

    def close(self) -> None:
        """Releases the file; unsaved changes are discarded."""
        self._session.close()

    def __enter__(self) -> "File":
        return self

    def __exit__(self, exc_type, exc, traceback) -> None:
        try:
            if exc_type is None and self._write and not self.closed and self.modified:
                # The handle closes next: the saved file need not be loaded again.
                self._save(None, None, keep_open=False)
        finally:
            self._session.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else ("write" if self.writable else "read")
        return f"<m4a.File {self.path!r} {state}>"


def open(path: "str | os.PathLike[str]", write: bool = False, *,  # noqa: A001 - the idiom of Python taggers
         allow_rewrite: bool = True, preserve_mtime: bool = False) -> File:
    """Opens path for reading, or for modification when write is true; the
    options say how it saves (see File)."""
    # What File(...) does, without the dictionary that calling the class
    # packs the options into on their way to __init__.
    file = _new_object(File)
    file.__init__(path, write, allow_rewrite=allow_rewrite, preserve_mtime=preserve_mtime)
    return file


_new_object = object.__new__


def optimize(path: "str | os.PathLike[str]") -> None:
    """Rewrites the file in place with the movie atom first (fast start)."""
    try:
        _m4a.optimize(path)
        return
    except OptimizeError as error:
        failure = error
    # When the file cannot even be opened, the open says why in its own class
    # (NotMP4Error, MissingFileError, ...); a failure after that stays an OptimizeError.
    File(path, write=True).close()
    raise failure


def check(path: "str | os.PathLike[str]") -> "list[Finding]":
    """The faults other players misread, with their fixes; empty when there are none."""
    try:
        findings = _m4a.check(path)
        from ._tuples import Finding
        return [Finding(*finding) for finding in findings]
    except Error as error:
        name = os.fsdecode(path)
        refined = _refine_open_error(error, name, False) if isinstance(error, OpenError) else error
        raise _named(refined, name) from None


def friendly_names() -> list[str]:
    """Every friendly name the tags accept, in table order."""
    return list(_m4a.friendly_names())
