// Items written by python3-mutagen (run as a black box) come back whole
// through the session, and items the session writes read back in mutagen.

#include "SessionTestSupport.h"

#include <optional>
#include <set>
#include <sstream>

using namespace m4a;

namespace {

// Runs a python3-mutagen script on path; nullopt when mutagen is missing.
std::optional<std::string> RunMutagen(const char* script, const std::string& path) {
    int status = 0;
    // A separate probe keeps two cases apart: a failed import means mutagen is missing and the
    // test can be skipped, while a later failure of the script itself fails the test.
    RunCommand("/usr/bin/python3 -c 'import mutagen' 2>/dev/null", &status);
    if (status != 0) return std::nullopt;
    // Running the script from a file avoids quoting it for the shell. The file has to live until
    // the command has finished.
    TempFile program(Bytes(script), ".py");
    std::string output = RunCommand("/usr/bin/python3 '" + program.Path() + "' '" + path + "' 2>&1", &status);
    // With stderr joined to the output, a Python traceback shows up in this message. The check
    // does not stop the caller, which still gets the output.
    EXPECT_EQ(status, 0) << output;
    return output;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.insert(line);
    return lines;
}

// In a raw string the \xa9 escapes reach Python unchanged, and Python turns them into the one
// character that mutagen expects in its keys.
const char* const kMutagenTagger = R"(
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f["\xa9nam"] = ["Title"]
f["\xa9ART"] = ["First Artist", "Second Artist"]
f["sonm"] = ["Title, The"]
f["\xa9wrk"] = ["The Work"]
f["\xa9des"] = ["Described"]
f["stik"] = [1]
f["trkn"] = [(4, 9)]
f["----:com.apple.iTunes:MOOD"] = [MP4FreeForm(b"calm")]
f["----:org.example.tagger:Tag"] = [MP4FreeForm(b"one"), MP4FreeForm(b"two")]
f.save()
)";

TEST(SessionInterop, MutagenItemsAllShowWithEveryValue) {
    FixtureCopy file("aac-44k-stereo.m4a");
    std::optional<std::string> output = RunMutagen(kMutagenTagger, file.Path());
    if (!output) GTEST_SKIP() << "python3-mutagen not installed";
    // A script that failed has already been reported by RunMutagen; without this stop, a missing
    // line would follow for each tag it did not write.
    ASSERT_FALSE(HasFailure());

    std::set<std::string> shown;
    for (const Item& item : OpenRead(file.Path())->Items()) {
        // Freeform items all share the type "----", so only mean and name tell them apart.
        std::string key = item.key.type == "----" ? "----:" + item.key.mean + ":" + item.key.name : DisplayType(item.key.type);
        for (const Value& value : item.values) shown.insert(key + "=" + FormatValue(value));
    }
    // The literals are split before "ART" and "des" because A and d are hex digits and would be
    // taken into the \xA9 escape; "nam" and "wrk" need no split.
    for (const char* wanted : {"\xC2\xA9nam=Title", "\xC2\xA9" "ART=First Artist", "\xC2\xA9" "ART=Second Artist",
                               "sonm=Title, The", "\xC2\xA9wrk=The Work", "\xC2\xA9" "des=Described", "stik=1",
                               "trkn=4/9", "----:com.apple.iTunes:MOOD=calm", "----:org.example.tagger:Tag=one",
                               "----:org.example.tagger:Tag=two"}) {
        EXPECT_TRUE(shown.count(wanted)) << "missing " << wanted;
    }
}

// Some tags, such as cpil, are a single value and not a list, so they are wrapped to print the
// same way. Freeform values are bytes and are decoded, or they would print as b'calm'.
const char* const kMutagenDump = R"(
import sys
from mutagen.mp4 import MP4
for key, values in sorted(MP4(sys.argv[1]).tags.items()):
    for value in values if isinstance(values, list) else [values]:
        if isinstance(value, bytes):
            value = value.decode()
        print("%s=%s" % (key, value))
)";

TEST(SessionInterop, SessionItemsReadBackInMutagen) {
    FixtureCopy file("aac-44k-stereo.m4a");
    {
        // The session lives in its own block, so it is saved and closed before mutagen opens the
        // file.
        auto session = OpenModify(file.Path());
        const std::pair<const char*, std::vector<std::string>> typed[] = {
            {"title", {"Title"}},
            {"artist", {"First", "Second"}},
            {"tracknumber", {"3/12"}},
            {"discnumber", {"1/2"}},
            {"compilation", {"true"}},
            {"bpm", {"120"}},
            {"genre", {"9"}},
            {"titlesort", {"Sorted"}},
            {"work", {"The Work"}},
            {"movementnumber", {"2"}},
            {"movementtotal", {"4"}},
            {"mediatype", {"1"}},
            {"----:com.apple.iTunes:MOOD", {"calm"}},
            {"----:org.example.tagger:Tag", {"one", "two"}},
        };
        for (const auto& entry : typed) {
            ItemKey key = ResolveKey(entry.first);
            std::vector<Value> values;
            for (const std::string& text : entry.second) values.push_back(ParseValue(key, text));
            session->Set(key, values);
        }
        session->Save();
    }
    std::optional<std::string> output = RunMutagen(kMutagenDump, file.Path());
    if (!output) GTEST_SKIP() << "python3-mutagen not installed";
    std::set<std::string> lines = Lines(*output);
    // Values appear as mutagen presents them: number pairs as tuples, the compilation flag as a
    // Python bool, and genre number 9 as the text Jazz under the \xA9gen key, where mutagen puts
    // numeric genres.
    for (const char* wanted : {"\xC2\xA9nam=Title", "\xC2\xA9" "ART=First", "\xC2\xA9" "ART=Second", "trkn=(3, 12)",
                               "disk=(1, 2)", "cpil=True", "tmpo=120", "\xC2\xA9gen=Jazz", "sonm=Sorted",
                               "\xC2\xA9wrk=The Work", "\xC2\xA9mvi=2", "\xC2\xA9mvc=4", "stik=1",
                               "----:com.apple.iTunes:MOOD=calm", "----:org.example.tagger:Tag=one",
                               "----:org.example.tagger:Tag=two"}) {
        EXPECT_TRUE(lines.count(wanted)) << "missing " << wanted << " in\n" << *output;
    }
}

}  // namespace
