// Metadata atoms: value sizing, the two forms of "cprt", the handler-first
// "meta", and which children the item list and its items keep or make.

#include <gtest/gtest.h>

#include "catalogue_support.h"

namespace {

// Nests items in a movie's user data, loads the tree and checks child order, values and the bytes
// written back. The helpers build on each other: TextItem makes an item, Meta puts items behind a
// handler, and InItemList hangs the result below moov.udta. A value body that is too short makes
// the load itself fail, so that test drives an M4AFile by hand. Newly made items are checked
// separately, because creating an item can bring children with it.
const std::string kItemListPath = "moov.udta.meta.ilst";

ByteVector Handler() {
    return AtomBuilder().Begin("hdlr").VersionFlags(0, 0).U32(0).Str("mdir").Str("appl").Zeros(8).U8(0).End().Bytes();
}

ByteVector Meta(const ByteVector& items) {
    return AtomBuilder().Begin("meta").VersionFlags(0, 0).Raw(Handler()).Begin("ilst").Raw(items).End().End().Bytes();
}

// A movie whose user data holds a "meta" with these items.
ByteVector InItemList(const ByteVector& items) { return Inside("moov.udta", Meta(items)); }

// The text follows 8 fixed bytes, version and flags 1 and then a zero word, and has no terminator;
// the size of "data" ends it.
ByteVector TextItem(const char* type, const char* text) {
    return AtomBuilder().Begin(type).Begin("data").VersionFlags(0, 1).U32(0).Str(text).End().End().Bytes();
}

}  // namespace

TEST(ValueAtoms, ValueFillsTheRestOfTheBody) {
    struct Case {
        const char* type;
        ByteVector fixedPart;  // version, flags and, in "data", the reserved word
        const char* value;
    };
    // "data" has 8 fixed bytes, "mean" and "name" only 4. The value gets what remains: a 13-byte
    // "data" body leaves 13 - 8 = 5 bytes for "Title", and an 8-byte one leaves an empty value.
    const ByteVector dataFixed = {0, 0, 0, 1, 0, 0, 0, 0};
    const ByteVector nameFixed = {0, 0, 0, 0};
    const Case cases[] = {
        {"data", dataFixed, ""},
        {"data", dataFixed, "Title"},
        {"mean", nameFixed, "com.apple.iTunes"},
        {"name", nameFixed, "MOOD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        ByteVector atom = AtomBuilder().Begin(c.type).Raw(c.fixedPart).Str(c.value).End().Bytes();
        std::string itemPath = kItemListPath + ".----";
        LoadedTree tree(InItemList(Inside("----", atom)));
        M4AAtom* value = tree.Find((itemPath + "." + c.type).c_str());
        ASSERT_NE(value, nullptr);
        ByteVector expected(c.value, c.value + strlen(c.value));
        EXPECT_EQ(BytesAt(value, (std::string(c.type) + ".metadata").c_str()), expected);
        EXPECT_EQ(WriteAtomBytes(tree.File(), value), atom);
    }
}

TEST(ValueAtoms, BodyShorterThanTheFixedPartFailsTheLoad) {
    struct Case {
        const char* type;
        size_t bodySize;
    };
    // "data" misses its 8 fixed bytes by one, "mean" misses its 4 by one, and "name" is empty.
    // Unlike a truncated "mvhd", which loads as opaque, these raise an error.
    for (const Case& c : {Case{"data", 7}, Case{"mean", 3}, Case{"name", 0}}) {
        SCOPED_TRACE(c.type);
        ByteVector atom = AtomBuilder().Begin(c.type).Zeros(c.bodySize).End().Bytes();
        TempFile temp(InItemList(Inside("----", atom)));
        // The calls are made one by one so that the error can be caught around LoadAtomTree alone.
        // Name and mode are set before Open, and the stream is closed even though the load failed.
        M4AFile file;
        file.SetFileName(temp.CPath());
        file.SetMode('r');
        ASSERT_TRUE(file.Open("rb"));
        bool failed = false;
        try {
            file.LoadAtomTree();
        } catch (M4AError* error) {
            failed = true;
            ReleaseError(error);
        }
        EXPECT_TRUE(failed);
        file.CloseStream();
    }
}

TEST(Copyright, FormChosenByWhatFollowsTheHeader) {
    ByteVector item = TextItem("cprt", "2024 Someone");
    // Behind version and flags come a 16-bit language code and a text ended by zero, where the
    // item form has a child atom instead.
    ByteVector notice = AtomBuilder().Begin("cprt").VersionFlags(0, 0).U16(0x15C7).Str("(c) 2024").U8(0).End().Bytes();
    // The last atom of the file, with fewer than twelve bytes behind its header:
    // a notice, even though its language code and text spell "data" where a
    // child's type would stand.
    ByteVector shortNotice = AtomBuilder().Begin("cprt").VersionFlags(0, 0).U16(0x6461).Str("ta").U8(0).End().Bytes();

    LoadedTree itemTree(InItemList(item));
    M4AAtom* itemForm = itemTree.Find((kItemListPath + ".cprt").c_str());
    ASSERT_NE(itemForm, nullptr);
    EXPECT_EQ(ChildTypes(itemForm), "data");
    EXPECT_FALSE(HasProperty(itemForm, "cprt.notice"));
    EXPECT_EQ(WriteAtomBytes(itemTree.File(), itemForm), item);

    // The two notices are 23 and 17 bytes long, so the size is enough to tell them apart inside
    // the loop.
    for (const ByteVector& atom : {notice, shortNotice}) {
        SCOPED_TRACE(atom.size());
        LoadedTree tree(Inside("moov.udta", atom));
        M4AAtom* noticeForm = tree.Find("moov.udta.cprt");
        ASSERT_NE(noticeForm, nullptr);
        bool isShort = atom.size() == shortNotice.size();
        EXPECT_EQ(IntegerAt(noticeForm, "cprt.language"), isShort ? 0x6461u : 0x15C7u);
        EXPECT_EQ(TextAt(noticeForm, "cprt.notice"), isShort ? "ta" : "(c) 2024");
        EXPECT_EQ(WriteAtomBytes(tree.File(), noticeForm), atom);
    }

    // With no body to look at, a new "cprt" takes the item form: it expects a "data" child and has
    // no language or notice properties.
    std::unique_ptr<M4AAtom> created(CreateAtom(nullptr, "cprt"));
    EXPECT_NE(created->FindChildAtomInfo("data"), nullptr);
    EXPECT_EQ(created->GetPropertyCount(), 0u);
}

TEST(Meta, HandlerFirstBodyKeepsItsForm) {
    ByteVector items = TextItem("\xC2\xA9nam", "Song");
    // This form lacks the 4 bytes of version and flags, so writing must not add them; the size
    // would grow by 4.
    ByteVector bare = AtomBuilder().Begin("meta").Raw(Handler()).Begin("ilst").Raw(items).End().End().Bytes();
    for (const ByteVector& meta : {Meta(items), bare}) {
        SCOPED_TRACE(meta.size() == bare.size() ? "handler first" : "version and flags first");
        LoadedTree tree(Inside("moov.udta", meta));
        M4AAtom* atom = tree.Find("moov.udta.meta");
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(ChildTypes(atom), "hdlr ilst");
        EXPECT_EQ(TextAt(atom, "meta.hdlr.handlerType"), "mdir");
        // The item was built with the sign spelled as two UTF-8 bytes, yet its type in the tree is
        // the four bytes A9, n, a, m, and the path uses those. The escape ends before "n", which
        // is no hex digit.
        EXPECT_EQ(BytesAt(atom, "meta.ilst.\xA9nam.data.metadata"), ByteVector({'S', 'o', 'n', 'g'}));
        EXPECT_EQ(WriteAtomBytes(tree.File(), atom), meta);
    }
}

TEST(ItemList, KeepsWhatItCannotNameAndDropsMisplacedTypes) {
    ByteVector unknown = AtomBuilder().Begin("zzzz").Raw(ByteVector{9, 8, 7}).End().Bytes();
    ByteVector misplaced = AtomBuilder().Begin("free").Zeros(4).End().Bytes();
    ByteVector title = TextItem("\xC2\xA9nam", "Song");
    AtomBuilder items;
    items.Raw(unknown).Raw(misplaced).Raw(title);
    LoadedTree tree(InItemList(items.Bytes()));
    M4AAtom* list = tree.Find(kItemListPath.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ChildTypes(list), "zzzz \xA9nam");
    // The 12 bytes of "free" are gone and the size of "ilst" shrinks with them, so this list does
    // not come back as it was read.
    ByteVector expected = AtomBuilder().Begin("ilst").Raw(unknown).Raw(title).End().Bytes();
    EXPECT_EQ(WriteAtomBytes(tree.File(), list), expected);
}

TEST(ItemList, SeveralValuesKeptInFileOrder) {
    AtomBuilder cover;
    cover.Begin("covr");
    for (uint8_t picture = 1; picture <= 3; picture++) {
        cover.Begin("data").VersionFlags(0, 13).U32(0).U8(picture).End();
    }
    cover.End();
    // Read in the order found, even though a new freeform item is made "mean", "name", "data".
    AtomBuilder freeform;
    freeform.Begin("----");
    freeform.Begin("name").VersionFlags(0, 0).Str("MOOD").End();
    freeform.Begin("mean").VersionFlags(0, 0).Str("com.apple.iTunes").End();
    freeform.Begin("data").VersionFlags(0, 1).U32(0).Str("calm").End();
    freeform.End();
    LoadedTree tree(InItemList(AtomBuilder().Raw(cover.Bytes()).Raw(freeform.Bytes()).Bytes()));
    M4AAtom* covers = tree.Find((kItemListPath + ".covr").c_str());
    M4AAtom* item = tree.Find((kItemListPath + ".----").c_str());
    ASSERT_NE(covers, nullptr);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ChildTypes(covers), "data data data");
    // Index 2 is the third picture, whose single byte is 3.
    EXPECT_EQ(BytesAt(covers, "covr.data[2].metadata"), ByteVector({3}));
    EXPECT_EQ(ChildTypes(item), "name mean data");
    EXPECT_EQ(WriteAtomBytes(tree.File(), covers), cover.Bytes());
    EXPECT_EQ(WriteAtomBytes(tree.File(), item), freeform.Bytes());
}

TEST(ItemList, NewItemsMakeTheirMandatoryValues) {
    struct Case {
        const char* type;
        const char* children;
    };
    // Most of these types make their "data" at once, and a freeform item makes three children in a
    // fixed order. "gnre" and "covr" start empty, so a caller has to add the value.
    const Case cases[] = {
        {"\xC2\xA9nam", "data"}, {"trkn", "data"},  {"cpil", "data"},
        {"----", "mean name data"}, {"gnre", ""}, {"covr", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        NewAtoms item(kItemListPath + "." + c.type);
        EXPECT_EQ(ChildTypes(item.Atom()), c.children);
    }
    NewAtoms meta("moov.udta.meta");
    EXPECT_EQ(ChildTypes(meta.Atom()), "hdlr ilst");
    // An empty value leaves only the 8 fixed bytes, all zero in a new atom.
    NewAtoms data(kItemListPath + ".trkn.data");
    EXPECT_EQ(data.Written(), AtomBuilder().Begin("data").Zeros(8).End().Bytes());
}
