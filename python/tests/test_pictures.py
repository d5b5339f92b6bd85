"""Cover pictures: append, insert, replace and remove are saved, formats are told by the bytes."""

import pytest

import m4a
from conftest import FIXTURES, digest

JPEG = (FIXTURES / "cover.jpg").read_bytes()
PNG = (FIXTURES / "cover.png").read_bytes()


def _stored(path):
    with m4a.open(path) as f:
        return [(p.format, p.data) for p in f.pictures]


def test_picture_edits_are_saved(copy_of):
    path = copy_of("aac-44k-stereo.m4a")
    with m4a.open(path, write=True) as f:
        assert len(f.pictures) == 0
        f.pictures.append(m4a.Picture(JPEG))
        f.pictures.append(PNG)                    # bare bytes do too
        f.pictures.insert(0, m4a.Picture.from_file(FIXTURES / "cover.png"))
        every = [f.pictures[i] for i in range(3)]
        for taken in (slice(None), slice(1, None), slice(None, None, -1), slice(0, 3, 2), slice(5, 9), slice(-2, -1)):
            assert f.pictures[taken] == every[taken], taken
    assert _stored(path) == [("png", PNG), ("jpeg", JPEG), ("png", PNG)]

    with m4a.open(path, write=True) as f:
        f.pictures[0] = m4a.Picture(JPEG)
        del f.pictures[-1]
        assert f.pictures[:] == [m4a.Picture(JPEG, "jpeg")] * 2
    assert _stored(path) == [("jpeg", JPEG), ("jpeg", JPEG)]

    with m4a.open(path, write=True) as f:
        f.pictures.remove(m4a.Picture(JPEG))
        f.pictures.pop()
    assert _stored(path) == []


def test_existing_cover_is_read_with_its_format(copy_of):
    with m4a.open(copy_of("tagged.m4a")) as f:
        (picture,) = f.pictures
        (cover,) = [item for item in f.items() if item.type == "covr"]
    assert picture == m4a.Picture(JPEG, "jpeg")
    assert cover.values == [JPEG] and cover.raw == [m4a.RawValue(JPEG, 13)]
    assert repr(picture) == f"Picture(jpeg, {len(JPEG)} bytes)"  # shown by size, not byte by byte
    assert repr(cover).count(f"<{len(JPEG)} bytes>") == 2 and len(repr(cover)) < 200


@pytest.mark.parametrize("edit, error", [
    (lambda f: f.pictures.append(b"GIF89a not a supported picture"), m4a.NotPictureError),
    (lambda f: f.pictures.append(b""), m4a.NotPictureError),
    (lambda f: f.pictures.__setitem__(0, b"plain text"), m4a.NotPictureError),
    (lambda f: f.pictures.__setitem__(5, PNG), m4a.NoSuchPictureError),
    (lambda f: f.pictures.__delitem__(1), m4a.NoSuchPictureError),
], ids=["gif", "empty", "replace-text", "replace-past-end", "remove-past-end"])
def test_bad_picture_edits_raise_and_change_nothing(copy_of, edit, error):
    path = copy_of("tagged.m4a")
    before = digest(path)
    with pytest.raises(error) as raised:
        with m4a.open(path, write=True) as f:
            edit(f)
    assert str(raised.value).startswith(f"{path}: ")
    assert digest(path) == before


def test_pictures_follow_edits_made_after_every_tag_was_read(copy_of):
    with m4a.open(copy_of("tagged.m4a"), write=True) as f:
        dict(f.tags)  # reads the pictures' place along with the tags
        before = f.pictures[:]
        f.pictures.append(PNG)
        assert f.pictures[:] == before + [m4a.Picture(PNG)] and len(f.pictures) == len(before) + 1
        f.clear()
        assert f.pictures[:] == [] and len(f.pictures) == 0
