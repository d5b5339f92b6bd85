// The native half of the m4a package: a thin wrapper over the session layer.
// Each handle carries its own mutex, so a handle may be shared between
// threads; every call drops the GIL before taking that mutex, so that other
// Python threads run during file I/O and two threads can never wait on each
// other for the GIL and the mutex in opposite order.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <mutex>
#include <optional>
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
py::str TextToPython(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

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

py::bytes BytesToPython(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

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
py::object ValueToPython(const m4a::Value& value) {
    switch (value.kind) {
    case m4a::ValueKind::Text: return TextToPython(value.text);
    case m4a::ValueKind::Integer: return py::int_(value.number);
    case m4a::ValueKind::Boolean: return py::bool_(value.number != 0);
    case m4a::ValueKind::Pair: return py::make_tuple(value.number, value.total);
    case m4a::ValueKind::Genre:
        if (!value.text.empty()) return TextToPython(value.text);
        return py::int_(value.number);
    case m4a::ValueKind::Picture:
    case m4a::ValueKind::Binary: break;
    }
    return BytesToPython(value.raw.bytes);
}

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

py::dict InfoToPython(const m4a::StreamInfo& info) {
    py::dict result;
    result["duration"] = info.duration;
    result["bitrate"] = info.bitrate;
    result["max_bitrate"] = info.maxBitrate;
    result["channels"] = info.channels;
    result["sample_rate"] = info.sampleRate;
    result["sample_count"] = info.sampleCount;
    result["track_count"] = info.trackCount;
    result["audio_track"] = info.audioTrack;
    result["video_track"] = info.videoTrack;
    result["video_codec"] = info.videoCodec;
    result["object_type_id"] = info.objectTypeId;
    result["audio_object_type"] = info.audioObjectType;
    result["file_size"] = info.fileSize;
    result["faststart"] = info.fastStart;
    return result;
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

py::tuple PictureToPython(const m4a::Picture& picture) {
    return py::make_tuple(BytesToPython(picture.data), m4a::PictureFormatName(picture.format));
}

template <typename T, typename Convert>
py::list ListToPython(const std::vector<T>& elements, Convert convert) {
    py::list result;
    for (const T& element : elements) result.append(convert(element));
    return result;
}

// Runs engine work with the GIL dropped: calls on different files run in parallel.
template <typename Work>
auto InEngine(Work&& work) {
    py::gil_scoped_release unlocked;
    return work();
}

// Runs work on the session with the GIL dropped and the handle's mutex held.
// Python objects are touched only outside, with the GIL held again.
// The item list is read once and kept until a change, so that reading every
// tag of a file costs one walk of its item list rather than one per tag.
class Handle {
    // Defined first: the members below deduce their result types from it.
    template <typename Work>
    auto Guarded(Work&& work) {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(mutex);
        return work();
    }

public:
    explicit Handle(std::unique_ptr<m4a::Session> opened) : path(opened->Path()), session(std::move(opened)) {}
    ~Handle() { Close(); }

    const std::string path;

    template <typename Work>
    auto Locked(Work&& work) {
        return Guarded([&] {
            if (!session) throw py::value_error("I/O operation on a closed m4a file");
            return work(*session);
        });
    }

    template <typename Work>
    auto Changing(Work&& work) {
        return Locked([&](m4a::Session& s) {
            items.reset();
            return work(s);
        });
    }

    // What work makes of the kept list, without copying the list (pictures and all).
    template <typename Work>
    auto WithItems(Work&& work) {
        return Locked([&](m4a::Session& s) { return work(CachedItems(s)); });
    }

    std::vector<m4a::Item> Items() {
        return WithItems([](const std::vector<m4a::Item>& kept) { return kept; });
    }

    // From the kept list when exactly one item has this very key; otherwise
    // the session decides (freeform names that differ in case, genre numbers).
    std::vector<m4a::Value> Get(const m4a::ItemKey& key) {
        return Locked([&](m4a::Session& s) {
            const m4a::Item* found = nullptr;
            for (const m4a::Item& item : CachedItems(s)) {
                if (!(item.key == key)) continue;
                if (found) return s.Get(key);
                found = &item;
            }
            return found ? found->values : s.Get(key);
        });
    }

    void Close() {
        Guarded([&] {
            items.reset();
            if (session) session->Close();
            session.reset();
        });
    }

    bool Closed() {
        return Guarded([&] { return !session; });
    }

private:
    const std::vector<m4a::Item>& CachedItems(m4a::Session& s) {
        if (!items) items = s.Items();
        return *items;
    }

    std::mutex mutex;
    std::unique_ptr<m4a::Session> session;
    std::optional<std::vector<m4a::Item>> items;
};

std::unique_ptr<Handle> OpenHandle(const std::string& path, bool write) {
    return std::make_unique<Handle>(
        InEngine([&] { return m4a::Session::Open(path, write ? m4a::OpenMode::Modify : m4a::OpenMode::Read); }));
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

// The keys of File.tags in file order: each item once; pictures are File.pictures.
std::vector<std::string> TagKeys(const std::vector<m4a::Item>& items) {
    std::vector<std::string> keys;
    for (const m4a::Item& item : items) {
        if (item.key.type == "covr") continue;
        std::string key = TagKey(item);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    return keys;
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

void BindHandle(py::module_& module) {
    py::class_<Handle>(module, "Session")
        .def_property_readonly("closed", &Handle::Closed)
        .def("writable", [](Handle& h) { return h.Locked([](m4a::Session& s) { return s.Mode() == m4a::OpenMode::Modify; }); })
        .def("info", [](Handle& h) { return InfoToPython(h.Locked([](m4a::Session& s) { return s.Info(); })); })
        .def("items", [](Handle& h) { return ListToPython(h.Items(), ItemToPython); })
        .def("tag_keys", [](Handle& h) { return ListToPython(h.WithItems(TagKeys), TextToPython); })
        .def("get", [](Handle& h, const m4a::ItemKey& key) { return ListToPython(h.Get(key), ValueToPython); })
        .def("lookup", [](Handle& h, const std::string& userKey) {
            m4a::ItemKey key = ResolveChecked(userKey);
            return py::make_tuple(static_cast<int>(m4a::KindOf(key)), static_cast<int>(m4a::FieldOfName(userKey)),
                                  ListToPython(h.Get(key), ValueToPython));
        })
        .def("set", [](Handle& h, const m4a::ItemKey& key, const py::list& values, bool raw) {
                        std::vector<m4a::Value> converted = ValuesFromPython(h.path, key, values, raw);
            h.Changing([&](m4a::Session& s) { s.Set(key, converted); });
        }, py::arg("key"), py::arg("values"), py::arg("raw") = false)
        .def("remove", [](Handle& h, const m4a::ItemKey& key) {
                        return h.Changing([&](m4a::Session& s) { return s.Remove(key); });
        })
        .def("clear", [](Handle& h) { h.Changing([](m4a::Session& s) { s.Clear(); }); })
        .def("pictures", [](Handle& h) { return ListToPython(h.Locked([](m4a::Session& s) { return s.Pictures(); }), PictureToPython); })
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
            h.Changing([&](m4a::Session& s) { s.Save(options); });
        }, py::arg("preserve_mtime") = false, py::arg("allow_rewrite") = true, py::arg("keep_open") = true)
        .def("close", &Handle::Close);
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
    module.def("open", &OpenHandle, py::arg("path"), py::arg("write"));
    module.def("resolve", &Resolve, py::arg("key"));
    module.def("friendly_names", &m4a::FriendlyNames);
    module.def("optimize", [](const std::string& path) { InEngine([&] { m4a::Session::Optimize(path); }); });
    module.def("check", [](const std::string& path) {
        return ListToPython(InEngine([&] { return m4a::Check(path); }), FindingToPython);
    });
    module.def("detect_picture_format", [](const py::bytes& data) {
        return m4a::PictureFormatName(m4a::DetectPictureFormat(BytesFromPython(data)));
    });
    BindKey(module);
    BindHandle(module);
}
