// The native half of the m4a package: a thin wrapper over the session layer.
// Each handle carries its own mutex, so a handle may be shared between
// threads. The GIL is dropped around file I/O only, so that other Python
// threads run meanwhile; no thread waits for a handle's mutex while holding
// the GIL, so two threads never wait on each other in opposite order.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <structmember.h>

#include <atomic>
#include <initializer_list>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "session/M4ASession.h"

namespace py = pybind11;

namespace {

// The package installs a callable (code, message) -> exception instance, so
// that every m4a::Error arrives in Python as the right m4a.Error subclass.
py::object& ErrorFactory() {
    static py::object* factory = new py::object();  // never destroyed: outlives the interpreter's teardown
    return *factory;
}

[[noreturn]] void Fail(int code, const std::string& message) { throw m4a::Error(code, message); }

// Text held by a file need not be valid UTF-8: undecodable bytes are read as
// lone surrogates, so nothing is lost or refused on reading. Text written must
// be valid UTF-8; RawValue stores other bytes.
py::str TextToPython(const char* text, size_t size) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "surrogateescape");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::str TextToPython(const std::string& text) { return TextToPython(text.data(), text.size()); }

void RaiseAsPython(const m4a::Error& error) {
    if (!ErrorFactory()) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return;
    }
    py::object instance = ErrorFactory()(error.code(), TextToPython(error.what()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

std::string TextFromPython(const py::handle& text) {
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "strict");
    if (!encoded) {
        PyErr_Clear();
        Fail(m4a::kErrorBadValue, "text that cannot be written as UTF-8");
    }
    auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    return std::string(bytes);
}

py::bytes BytesToPython(const uint8_t* bytes, size_t size) {
    return py::bytes(reinterpret_cast<const char*>(bytes), size);
}

py::bytes BytesToPython(const std::vector<uint8_t>& bytes) { return BytesToPython(bytes.data(), bytes.size()); }

// bytes, bytearray, memoryview: anything with the buffer protocol.
std::vector<uint8_t> BytesFromPython(const py::handle& object) {
    PyObject* copy = PyBytes_FromObject(object.ptr());
    if (!copy) throw py::error_already_set();
    std::string bytes = py::reinterpret_steal<py::bytes>(copy);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool IsBytesLike(const py::handle& object) {
    return py::isinstance<py::bytes>(object) || py::isinstance<py::bytearray>(object) ||
           PyMemoryView_Check(object.ptr());
}

// A value as Python sees it: str, int, bool, (number, total), bytes.
py::object ValueToPython(const m4a::ValueRef& value) {
    switch (value.kind) {
    case m4a::ValueKind::Text: return TextToPython(value.text, value.textSize);
    case m4a::ValueKind::Integer: return py::int_(value.number);
    case m4a::ValueKind::Boolean: return py::bool_(value.number != 0);
    case m4a::ValueKind::Pair: return py::make_tuple(value.number, value.total);
    case m4a::ValueKind::Genre:
        if (value.textSize != 0) return TextToPython(value.text, value.textSize);
        return py::int_(value.number);
    case m4a::ValueKind::Picture:
    case m4a::ValueKind::Binary: break;
    }
    return BytesToPython(value.raw.bytes, value.raw.size);
}

py::object ValueToPython(const m4a::Value& value) { return ValueToPython(m4a::RefOf(value)); }

std::string ItemLabel(const m4a::ItemKey& key) {
    if (key.type == "----") return "----:" + key.mean + ":" + key.name;
    return m4a::DisplayType(key.type);
}

// The key that reaches an item through File.tags: its friendly name, else its
// type or freeform key.
std::string TagKey(const m4a::Item& item) {
    return item.friendlyName.empty() ? ItemLabel(item.key) : item.friendlyName;
}

std::string NameForMessages(const m4a::ItemKey& key) {
    std::string friendly = m4a::FriendlyName(key);
    return friendly.empty() ? ItemLabel(key) : friendly;
}

[[noreturn]] void FailWrongType(const m4a::ItemKey& key, const py::handle& object) {
    std::string type = py::str(py::type::handle_of(object).attr("__name__"));
    Fail(m4a::kErrorBadValue, "a value of type " + type + " does not fit " + NameForMessages(key));
}

int64_t IntegerFromPython(const m4a::ItemKey& key, const py::handle& object) {
    try {
        return object.cast<int64_t>();
    } catch (const py::cast_error&) {
        Fail(m4a::kErrorBadValue, "the number for " + NameForMessages(key) + " is out of range");
    }
}

// A bool is a flag, not a number: True is no track number and no genre.
bool IsInteger(const py::handle& object) { return PyLong_Check(object.ptr()) && !PyBool_Check(object.ptr()); }
bool IsFlag(const py::handle& object) { return PyLong_Check(object.ptr()); }

m4a::Value PairFromPython(const m4a::ItemKey& key, const py::handle& object) {
    if (IsInteger(object)) return m4a::Value::Pair(IntegerFromPython(key, object), 0);
    auto pair = py::reinterpret_borrow<py::tuple>(object);
    if (pair.size() != 2 || !IsInteger(pair[0]) || !IsInteger(pair[1]))
        Fail(m4a::kErrorBadValue, NameForMessages(key) + " takes a pair of numbers (number, total)");
    return m4a::Value::Pair(IntegerFromPython(key, pair[0]), IntegerFromPython(key, pair[1]));
}

m4a::Value PictureFromPython(const m4a::ItemKey& key, const py::handle& object) {
    std::vector<uint8_t> data = BytesFromPython(object);
    switch (m4a::DetectPictureFormat(data)) {
    case m4a::PictureFormat::Jpeg: return m4a::Value::Binary(std::move(data), m4a::kIndicatorJpeg);
    case m4a::PictureFormat::Png: return m4a::Value::Binary(std::move(data), m4a::kIndicatorPng);
    case m4a::PictureFormat::Bmp: return m4a::Value::Binary(std::move(data), m4a::kIndicatorBmp);
    case m4a::PictureFormat::Unknown: break;
    }
    Fail(m4a::kErrorNotPicture, "the bytes for " + NameForMessages(key) + " are neither JPEG, PNG nor BMP");
}

// Text goes through the session's parser for every kind but plain text, so
// that "3/12", "true" and genre names mean what they mean to the tool.
m4a::Value TextValueFromPython(const m4a::ItemKey& key, m4a::ValueKind kind, const py::handle& object) {
    std::string text = TextFromPython(object);
    if (kind == m4a::ValueKind::Text) return m4a::Value::Text(std::move(text));
    return m4a::ParseValue(key, text);
}

m4a::Value ValueFromPython(const m4a::ItemKey& key, const py::handle& object) {
    m4a::ValueKind kind = m4a::KindOf(key);
    if (py::isinstance<py::str>(object) && kind != m4a::ValueKind::Binary && kind != m4a::ValueKind::Picture)
        return TextValueFromPython(key, kind, object);
    if (IsInteger(object) && (kind == m4a::ValueKind::Text || kind == m4a::ValueKind::Genre)) {
        // A number counts where the session reads it as one: a genre number.
        m4a::Value parsed = m4a::ParseValue(key, std::to_string(IntegerFromPython(key, object)));
        if (parsed.kind != m4a::ValueKind::Text) return parsed;
    }
    switch (kind) {
    case m4a::ValueKind::Boolean:
        if (IsFlag(object)) return m4a::Value::Boolean(IntegerFromPython(key, object) != 0);
        break;
    case m4a::ValueKind::Integer:
        if (IsInteger(object)) return m4a::Value::Integer(IntegerFromPython(key, object));
        break;
    case m4a::ValueKind::Pair:
        if (IsInteger(object) || py::isinstance<py::tuple>(object)) return PairFromPython(key, object);
        break;
    case m4a::ValueKind::Picture:
        if (IsBytesLike(object)) return PictureFromPython(key, object);
        break;
    case m4a::ValueKind::Text:
    case m4a::ValueKind::Genre:
        break;
    case m4a::ValueKind::Binary:
        if (IsBytesLike(object)) return m4a::Value::Binary(BytesFromPython(object), m4a::kIndicatorImplicit);
        break;
    }
    FailWrongType(key, object);
}

// A raw value handed over as (bytes, indicator) is stored exactly so.
m4a::Value RawValueFromPython(const py::handle& object) {
    auto raw = py::reinterpret_borrow<py::tuple>(object);
    if (!IsBytesLike(raw[0]) || !IsInteger(raw[1])) Fail(m4a::kErrorBadValue, "a RawValue holds bytes and an indicator");
    try {
        return m4a::Value::Binary(BytesFromPython(raw[0]), raw[1].cast<uint32_t>());
    } catch (const py::cast_error&) {
        Fail(m4a::kErrorBadValue, "a type indicator runs from 0 to 4294967295");
    }
}

// A name made once and kept for the life of the process, so that the records
// and views built at every call share their keys. Names are literals and the
// library's table names, told apart by address.
PyObject* KeptName(const char* name) {
    static auto* names = new std::unordered_map<const char*, PyObject*>();  // never destroyed, like the factory
    PyObject*& kept = (*names)[name];
    if (!kept) kept = PyUnicode_InternFromString(name);
    if (!kept) throw py::error_already_set();
    return kept;
}

// The package's classes of the objects made here, installed at its import:
// the records (Info, Picture), which keep their fields as instance
// attributes, so that one made here takes them as object.__setattr__ would
// set them, without a call into Python; the parts of File (Tags, Pictures)
// and the keys of Tags.
struct PackageTypes {
    py::object info;
    py::object picture;
    py::object tags;
    py::object pictures;
    py::object tagKeys;
};

PackageTypes& Installed() {
    static PackageTypes* types = new PackageTypes();  // never destroyed, like the factory
    return *types;
}

// A record's field names in order, made once per record type.
using FieldNames = std::vector<PyObject*>;

const FieldNames* NamesOf(std::initializer_list<const char*> names) {
    auto* made = new FieldNames();  // never destroyed, like the factory
    for (const char* name : names) made->push_back(KeptName(name));
    return made;
}

// A record of type with the values in the order of names. It is made as
// object.__new__ makes it, its attributes then held by the instance itself
// in the class's shared layout rather than in a dictionary of its own.
py::object MakeRecord(const py::object& type, const FieldNames& names, std::initializer_list<py::object> values) {
    if (!type) throw std::logic_error("the m4a package has not installed its record types");
    if (values.size() != names.size()) throw std::logic_error("a value for every field");
    static PyObject* noArguments = PyTuple_New(0);  // never destroyed, like the factory
    auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
    auto record = py::reinterpret_steal<py::object>(PyBaseObject_Type.tp_new(cls, noArguments, nullptr));
    if (!record) throw py::error_already_set();
    auto name = names.begin();
    for (const py::object& value : values) {
        if (PyObject_GenericSetAttr(record.ptr(), *name++, value.ptr()) != 0) throw py::error_already_set();
    }
    return record;
}

py::object InfoToPython(const m4a::StreamInfo& info) {
    static const FieldNames* names = NamesOf({"duration", "bitrate", "max_bitrate", "channels", "sample_rate",
                                               "sample_count", "track_count", "audio_track", "video_track",
                                               "video_codec", "object_type_id", "audio_object_type", "file_size",
                                               "faststart"});
    return MakeRecord(Installed().info, *names, {
        py::float_(info.duration), py::int_(info.bitrate), py::int_(info.maxBitrate), py::int_(info.channels),
        py::int_(info.sampleRate), py::int_(info.sampleCount), py::int_(info.trackCount), py::int_(info.audioTrack),
        py::int_(info.videoTrack), py::int_(info.videoCodec), py::int_(info.objectTypeId),
        py::int_(info.audioObjectType), py::int_(info.fileSize), py::bool_(info.fastStart),
    });
}

// (key, friendly name, [value], [(indicator, bytes)], key in File.tags)
py::tuple ItemToPython(const m4a::Item& item) {
    py::list values, raws;
    for (const m4a::Value& value : item.values) {
        values.append(ValueToPython(value));
        raws.append(py::make_tuple(value.raw.indicator, BytesToPython(value.raw.bytes)));
    }
    return py::make_tuple(item.key, TextToPython(item.friendlyName), values, raws, TextToPython(TagKey(item)));
}

py::object PictureToPython(const m4a::PictureRef& picture) {
    static const FieldNames* names = NamesOf({"data", "format"});
    return MakeRecord(Installed().picture, *names, {
        BytesToPython(picture.data, picture.size),
        py::reinterpret_borrow<py::object>(KeptName(m4a::PictureFormatName(picture.format))),
    });
}

template <typename T, typename Convert>
py::list ListToPython(const std::vector<T>& elements, Convert convert) {
    py::list result;
    for (const T& element : elements) result.append(convert(element));
    return result;
}

py::list ValuesToPython(const std::vector<m4a::Value>& values) {
    return ListToPython(values, [](const m4a::Value& value) { return ValueToPython(value); });
}

// Runs engine work with the GIL dropped: calls on different files run in parallel.
template <typename Work>
auto InEngine(Work&& work) {
    py::gil_scoped_release unlocked;
    return work();
}

// A path as Python gives it (str, bytes, os.PathLike), in the bytes the system
// uses: file names need not be valid UTF-8.
std::string PathFromPython(const py::handle& path) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    return std::string(py::reinterpret_steal<py::bytes>(encoded));
}

// An open session shared by Python threads. Its mutex guards the session; the
// GIL is dropped only around file I/O (open, save, close), so that calls on
// other files run meanwhile. In-memory calls keep the GIL and never wait for
// the mutex while holding it: a thread saving holds the mutex without the GIL.
// The item list is read once and kept until a change, and so is the view of
// File.tags made from it, so that reading every tag costs one call.
class Handle {
public:
    explicit Handle(std::unique_ptr<m4a::Session> opened) : path(opened->Path()), session(std::move(opened)) {}
    // The last reference is gone, so no other thread can be using the handle.
    ~Handle() {
        if (session) Close();
    }

    const std::string path;

    // Every key of File.tags with the value it reads as, or None where that
    // takes more than the stored values (a total alone, pictures, a refusal):
    // Tags then asks lookup. Empty until filled; emptied, under the GIL, by
    // the very call that changes the session, so that no reader sees it stale.
    const py::dict view;

    template <typename Work>
    auto Locked(Work&& work) {
        Held held(*this, GilHeld::Yes);
        return work(Open());
    }

    template <typename Work>
    auto Changing(Work&& work) {
        return Locked([&](m4a::Session& s) {
            ForgetKept();
            EmptyView();
            return work(s);
        });
    }

    // What work makes of the kept list, without copying it (pictures and all).
    template <typename Work>
    auto WithItems(Work&& work) {
        return Locked([&](m4a::Session& s) { return work(KeptItems(s)); });
    }

    template <typename Use>
    auto WithValues(const m4a::ItemKey& key, Use&& use) {
        return Locked([&](m4a::Session& s) { return WithKeptValues(s, key, use); });
    }

    // The item list, read on first use. The caller holds the mutex.
    const std::vector<m4a::Item>& KeptItems(m4a::Session& s) {
        if (!items) items = s.Items();
        return *items;
    }

    // The pictures by reference, kept from the walk that filled the view or
    // found on first use; valid until the session changes, when they are
    // forgotten. The caller holds the mutex.
    const std::vector<m4a::PictureRef>& KeptPictures(m4a::Session& s) {
        if (!pictures) pictures = s.ReferPictures();
        return *pictures;
    }

    void KeepPictures(std::vector<m4a::PictureRef> found) { pictures = std::move(found); }

    // What use makes of the values of an item: from the kept list when exactly
    // one item has this very key; otherwise the session decides (freeform
    // names that differ in case, genre numbers). The caller holds the mutex.
    template <typename Use>
    auto WithKeptValues(m4a::Session& s, const m4a::ItemKey& key, Use&& use) {
        const m4a::Item* found = nullptr;
        for (const m4a::Item& item : KeptItems(s)) {
            if (!(item.key == key)) continue;
            if (found) return use(s.Get(key));
            found = &item;
        }
        return found ? use(found->values) : use(s.Get(key));
    }

    void Save(const m4a::SaveOptions& options) {
        WithFileIO([&] { Open().Save(options); });
    }

    void Close() {
        WithFileIO([&] {
            if (session) session->Close();
            session.reset();
        });
    }

    bool Closed() {
        Held held(*this, GilHeld::Yes);
        return !session;
    }

private:
    enum class GilHeld { No, Yes };

    // The mutex, held for one call. It is never waited for with the GIL held.
    // A call that comes back into the handle on the thread holding it (a
    // finalizer that the garbage collector runs while Python objects are
    // made) is refused: it would wait for itself.
    class Held {
    public:
        Held(Handle& handle, GilHeld gil) : owner(handle.owner), guard(handle.mutex, std::defer_lock) {
            if (owner.load() == std::this_thread::get_id())
                throw std::runtime_error("the m4a file is in use by a call that has not returned");
            if (gil == GilHeld::No || !guard.try_lock()) {
                std::optional<py::gil_scoped_release> unlocked;
                if (gil == GilHeld::Yes) unlocked.emplace();
                guard.lock();
            }
            owner = std::this_thread::get_id();
        }
        ~Held() { owner = std::thread::id(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        std::atomic<std::thread::id>& owner;
        std::unique_lock<std::mutex> guard;
    };

    // The view is emptied before the GIL is dropped and again after, since
    // another thread may fill it from the session as it was before the I/O.
    template <typename Work>
    void WithFileIO(Work&& work) {
        EmptyView();
        {
            py::gil_scoped_release unlocked;
            Held held(*this, GilHeld::No);
            ForgetKept();
            work();
        }
        EmptyView();
    }

    m4a::Session& Open() {
        if (!session) throw py::value_error("I/O operation on a closed m4a file");
        return *session;
    }

    void EmptyView() { PyDict_Clear(view.ptr()); }

    // What was read of the session, the caller holding the mutex as it changes.
    void ForgetKept() {
        items.reset();
        pictures.reset();
    }

    std::mutex mutex;
    std::atomic<std::thread::id> owner;
    std::unique_ptr<m4a::Session> session;
    std::optional<std::vector<m4a::Item>> items;
    std::optional<std::vector<m4a::PictureRef>> pictures;
};

std::unique_ptr<Handle> OpenHandle(const py::handle& path, bool write) {
    std::string name = PathFromPython(path);
    return std::make_unique<Handle>(
        InEngine([&] { return m4a::Session::Open(name, write ? m4a::OpenMode::Modify : m4a::OpenMode::Read); }));
}

// Keys travel to Python as the resolved ItemKey itself, so that nothing is
// resolved twice and a raw type never turns into a friendly name on the way.
// A key with a zero byte would be cut short by every reader that takes
// names as C strings, so it is refused here rather than stored.
m4a::ItemKey ResolveChecked(const std::string& userKey) {
    if (userKey.find('\0') != std::string::npos)
        Fail(m4a::kErrorUnknownKey, "unknown item name with a zero byte in it");
    return m4a::ResolveKey(userKey);
}

py::tuple Resolve(const std::string& userKey) {
    m4a::ItemKey key = ResolveChecked(userKey);
    return py::make_tuple(key, static_cast<int>(m4a::KindOf(key)), static_cast<int>(m4a::FieldOfName(userKey)));
}

// What a friendly name is in File.tags: its text as a Python name, and the
// key it resolves to by the library's table, the same for every file ("genre"
// names two types and resolves to one of them). Made once per process and
// kept, guarded by the GIL.
struct FriendlyTag {
    PyObject* name;
    m4a::ItemKey resolved;
};

const FriendlyTag& FriendlyTagOf(const char* friendlyName) {
    static auto* made = new std::unordered_map<const char*, FriendlyTag>();  // never destroyed
    auto found = made->find(friendlyName);
    if (found == made->end()) {
        FriendlyTag tag{KeptName(friendlyName), m4a::ResolveKey(friendlyName)};
        found = made->emplace(friendlyName, std::move(tag)).first;
    }
    return found->second;
}

// The key File.tags lists for the item, and whether it resolves to the item
// itself, so that its values are what the key reads as.
struct TagEntry {
    py::object name;
    bool namesItself;
};

TagEntry TagEntryOf(const m4a::ItemRef& item) {
    if (*item.friendlyName) {
        const FriendlyTag& tag = FriendlyTagOf(item.friendlyName);
        // A friendly name resolves to a type, never a freeform key: the types say it.
        return {py::reinterpret_borrow<py::object>(tag.name), tag.resolved.type == item.key.type};
    }
    std::string label = ItemLabel(item.key);
    bool namesItself = false;
    try {
        namesItself = ResolveChecked(label) == item.key;
    } catch (const m4a::Error&) {
    }
    return {TextToPython(label), namesItself};
}

// What File.tags reads for the item when its own values are all it takes:
// one value as itself, several as a list; None where Tags must ask lookup.
py::object OwnValue(const m4a::ItemRef& item, const m4a::ItemRefs& refs) {
    if (item.valueCount == 0) return py::none();
    const m4a::ValueRef* values = &refs.values[item.firstValue];
    if (item.valueCount == 1) return ValueToPython(values[0]);
    py::list list;
    for (size_t i = 0; i < item.valueCount; i++) list.append(ValueToPython(values[i]));
    return list;
}

// Fills the view of File.tags when it is empty, the caller holding the
// mutex: each key once, in file order; pictures are File.pictures. A key
// listed twice reads as None, as does a friendly name that resolves to
// another type ("genre" for a genre number): lookup then decides as for any key. The view takes
// every key at once, so that no Python code run meanwhile (a finalizer) sees
// it half made.
void FillView(Handle& h, m4a::Session& s) {
    if (PyDict_Size(h.view.ptr()) != 0) return;
    m4a::ItemRefs refs = s.ReferItems();
    py::dict filled;
    for (const m4a::ItemRef& item : refs.items) {
        if (item.kind == m4a::ValueKind::Picture) continue;
        TagEntry tag = TagEntryOf(item);
        // No key reaches it (an all-capital type, a namespace with a colon):
        // listed, it would read as another item or not at all. File.items() has it.
        if (!tag.namesItself && !*item.friendlyName) continue;
        py::object value = tag.namesItself ? OwnValue(item, refs) : py::none();
        // One lookup: the key was listed already when the dictionary did not grow.
        Py_ssize_t listedBefore = PyDict_Size(filled.ptr());
        if (!PyDict_SetDefault(filled.ptr(), tag.name.ptr(), value.ptr())) throw py::error_already_set();
        bool listed = PyDict_Size(filled.ptr()) == listedBefore;
        if (listed && PyDict_SetItem(filled.ptr(), tag.name.ptr(), Py_None) != 0) throw py::error_already_set();
    }
    if (PyDict_Update(h.view.ptr(), filled.ptr()) != 0) throw py::error_already_set();
    h.KeepPictures(std::move(refs.pictures));
}

// Values are converted before the session sees them; a refusal names the
// file as the session's own errors do.
std::vector<m4a::Value> ValuesFromPython(const std::string& path, const m4a::ItemKey& key, const py::list& values,
                                         bool raw) {
    std::vector<m4a::Value> result;
    try {
        for (const py::handle& value : values) result.push_back(raw ? RawValueFromPython(value) : ValueFromPython(key, value));
    } catch (const m4a::Error& error) {
        throw m4a::Error(error.code(), path + ": " + error.what());
    }
    return result;
}

// The native halves of File.tags and File.pictures: reading comes straight
// from the handle, without a Python frame or a pybind11 call; Tags and
// Pictures, in the package, add the writing. Both hold the session and one
// object more: Tags the handle's view, Pictures the file's name for messages.
struct NativePart {
    PyObject_HEAD
    PyObject* session;  // the Handle, which keeps handle alive
    PyObject* held;
    Handle* handle;
};

// What a slot of a type made here returns: work's result, or failure with
// the Python exception set that a pybind11 function would raise for what
// work threw.
template <typename Result, typename Work>
Result FromNative(Result failure, Work&& work) {
    try {
        return work();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const m4a::Error& error) {
        try {
            RaiseAsPython(error);
        } catch (py::error_already_set& raised) {
            raised.restore();
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return failure;
}

NativePart* AsPart(PyObject* self) { return reinterpret_cast<NativePart*>(self); }

// The handle of an initialised part; one that skipped __init__ has none.
Handle& HandleOf(PyObject* self) {
    if (!AsPart(self)->handle) throw py::type_error("the m4a object was never given a session");
    return *AsPart(self)->handle;
}

// The Session class, set where it is bound.
PyTypeObject*& SessionType() {
    static PyTypeObject* type = nullptr;
    return type;
}

// The Handle that a Session object holds; throws for any other object. An
// instance of the class itself holds it as its one value: found without the
// caster's search of the registered types.
Handle& HandleIn(PyObject* session) {
    if (Py_TYPE(session) == SessionType()) {
        void* value = reinterpret_cast<py::detail::instance*>(session)->get_value_and_holder().value_ptr();
        if (value) return *static_cast<Handle*>(value);
    }
    py::detail::make_caster<Handle> caster;
    if (!caster.load(session, false)) throw py::type_error("takes the session of an open file");
    return py::detail::cast_op<Handle&>(caster);
}

// __init__(session, held): the session must be a Handle.
void InitPart(PyObject* self, PyObject* session, PyObject* held) {
    NativePart* part = AsPart(self);
    part->handle = &HandleIn(session);
    Py_XSETREF(part->session, Py_NewRef(session));
    Py_XSETREF(part->held, Py_NewRef(held));
}

// The view's held object is the handle's own dictionary.
void InitTagView(PyObject* self, PyObject* session) {
    InitPart(self, session, Py_None);
    Py_SETREF(AsPart(self)->held, Py_NewRef(AsPart(self)->handle->view.ptr()));
}

// The part types are static: a Python subclass (Tags, Pictures) holds its
// own type, and subtype_traverse and subtype_dealloc then visit and release
// that type themselves.
int TraversePart(PyObject* self, visitproc visit, void* arg) {  // Py_VISIT names them so
    Py_VISIT(AsPart(self)->session);
    Py_VISIT(AsPart(self)->held);
    return 0;
}

int ClearPart(PyObject* self) {
    Py_CLEAR(AsPart(self)->session);
    Py_CLEAR(AsPart(self)->held);
    AsPart(self)->handle = nullptr;
    return 0;
}

void DeallocPart(PyObject* self) {
    PyObject_GC_UnTrack(self);
    ClearPart(self);
    Py_TYPE(self)->tp_free(self);
}

// What one part type reads by: its __init__, item reading, length and, for
// the view, iteration.
struct PartSlots {
    initproc init;
    binaryfunc get;
    lenfunc length;
    getiterfunc iterate;
    PyMethodDef* methods;
};

// A part type with what the type reads from for its life: the process's.
struct PartType {
    PyTypeObject type;
    PyMappingMethods mapping;
    PyMemberDef members[3];
};

// part made ready as the type name; heldName is what its held object is
// called in Python.
py::object MakePartType(PartType& part, const char* name, const char* heldName, const char* doc,
                        const PartSlots& slots) {
    part.members[0] = {const_cast<char*>("_session"), T_OBJECT_EX, offsetof(NativePart, session), READONLY, nullptr};
    part.members[1] = {const_cast<char*>(heldName), T_OBJECT_EX, offsetof(NativePart, held), READONLY, nullptr};
    part.members[2] = {nullptr, 0, 0, 0, nullptr};
    part.mapping = {slots.length, slots.get, nullptr};
    PyTypeObject& type = part.type;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = name;
    type.tp_basicsize = sizeof(NativePart);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    type.tp_doc = doc;
    type.tp_members = part.members;
    type.tp_as_mapping = &part.mapping;
    type.tp_iter = slots.iterate;
    type.tp_methods = slots.methods;
    type.tp_init = slots.init;
    type.tp_new = PyType_GenericNew;
    type.tp_traverse = TraversePart;
    type.tp_clear = ClearPart;
    type.tp_dealloc = DeallocPart;
    if (PyType_Ready(&type) != 0) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&type));
}

// --- File.tags

int TagViewInit(PyObject* self, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"session", nullptr};
    PyObject* session = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O", const_cast<char**>(names), &session)) return -1;
    return FromNative<int>(-1, [&] {
        InitTagView(self, session);
        return 0;
    });
}

// The view, filled first when it is empty.
PyObject* FilledView(PyObject* self) {
    Handle& h = HandleOf(self);
    if (PyDict_Size(h.view.ptr()) == 0) h.Locked([&](m4a::Session& s) { FillView(h, s); });
    return h.view.ptr();
}

PyObject* TagViewGet(PyObject* self, PyObject* key) {
    return FromNative<PyObject*>(nullptr, [&]() -> PyObject* {
        if (PyUnicode_CheckExact(key)) {
            PyObject* value = PyDict_GetItemWithError(HandleOf(self).view.ptr(), key);
            if (!value && PyErr_Occurred()) return nullptr;
            if (value && PyList_CheckExact(value)) return PyList_GetSlice(value, 0, PY_SSIZE_T_MAX);
            if (value && value != Py_None) return Py_NewRef(value);
        }
        return PyObject_CallMethodOneArg(self, KeptName("_look_up"), key);
    });
}

PyObject* TagViewIter(PyObject* self) {
    return FromNative<PyObject*>(nullptr, [&] {
        auto keys = py::reinterpret_steal<py::object>(PyDict_Keys(FilledView(self)));
        if (!keys) throw py::error_already_set();
        return PyObject_GetIter(keys.ptr());
    });
}

Py_ssize_t TagViewLength(PyObject* self) {
    return FromNative<Py_ssize_t>(-1, [&] { return PyDict_Size(FilledView(self)); });
}

// The attribute of a KeysView that holds its mapping.
PyObject* MappingName() {
    static PyObject* name = KeptName("_mapping");
    return name;
}

// An instance of type, one of the classes the package installs, with its __init__'s work
// done without the call through the type.
template <typename Init>
py::object MakePart(const py::object& type, Init&& init) {
    if (!type) throw std::logic_error("the m4a package has not installed its part types");
    auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
    auto part = py::reinterpret_steal<py::object>(cls->tp_alloc(cls, 0));
    if (!part) throw py::error_already_set();
    init(part.ptr());
    return part;
}

// keys(): the view's KeysView, made without running its __init__ in Python.
PyObject* TagViewKeys(PyObject* self, PyObject*) {
    return FromNative<PyObject*>(nullptr, [&] {
        py::object keys = MakePart(Installed().tagKeys, [&](PyObject* made) {
            if (PyObject_SetAttr(made, MappingName(), self) != 0) throw py::error_already_set();
        });
        return keys.release().ptr();
    });
}

PyMethodDef kTagViewMethods[] = {
    {"keys", TagViewKeys, METH_NOARGS, "keys($self, /)\n--\n\nThe keys of File.tags, as a KeysView."},
    {nullptr, nullptr, 0, nullptr},
};

PartType& TagViewPart() {
    static PartType part{};
    return part;
}

py::object MakeTagViewType() {
    return MakePartType(TagViewPart(), "m4a._m4a.TagView", "_view", "Reads File.tags from the view of an open session.",
                        {TagViewInit, TagViewGet, TagViewLength, TagViewIter, kTagViewMethods});
}

// --- File.pictures

py::list PicturesToPython(Handle& h) {
    return h.Locked([&](m4a::Session& s) { return ListToPython(h.KeptPictures(s), PictureToPython); });
}

int PictureListInit(PyObject* self, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"session", "path", nullptr};
    PyObject* session = nullptr;
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|U", const_cast<char**>(names), &session, &path)) return -1;
    return FromNative<int>(-1, [&] {
        InitPart(self, session, path ? path : KeptName(""));
        return 0;
    });
}

// The pictures a slice takes, each made once: no list of every picture first.
PyObject* PictureSlice(Handle& h, PyObject* slice) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) throw py::error_already_set();
    return h.Locked([&](m4a::Session& s) {
        const std::vector<m4a::PictureRef>& pictures = h.KeptPictures(s);
        Py_ssize_t count = PySlice_AdjustIndices(static_cast<Py_ssize_t>(pictures.size()), &start, &stop, step);
        auto taken = py::reinterpret_steal<py::list>(PyList_New(count));
        if (!taken) throw py::error_already_set();
        for (Py_ssize_t i = 0; i < count; i++)
            PyList_SET_ITEM(taken.ptr(), i, PictureToPython(pictures[start + i * step]).release().ptr());
        return taken.release().ptr();
    });
}

PyObject* PictureListGet(PyObject* self, PyObject* index) {
    return FromNative<PyObject*>(nullptr, [&] {
        if (PySlice_Check(index)) return PictureSlice(HandleOf(self), index);
        return PyObject_GetItem(PicturesToPython(HandleOf(self)).ptr(), index);
    });
}

Py_ssize_t PictureListLength(PyObject* self) {
    return FromNative<Py_ssize_t>(-1, [&] {
        Handle& h = HandleOf(self);
        return static_cast<Py_ssize_t>(h.Locked([&](m4a::Session& s) { return h.KeptPictures(s).size(); }));
    });
}

PartType& PictureListPart() {
    static PartType part{};
    return part;
}

py::object MakePictureListType() {
    return MakePartType(PictureListPart(), "m4a._m4a.PictureList", "_path", "Reads File.pictures from an open session.",
                        {PictureListInit, PictureListGet, PictureListLength, nullptr, nullptr});
}

// --- the keys of File.tags

// What the keys iterate: the view they were made of, in a native slot
// rather than a Python frame. A type without fields, to be mixed into the
// package's KeysView.
PyObject* MappingKeysIter(PyObject* self) {
    PyObject* mapping = PyObject_GetAttr(self, MappingName());
    if (!mapping) return nullptr;
    PyObject* keys = PyObject_GetIter(mapping);
    Py_DECREF(mapping);
    return keys;
}

py::object MakeMappingKeysType() {
    static PyTypeObject type{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = "m4a._m4a.MappingKeys";
    type.tp_basicsize = sizeof(PyObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_doc = "Iterates the keys of the mapping in _mapping, as iter(mapping) does.";
    type.tp_iter = MappingKeysIter;
    if (PyType_Ready(&type) != 0) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&type));
}

// --- the calls made once per file, as plain C functions: pybind11's
// dispatch would cost more than their work.

// A subclass of part, checked once where the package installs it.
py::object PartSubclass(const py::type& type, PartType& part) {
    if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type.ptr()), &part.type))
        throw py::type_error(std::string("takes a subclass of ") + part.type.tp_name);
    return type;
}

// The handle as a Session object that owns it, as py::cast makes it, the
// class's record looked up once rather than at every file.
py::object SessionObject(std::unique_ptr<Handle> handle) {
    static const py::detail::type_info* type = py::detail::get_type_info(typeid(Handle), true);
    py::handle made = py::detail::type_caster_generic::cast(handle.get(), py::return_value_policy::take_ownership,
                                                            py::handle(), type, nullptr, nullptr, &handle);
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// open(path, write, name) -> (session, tags, pictures): the handle and
// File's two parts, name being the file's name for messages.
PyObject* OpenFile(PyObject*, PyObject* const* args, Py_ssize_t count) {
    return FromNative<PyObject*>(nullptr, [&] {
        if (count != 3) throw py::type_error("open takes a path, the write flag and the file's name");
        int write = PyObject_IsTrue(args[1]);
        if (write < 0) throw py::error_already_set();
        py::object session = SessionObject(OpenHandle(args[0], write != 0));
        py::object tags = MakePart(Installed().tags, [&](PyObject* part) { InitTagView(part, session.ptr()); });
        py::object pictures = MakePart(Installed().pictures,
                                       [&](PyObject* part) { InitPart(part, session.ptr(), args[2]); });
        return PyTuple_Pack(3, session.ptr(), tags.ptr(), pictures.ptr());
    });
}

PyObject* SessionInfo(PyObject* self, PyObject*) {
    return FromNative<PyObject*>(nullptr, [&] {
        Handle& h = HandleIn(self);
        return h.Locked([](m4a::Session& s) { return InfoToPython(s.Info()); }).release().ptr();
    });
}

PyObject* SessionClose(PyObject* self, PyObject*) {
    return FromNative<PyObject*>(nullptr, [&] {
        HandleIn(self).Close();
        return Py_NewRef(Py_None);
    });
}

// file_info(file): File.info, a property whose getter is this function, so
// that reading it runs no Python frame.
PyObject* FileInfo(PyObject*, PyObject* file) {
    static PyObject* sessionName = KeptName("_session");
    PyObject* session = PyObject_GetAttr(file, sessionName);
    if (!session) return nullptr;
    PyObject* info = SessionInfo(session, nullptr);
    Py_DECREF(session);
    return info;
}

PyMethodDef kFileInfo = {"file_info", FileInfo, METH_O,
                         "file_info($module, file, /)\n--\n\nThe stream information of an m4a.File."};

PyMethodDef kOpenFile = {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(OpenFile)), METH_FASTCALL,
                         "open($module, path, write, name, /)\n--\n\nOpens a file: (session, tags, pictures)."};
PyMethodDef kSessionMethods[] = {
    {"info", SessionInfo, METH_NOARGS, "info($self, /)\n--\n\nThe stream information, as an m4a.Info."},
    {"close", SessionClose, METH_NOARGS, "close($self, /)\n--\n\nReleases the file; unsaved changes are discarded."},
};

void AddNativeFunctions(py::module_& module, const py::object& session) {
    auto* type = reinterpret_cast<PyTypeObject*>(session.ptr());
    SessionType() = type;
    for (PyMethodDef& method : kSessionMethods) {
        auto descriptor = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &method));
        if (!descriptor || PyObject_SetAttrString(session.ptr(), method.ml_name, descriptor.ptr()) != 0)
            throw py::error_already_set();
    }
    for (PyMethodDef* function : {&kOpenFile, &kFileInfo}) {
        auto made = py::reinterpret_steal<py::object>(PyCFunction_NewEx(function, module.ptr(), module.attr("__name__").ptr()));
        if (!made) throw py::error_already_set();
        module.attr(function->ml_name) = made;
    }
}

void BindKey(py::module_& module) {
    py::class_<m4a::ItemKey>(module, "ItemKey")
        .def_property_readonly("type", [](const m4a::ItemKey& k) { return TextToPython(m4a::DisplayType(k.type)); })
        .def_property_readonly("mean", [](const m4a::ItemKey& k) { return TextToPython(k.mean); })
        .def_property_readonly("name", [](const m4a::ItemKey& k) { return TextToPython(k.name); })
        .def("__str__", [](const m4a::ItemKey& k) { return TextToPython(ItemLabel(k)); })
        .def("__repr__", [](const m4a::ItemKey& k) { return py::str("ItemKey({!r})").format(TextToPython(ItemLabel(k))); })
        .def("__eq__", [](const m4a::ItemKey& a, const m4a::ItemKey& b) { return a == b; }, py::is_operator())
        .def("__hash__", [](const m4a::ItemKey& k) { return py::hash(py::make_tuple(py::bytes(k.type), py::bytes(k.mean), py::bytes(k.name))); });
}

py::object BindHandle(py::module_& module) {
    return py::class_<Handle>(module, "Session")
        .def_property_readonly("closed", &Handle::Closed)
        .def("writable", [](Handle& h) { return h.Locked([](m4a::Session& s) { return s.Mode() == m4a::OpenMode::Modify; }); })
        .def("items", [](Handle& h) {
            return h.WithItems([](const std::vector<m4a::Item>& kept) { return ListToPython(kept, ItemToPython); });
        })
        .def("get", [](Handle& h, const m4a::ItemKey& key) { return h.WithValues(key, ValuesToPython); })
        .def("lookup", [](Handle& h, const std::string& userKey) {
            m4a::ItemKey key = ResolveChecked(userKey);
            return h.Locked([&](m4a::Session& s) {
                py::tuple found = py::make_tuple(static_cast<int>(m4a::KindOf(key)),
                                                 static_cast<int>(m4a::FieldOfName(userKey)),
                                                 h.WithKeptValues(s, key, ValuesToPython));
                FillView(h, s);
                return found;
            });
        })
        .def("set", [](Handle& h, const m4a::ItemKey& key, const py::list& values, bool raw) {
                        std::vector<m4a::Value> converted = ValuesFromPython(h.path, key, values, raw);
            h.Changing([&](m4a::Session& s) { s.Set(key, converted); });
        }, py::arg("key"), py::arg("values"), py::arg("raw") = false)
        .def("remove", [](Handle& h, const m4a::ItemKey& key) {
                        return h.Changing([&](m4a::Session& s) { return s.Remove(key); });
        })
        .def("clear", [](Handle& h) { h.Changing([](m4a::Session& s) { s.Clear(); }); })
        .def("pictures", &PicturesToPython)
        .def("add_picture", [](Handle& h, const py::bytes& data, size_t index) {
            std::vector<uint8_t> bytes = BytesFromPython(data);
            h.Changing([&](m4a::Session& s) { s.AddPicture(bytes, index); });
        })
        .def("replace_picture", [](Handle& h, size_t index, const py::bytes& data) {
            std::vector<uint8_t> bytes = BytesFromPython(data);
            h.Changing([&](m4a::Session& s) { s.ReplacePicture(index, bytes); });
        })
        .def("remove_picture", [](Handle& h, size_t index) { h.Changing([&](m4a::Session& s) { s.RemovePicture(index); }); })
        .def("modified", [](Handle& h) { return h.Locked([](m4a::Session& s) { return s.Modified(); }); })
        .def("save", [](Handle& h, bool preserveMtime, bool allowRewrite, bool keepOpen) {
            m4a::SaveOptions options;
            options.preserveModificationTime = preserveMtime;
            options.allowRewrite = allowRewrite;
            options.keepOpen = keepOpen;
            h.Save(options);
        }, py::arg("preserve_mtime") = false, py::arg("allow_rewrite") = true, py::arg("keep_open") = true);
}

py::tuple FindingToPython(const m4a::Finding& finding) {
    return py::make_tuple(TextToPython(finding.id), TextToPython(finding.message), TextToPython(finding.fix));
}

}  // namespace

PYBIND11_MODULE(_m4a, module) {
    module.doc() = "Native session layer of the m4a package; use the m4a module instead.";
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const m4a::Error& error) {
            RaiseAsPython(error);
        }
    });
    module.attr("KIND_PAIR") = static_cast<int>(m4a::ValueKind::Pair);
    module.attr("KIND_PICTURE") = static_cast<int>(m4a::ValueKind::Picture);
    module.attr("FIELD_WHOLE") = static_cast<int>(m4a::PairField::Whole);
    module.attr("FIELD_TOTAL") = static_cast<int>(m4a::PairField::Total);
    module.def("set_error_factory", [](py::object factory) { ErrorFactory() = std::move(factory); });
    module.def("set_record_types", [](py::type info, py::type picture) {
        Installed().info = std::move(info);
        Installed().picture = std::move(picture);
    }, py::arg("info"), py::arg("picture"));
    module.attr("ENOENT") = ENOENT;
    module.attr("EACCES") = EACCES;
    module.def("resolve", &Resolve, py::arg("key"));
    module.def("friendly_names", &m4a::FriendlyNames);
    module.def("optimize", [](const py::handle& path) {
        std::string name = PathFromPython(path);
        InEngine([&] { m4a::Session::Optimize(name); });
    });
    module.def("check", [](const py::handle& path) {
        std::string name = PathFromPython(path);
        return ListToPython(InEngine([&] { return m4a::Check(name); }), FindingToPython);
    });
    module.def("detect_picture_format", [](const py::bytes& data) {
        return m4a::PictureFormatName(m4a::DetectPictureFormat(BytesFromPython(data)));
    });
    BindKey(module);
    AddNativeFunctions(module, BindHandle(module));
    module.attr("TagView") = MakeTagViewType();
    module.attr("PictureList") = MakePictureListType();
    module.attr("MappingKeys") = MakeMappingKeysType();
    module.def("set_part_types", [](const py::type& tags, const py::type& pictures, const py::type& tagKeys) {
        Installed().tags = PartSubclass(tags, TagViewPart());
        Installed().pictures = PartSubclass(pictures, PictureListPart());
        Installed().tagKeys = tagKeys;
    }, py::arg("tags"), py::arg("pictures"), py::arg("tag_keys"));
}
