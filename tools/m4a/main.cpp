// m4a: reads and rewrites the tags of MPEG-4 audio files from the shell.

#include "Commands.h"
#include "FileLoop.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace m4a::tool {
namespace {

// Joins the names with ", ". The separator is empty only while the result is, so names a and b
// give "a, b" with nothing before the first.
std::string NamesHelp() {
    std::string names;
    for (const std::string& name : FriendlyNames()) names += (names.empty() ? "" : ", ") + name;
    return "Names: " + names +
           "; also ----:NAMESPACE:NAME, a bare freeform NAME in com.apple.iTunes, or a four-character type.";
}

// The option and the lambda keep hold of the caller's object, not a copy, so save must stay alive
// and in place until parsing ends.
void AddSaveOptions(CLI::App& command, SaveOptions& save) {
    command.add_flag("--preserve-mtime", save.preserveModificationTime, "Keep the file's modification time");
    // The flag is negative but the field positive, hence a callback instead of a bound bool.
    // Without the flag, allowRewrite keeps its default.
    command.add_flag_callback("--no-rewrite", [&save] { save.allowRewrite = false; },
                              "Never rewrite the whole file to keep the movie atom first");
}

// Parsing writes straight into these fields and Dispatch then reads them, so the object must not
// move or die between the two.
struct Requests {
    std::vector<std::string> infoFiles, optimizeFiles, checkFiles;
    bool json = false;
    // Shared by info, optimize and check, which is sound because one run accepts exactly one
    // subcommand. The set command uses the count in its own request.
    unsigned jobs = 1;
    SetRequest set;
    CoverRequest cover;
};

// Values outside 1 to 1024, such as 0 or 1025, fail during parsing and never reach a command.
// Without the option, jobs keeps its initial value.
void AddJobs(CLI::App& command, unsigned& jobs) {
    command.add_option("-j,--jobs", jobs, "Work on N files at once (output stays in file order)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
}

void AddInfo(CLI::App& app, Requests& requests) {
    CLI::App* info = app.add_subcommand("info", "Show stream information, items and pictures");
    info->add_flag("--json", requests.json, "One JSON document (schema 1) for all files");
    info->add_option("FILE", requests.infoFiles, "Files to show")->required();
    AddJobs(*info, requests.jobs);
}

void AddSet(CLI::App& app, Requests& requests) {
    CLI::App* set = app.add_subcommand("set", "Set, remove or replace items");
    set->footer(NamesHelp());
    SetRequest& request = requests.set;
    // Files and assignments arrive mixed in one list, in command-line order; nothing is sorted
    // apart here.
    set->add_option("FILE_OR_ASSIGNMENT", request.arguments,
                    "Files, and NAME=VALUE assignments (a name given twice stores two values; NAME= removes)")
        ->required();
    // A vector option would otherwise go on taking arguments: in "--remove NAME song.m4a" the file
    // would become a second name. Several removals need the option repeated.
    set->add_option("--remove", request.removals, "Remove an item (repeatable)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    set->add_flag("--clear", request.clear, "Remove every item and picture first");
    set->add_option("--from-json", request.fromJson, "Make the items those of an info --json document")
        ->type_name("FILE");
    set->add_flag("--dry-run", request.dryRun, "Show what would change and write nothing");
    AddSaveOptions(*set, request.save);
    AddJobs(*set, request.jobs);
}

void AddCover(CLI::App& app, Requests& requests) {
    CoverRequest& request = requests.cover;
    CLI::App* cover = app.add_subcommand("cover", "List, add, extract or remove pictures");
    cover->add_option("FILE", request.file, "The file")->required();
    cover->require_subcommand(1);
    AddSaveOptions(*cover, request.save);
    // Must come before the subcommands are added, since they inherit this setting when they are
    // created.
    cover->fallthrough();  // its subcommands take --preserve-mtime and --no-rewrite after them too
    // The capture refers to requests.cover itself, not to a local, so it is still valid when
    // parsing runs the callback after this function has returned.
    cover->add_subcommand("list", "List the pictures")->callback([&request] { request.action = "list"; });
    CLI::App* add = cover->add_subcommand("add", "Add a JPEG, PNG or BMP picture");
    add->add_option("IMAGE", request.image, "The picture")->required();
    add->add_option("--index", request.index, "Insert before this picture (default: last)")->type_name("N");
    add->callback([&request] { request.action = "add"; });
    CLI::App* extract = cover->add_subcommand("extract", "Write a picture to a file ('-' for standard output)");
    extract->add_option("--index", request.index, "The picture (default 0)")->type_name("N");
    // The image field holds the input path for add but the output path for extract; action tells
    // them apart.
    extract->add_option("OUT", request.image, "Where to write it")->required();
    extract->callback([&request] { request.action = "extract"; });
    CLI::App* remove = cover->add_subcommand("remove", "Remove a picture");
    // The index is a required positional here, so a removal never falls back on a default picture.
    remove->add_option("N", request.index, "Its index")->required();
    remove->callback([&request] { request.action = "remove"; });
}

// Check is the fallback and is not tested for by name. A new subcommand needs its own line above
// it, or it would run the check with an empty file list.
int Dispatch(const CLI::App& app, Requests& requests) {
    if (app.got_subcommand("info")) return RunInfo(requests.infoFiles, requests.json, requests.jobs);
    if (app.got_subcommand("set")) return RunSet(requests.set);
    if (app.got_subcommand("cover")) return RunCover(requests.cover);
    if (app.got_subcommand("optimize")) return RunOptimize(requests.optimizeFiles, requests.jobs);
    return RunCheck(requests.checkFiles, requests.jobs);
}

}  // namespace
}  // namespace m4a::tool

int main(int argc, char** argv) {
    using namespace m4a::tool;
    CLI::App app("Reads and rewrites the tags of MPEG-4 audio files (.m4a, .mp4).", "m4a");
    app.require_subcommand(1);
    // The literals are joined at compile time, so M4A_TOOL_VERSION must expand to a string
    // literal.
    app.set_version_flag("--version", "m4a " M4A_TOOL_VERSION);
    app.footer("The manual page m4a(1) tells more.");
    // Declared before the options are bound to it and outside both try blocks, so it outlives
    // parsing and is there for Dispatch.
    Requests requests;
    AddInfo(app, requests);
    AddSet(app, requests);
    AddCover(app, requests);
    CLI::App* optimize = app.add_subcommand("optimize", "Rewrite files with the movie atom first");
    optimize->add_option("FILE", requests.optimizeFiles, "Files to rewrite")->required();
    AddJobs(*optimize, requests.jobs);
    CLI::App* check = app.add_subcommand("check", "Report what other players misread, with the fix");
    check->add_option("FILE", requests.checkFiles, "Files to examine")->required();
    AddJobs(*check, requests.jobs);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version requests also arrive as exceptions. The exit call prints the text or
        // the error and returns 0 for those two; other codes are folded into kExitUsage.
        int code = app.exit(error);
        return code == 0 ? kExitOk : kExitUsage;
    }
    // Kept apart from parsing so that a failure while working gives kExitFailed, not the usage
    // code.
    try {
        return Dispatch(app, requests);
    } catch (const std::exception& error) {
        std::cerr << "m4a: " << error.what() << "\n";
        return kExitFailed;
    }
}
