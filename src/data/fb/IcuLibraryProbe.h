#pragma once

#include <set>
#include <string>
#include <vector>

// The database engine looks for the ICU library under every version name it
// knows (some 240 names, most of them twice) before it reaches the one that
// is installed. Each failed dlopen maps the system loader's cache and unmaps
// it again; while another thread of the process runs on another core, each
// unmap interrupts that core to flush its address cache. A window's start
// paid more CPU for that than for the whole attachment.
//
// The process's dlopen (defined in IcuLibraryProbe.cpp) therefore fails an
// ICU library name at once when no file of that name is in any folder the
// loader could take it from; every other call goes to the loader unchanged.
namespace IcuLibraryProbe {

// Whether `file` is a bare ICU library name the engine probes for.
bool isProbedName(const char* file);

// The ICU library files present in the loader's folders.
struct Installed {
    std::set<std::string> names;
    // False when the folders cannot be told for sure (an empty entry of
    // LD_LIBRARY_PATH means the current folder): nothing is failed early.
    bool complete = true;
};

// The folders the loader searches for a bare name, as a superset: each of
// LD_LIBRARY_PATH, the folders of the loader's configuration (`confFile`
// and what it includes), and `systemFolders`.
std::vector<std::string> searchFolders(const char* libraryPath, const std::string& confFile,
                                       const std::vector<std::string>& systemFolders, bool* complete);

// The ICU library files in `folders` and in their hardware-capability
// subfolders, which the loader searches too.
Installed scan(const std::vector<std::string>& folders, bool complete);

// The ICU library files of this system, read once (the first call reads
// the folders). The client library's loading asks for it first, so that the
// engine's probing finds it ready.
const Installed& installed();

// Whether a dlopen of `file` is to fail at once: an ICU name absent from
// `installed` and not the name of a library already loaded (`loaded`: their
// file names and library names), asked by a caller without a search path
// of its own (`callerHasSearchPath`).
bool failsAtOnce(const char* file, const Installed& installed, const std::set<std::string>& loaded,
                 bool callerHasSearchPath);

} // namespace IcuLibraryProbe
