// m4a set: every change to a file is planned against its items first, so
// that one open and one save do it all, --dry-run can show it, and a file
// whose items would stay the same is not written at all.

#include "Commands.h"
#include "FileLoop.h"
#include "ItemJson.h"
#include "Presentation.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>

namespace m4a::tool {
namespace {

using json = Json;

// NAME=VALUE, or a --remove NAME (no value).
struct Assignment {
    ItemKey key;
    PairField field = PairField::Whole;
    std::string text;
    bool removal = false;
};

// An edit of one part of a pair ("totaltracks=12"); a whole pair or any
// other item is replaced by the values given.
bool EditsPart(const Assignment& assignment) {
    if (assignment.field == PairField::Whole || KindOf(assignment.key) != ValueKind::Pair) return false;
    return assignment.removal || assignment.text.find('/') == std::string::npos;
}

Assignment ParseAssignment(const std::string& argument, bool removal) {
    size_t equals = removal ? argument.size() : argument.find('=');
    Assignment assignment;
    assignment.key = ResolveKey(argument.substr(0, equals));
    assignment.field = FieldOfName(argument.substr(0, equals));
    assignment.text = removal ? std::string() : argument.substr(equals + 1);
    assignment.removal = removal;
    if (assignment.text.empty()) return assignment;
    if (KindOf(assignment.key) == ValueKind::Picture)
        throw std::runtime_error(argument.substr(0, equals) + ": pictures are added with m4a cover FILE add IMAGE");
    ParseValue(assignment.key, assignment.text);  // refuse bad values early
    return assignment;
}

bool SameValue(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case ValueKind::Text: return a.text == b.text;
        case ValueKind::Boolean: return (a.number != 0) == (b.number != 0);
        case ValueKind::Integer:
        case ValueKind::Genre: return a.number == b.number;
        case ValueKind::Pair: return a.number == b.number && a.total == b.total;
        default: return a.raw.indicator == b.raw.indicator && a.raw.bytes == b.raw.bytes;
    }
}

bool SameValues(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameValue(a[i], b[i])) return false;
    return true;
}

struct Entry {
    ItemKey key;
    std::vector<Value> values;
};

struct Change {
    ItemKey key;
    std::vector<Value> before;
    std::vector<Value> after;
};

// The items a file holds and the items it is to hold, in file order; new
// items come last. An item stored twice is one entry with the values of both,
// as the session reads and writes it. No values means the item goes.
class ItemPlan {
public:
    explicit ItemPlan(const std::vector<Item>& items) {
        for (const Item& item : items) {
            std::vector<Value>& values = Find(current, item.key);
            values.insert(values.end(), item.values.begin(), item.values.end());
        }
        desired = current;
    }

    std::vector<Value>& Desired(const ItemKey& key) { return Find(desired, key); }

    void ClearAll() {
        for (Entry& entry : desired) entry.values.clear();
    }

    // Makes the items exactly those given; pictures stay unless given too.
    void ReplaceWith(const std::vector<JsonItem>& items) {
        for (Entry& entry : desired)
            if (entry.key.type != "covr") entry.values.clear();
        for (const JsonItem& item : items) {
            std::vector<Value>& values = Desired(item.key);
            values.insert(values.end(), item.values.begin(), item.values.end());
        }
    }

    // Values given on the command line are written even when they read the
    // same: that is how a value stored in an odd layout is mended.
    void Force(const ItemKey& key) { forced.push_back(key); }

    std::vector<Change> Changes() const {
        std::vector<Change> changes;
        for (size_t i = 0; i < desired.size(); ++i) {
            std::vector<Value> before = i < current.size() ? current[i].values : std::vector<Value>();
            const std::vector<Value>& after = desired[i].values;
            bool isForced = std::find(forced.begin(), forced.end(), desired[i].key) != forced.end();
            if (before.empty() && after.empty()) continue;
            if (isForced || !SameValues(before, after)) changes.push_back(Change{desired[i].key, before, after});
        }
        return changes;
    }

private:
    static std::vector<Value>& Find(std::vector<Entry>& entries, const ItemKey& key) {
        for (Entry& entry : entries)
            if (entry.key == key) return entry.values;
        entries.push_back(Entry{key, {}});
        return entries.back().values;
    }

    std::vector<Entry> current;  // a prefix of desired, key for key
    std::vector<Entry> desired;
    std::vector<ItemKey> forced;
};

void ApplyPart(const Assignment& assignment, std::vector<Value>& values) {
    bool isPair = !values.empty() && values.front().kind == ValueKind::Pair;
    int64_t number = isPair ? values.front().number : 0;
    int64_t total = isPair ? values.front().total : 0;
    int64_t given = assignment.text.empty() ? 0 : ParseValue(assignment.key, assignment.text).number;
    if (assignment.removal && assignment.field == PairField::Number) number = total = 0;
    else (assignment.field == PairField::Total ? total : number) = given;
    values.clear();
    if (number != 0 || total != 0) values.push_back(Value::Pair(number, total));
}

// Assignments to one item replace its values together, in the order given:
// artist=A artist=B gives two values.
void ApplyAssignments(const std::vector<Assignment>& assignments, ItemPlan& plan) {
    std::vector<ItemKey> replaced;
    for (const Assignment& assignment : assignments) {
        plan.Force(assignment.key);
        std::vector<Value>& values = plan.Desired(assignment.key);
        if (EditsPart(assignment)) {
            ApplyPart(assignment, values);
            continue;
        }
        bool first = std::find(replaced.begin(), replaced.end(), assignment.key) == replaced.end();
        if (first || assignment.removal) values.clear();
        replaced.push_back(assignment.key);
        if (!assignment.text.empty()) values.push_back(ParseValue(assignment.key, assignment.text));
    }
}

std::string ShowValues(const std::vector<Value>& values) {
    if (values.empty()) return "(none)";
    std::string shown;
    for (const Value& value : values) shown += (shown.empty() ? "" : ", ") + ShowValue(value);
    return shown;
}

void ShowChanges(const std::string& file, const std::vector<Change>& changes, std::ostream& out) {
    if (changes.empty()) {
        out << file << ": nothing to change\n";
        return;
    }
    out << file << ": would change " << Counted(changes.size(), "item") << "\n";
    for (const Change& change : changes)
        out << "  " << KeyLabel(change.key) << ": " << ShowValues(change.before) << " \u2192 "
            << ShowValues(change.after) << "\n";
}

struct SetPlan {
    std::vector<Assignment> assignments;  // removals last, so that they win
    std::optional<json> document;
};

std::vector<Change> PlanChanges(const std::string& file, const SetRequest& request, const SetPlan& plan,
                                const Session& session) {
    ItemPlan items(session.Items());
    if (request.clear) items.ClearAll();
    if (plan.document) items.ReplaceWith(ItemsFromJson(SelectFileEntry(*plan.document, file)));
    ApplyAssignments(plan.assignments, items);
    return items.Changes();
}

int SetOneFile(const std::string& file, const SetRequest& request, const SetPlan& plan, std::ostream& out) {
    std::unique_ptr<Session> session = Session::Open(file, request.dryRun ? OpenMode::Read : OpenMode::Modify);
    std::vector<Change> changes;
    try {
        changes = PlanChanges(file, request, plan, *session);
    } catch (const json::exception& error) {
        throw std::runtime_error(request.fromJson + ": " + JsonMessage(error));
    }
    if (request.dryRun || changes.empty()) {
        ShowChanges(file, changes, out);
        return kExitOk;
    }
    for (const Change& change : changes) {
        if (change.after.empty()) session->Remove(change.key);
        else session->Set(change.key, change.after);
    }
    if (!session->Modified()) {
        out << file << ": nothing to change\n";  // the values were stored so already
        return kExitOk;
    }
    SaveOptions closing = request.save;
    closing.keepOpen = false;
    session->Save(closing);
    out << file << ": " << Counted(changes.size(), "item") << " changed\n";
    return kExitOk;
}

json ReadJsonDocument(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(FailedWith("cannot open"));
    json document;
    try {
        document = json::parse(in);
    } catch (const json::parse_error& error) {
        throw std::runtime_error("not valid JSON: " + JsonMessage(error));
    }
    if (document.is_object() && document.value("schema", kJsonSchema) != kJsonSchema)
        throw std::runtime_error("not a schema " + std::to_string(kJsonSchema) + " document");
    return document;
}

// Sorts the command line into files and a plan, before any file is opened.
// A bad assignment's message names the item and the value already; one about
// the JSON document names the document.
bool ReadRequest(const SetRequest& request, std::vector<std::string>& files, SetPlan& plan) {
    try {
        for (const std::string& argument : request.arguments) {
            if (argument.find('=') == std::string::npos) files.push_back(argument);
            else plan.assignments.push_back(ParseAssignment(argument, false));
        }
        for (const std::string& name : request.removals) plan.assignments.push_back(ParseAssignment(name, true));
    } catch (const std::exception& error) {
        std::cerr << "m4a: " << error.what() << "\n";
        return false;
    }
    try {
        if (!request.fromJson.empty()) plan.document = ReadJsonDocument(request.fromJson);
        return true;
    } catch (const std::exception& error) {
        ReportError(request.fromJson, error.what());
        return false;
    }
}

}  // namespace

int RunSet(const SetRequest& request) {
    SetPlan plan;
    std::vector<std::string> files;
    if (!ReadRequest(request, files, plan)) return kExitUsage;
    if (files.empty()) {
        std::cerr << "m4a: set: no file given\n";
        return kExitUsage;
    }
    auto set = [&](const std::string& file, std::ostream& out) { return SetOneFile(file, request, plan, out); };
    return ForEachFile(files, set, nullptr, request.jobs);
}

}  // namespace m4a::tool
