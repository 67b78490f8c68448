/*
 * Decides whether a dlopen of a bare ICU library name can succeed, and on glibc Linux defines the
 * process's dlopen so that such names fail at once. searchFolders gathers the loader's candidate
 * folders from LD_LIBRARY_PATH, the configuration file with its includes, and fixed system
 * folders. scan lists the ICU files found there and in capability subfolders, and installed() does
 * both once and keeps the result. Each intercepted call then combines the loaded objects, re-read
 * only when the loader's load and unload counters move, with the caller's own search path in
 * failsAtOnce. It either returns the loader's own failure for a path that cannot exist or passes
 * the call on unchanged.
 */
#include "data/fb/IcuLibraryProbe.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#ifdef __linux__
#include <dirent.h>
#include <dlfcn.h>
#include <glob.h>
#include <link.h>
#include <sys/stat.h>
#endif

namespace IcuLibraryProbe {
namespace {
// A name only has to begin with one of these, so every version suffix matches, e.g. both
// libicuuc.so.63 and libicuuc.so.72.
constexpr const char* kProbedPrefixes[] = {"libicuuc.so.", "libicui18n.so."};

// The folders the loader's configuration names, with what it includes.
void readConf(const std::string& file, std::vector<std::string>& out, int depth) {
#ifdef __linux__
    // Include nesting stops at eight levels, so a configuration that includes itself, directly or
    // through a cycle, still ends.
    if (depth > 8) return;
    // A file that cannot be opened reads as empty: getline fails at once and nothing is added.
    std::ifstream in(file);
    std::string line;
    // Relative include patterns resolve against this folder, kept with its trailing slash; with no
    // slash, rfind gives npos, npos + 1 wraps to 0, and base is empty.
    const std::string base = file.substr(0, file.rfind('/') + 1);
    while (std::getline(in, line)) {
        // Everything from a '#' on is a comment; when find returns npos the whole line is kept.
        line = line.substr(0, line.find('#'));
        std::vector<std::string> words;
        std::string word;
        // The appended space flushes the last word, so "/opt/a:/opt/b" gives the two words /opt/a
        // and /opt/b.
        for (char c : line + ' ') {
            if (c == ' ' || c == '\t' || c == ',' || c == ':' || c == '\r') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (words.empty()) continue;
        // An include line may name several patterns; each is expanded by glob and every match is
        // read in turn, one level deeper.
        if (words[0] == "include") {
            for (size_t i = 1; i < words.size(); ++i) {
                const std::string pattern = words[i][0] == '/' ? words[i] : base + words[i];
                glob_t found{};
                // A pattern with no match includes nothing; found is released after each pattern
                // either way.
                if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
                    for (size_t k = 0; k < found.gl_pathc; ++k)
                        readConf(found.gl_pathv[k], out, depth + 1);
                ::globfree(&found);
            }
        } else if (words[0] != "hwcap") {
            // Lines starting with hwcap are skipped. Any other line may list folders: only words
            // beginning with '/' are kept, cut at '=' so a 'folder=type' entry keeps just its
            // folder.
            for (const std::string& w : words)
                if (w[0] == '/') out.push_back(w.substr(0, w.find('=')));
        }
    }
#else
    (void)file;
    (void)out;
    (void)depth;
#endif
}

// Subfolders the loader searches below a folder: the hardware-capability
// ones (glibc-hwcaps/*) and the older platform ones, at any depth it uses.
bool isCapabilityFolder(const char* name) {
    // Names must match exactly: 'x86_64' is entered, but 'x86_64-v3' is entered only when it sits
    // directly under glibc-hwcaps, where any subfolder is taken.
    static const char* const known[] = {"glibc-hwcaps", "tls",  "haswell", "xeon_phi", "avx512_1", "x86_64",
                                        "i686",         "i586", "sse2",    "aarch64",  "atomics",  "asimd"};
    for (const char* k : known)
        if (std::strcmp(name, k) == 0) return true;
    return false;
}

// Recurses into capability subfolders only, except directly under glibc-hwcaps, where anySubfolder
// lets every subfolder in. Folders more than four levels below the start are not read.
void scanFolder(const std::string& folder, std::set<std::string>& names, int depth, bool anySubfolder) {
#ifdef __linux__
    if (depth > 4) return;
    // A folder that is missing or unreadable contributes nothing.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Entries of every kind are checked, so a symbolic link carrying an ICU name counts as
        // installed.
        if (isProbedName(name)) names.insert(name);
        // Dot entries, '.' and '..' among them, are never entered, which also keeps the recursion
        // from revisiting the same folder.
        if (name[0] == '.' || (!anySubfolder && !isCapabilityFolder(name))) continue;
        const std::string path = folder + '/' + name;
        struct stat st {};
        // stat follows symbolic links, so a linked capability folder is scanned too; an entry stat
        // cannot read is skipped.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            scanFolder(path, names, depth + 1, std::strcmp(name, "glibc-hwcaps") == 0);
    }
    ::closedir(dir);
#else
    (void)folder;
    (void)names;
    (void)depth;
    (void)anySubfolder;
#endif
}
} // namespace

// True for a name without '/' that begins with a probed prefix, e.g. 'libicuuc.so.63'; null, or
// any path, which the loader opens without searching, is false.
bool isProbedName(const char* file) {
    if (!file || std::strchr(file, '/')) return false;
    for (const char* prefix : kProbedPrefixes)
        if (std::strncmp(file, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// Folders come in the loader's own order: LD_LIBRARY_PATH, then the configuration, then
// systemFolders. Duplicates are kept, which only repeats a scan. complete is cleared only by a
// path entry that is empty or holds '$'.
std::vector<std::string> searchFolders(const char* libraryPath, const std::string& confFile,
                                       const std::vector<std::string>& systemFolders, bool* complete) {
    std::vector<std::string> folders;
    *complete = true;
    if (libraryPath && *libraryPath) {
        // An empty entry is the current folder, a "$" one is expanded by the
        // loader: either way not a folder known here.
        std::string entry;
        // The appended ':' flushes the last entry: 'a::b' yields a and b and clears complete for
        // the empty entry between them, and a trailing ':' in the variable does the same.
        const std::string path = std::string(libraryPath) + ':';
        for (char c : path) {
            // ';' separates entries just as ':' does.
            if (c == ':' || c == ';') {
                if (entry.empty() || entry.find('$') != std::string::npos)
                    *complete = false;
                else
                    folders.push_back(entry);
                entry.clear();
            } else {
                entry += c;
            }
        }
    }
    readConf(confFile, folders, 0);
    folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
    return folders;
}

// The result is a set of names, so folder order and repeats do not change it; complete is only
// carried through.
Installed scan(const std::vector<std::string>& folders, bool complete) {
    Installed installed;
    installed.complete = complete;
    for (const std::string& folder : folders)
        scanFolder(folder, installed.names, 0, false);
    return installed;
}

// Fails early only when every condition holds: a probed name, folders known in full, at least one
// ICU file found, no caller search path (those folders are not scanned), and the name neither
// installed nor loaded. E.g. with only libicuuc.so.72 installed, 'libicuuc.so.63' fails at once
// while 'libicuuc.so.72' goes on to the loader.
bool failsAtOnce(const char* file, const Installed& installed, const std::set<std::string>& loaded,
                 bool callerHasSearchPath) {
    // With no ICU library at all the loader's own failures (and texts) stay.
    return isProbedName(file) && installed.complete && !installed.names.empty() && !callerHasSearchPath &&
           installed.names.count(file) == 0 && loaded.count(file) == 0;
}

} // namespace IcuLibraryProbe

#if defined(__linux__) && defined(__GLIBC__)
namespace {
using Dlopen = void* (*)(const char*, int);

// The next dlopen after this one in symbol lookup order, i.e. the loader's. It is looked up once;
// the function-local static makes that first lookup thread-safe.
Dlopen loaderDlopen() {
    static const auto real = reinterpret_cast<Dlopen>(::dlsym(RTLD_NEXT, "dlopen"));
    return real;
}

// Whether the dynamic section `dyn` names a search path (DT_RUNPATH or
// DT_RPATH), and its library name (DT_SONAME) when `soname` is given.
bool readDynamic(const ElfW(Dyn) * dyn, ElfW(Addr) base, std::string* soname) {
    bool searchPath = false;
    const char* strtab = nullptr;
    ElfW(Xword) sonameOffset = 0;
    bool hasSoname = false;
    // Walks the entries up to DT_NULL; a null dyn gives false and no name.
    for (; dyn && dyn->d_tag != DT_NULL; ++dyn) {
        if (dyn->d_tag == DT_RUNPATH || dyn->d_tag == DT_RPATH) searchPath = true;
        if (dyn->d_tag == DT_STRTAB) {
            // The loader has made the address absolute where it can.
            const ElfW(Addr) p = dyn->d_un.d_ptr;
            // An address below the load base is taken as relative and rebased: base 0x7f0000000000
            // with d_ptr 0x400 gives 0x7f0000000400.
            strtab = reinterpret_cast<const char*>(p < base ? p + base : p);
        }
        if (dyn->d_tag == DT_SONAME) {
            sonameOffset = dyn->d_un.d_val;
            hasSoname = true;
        }
    }
    // The name is read only when both the string table and DT_SONAME were seen, since the offset
    // means nothing without the table.
    if (soname && strtab && hasSoname) *soname = strtab + sonameOffset;
    return searchPath;
}

// File names and DT_SONAME names of every loaded object, and whether the program itself names a
// search path.
struct LoadedObjects {
    std::set<std::string> names;
    bool programHasSearchPath = false;
};

// Records each object's file name after its last '/' plus its DT_SONAME, so a library opened by
// path, or loaded under another file name, still matches the bare name a later dlopen asks for.
LoadedObjects loadedObjects() {
    LoadedObjects objects;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* o = static_cast<LoadedObjects*>(data);
            // An object without a name adds no file name, only its DT_SONAME if it has one.
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            if (const char* slash = std::strrchr(name, '/'))
                o->names.insert(slash + 1);
            else if (*name)
                o->names.insert(name);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                std::string soname;
                // The dynamic section lies at its virtual address plus the object's load bias.
                const bool path = readDynamic(
                    reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr),
                    info->dlpi_addr, &soname);
                if (!soname.empty()) o->names.insert(soname);
                // The program itself comes first, without a name.
                if (!*name && path) o->programHasSearchPath = true;
            }
            // Returning 0 continues with the next object.
            return 0;
        },
        &objects);
    return objects;
}

// Whether the object holding returnAddress, the code that called dlopen, has DT_RUNPATH or
// DT_RPATH, which the loader searches for that caller. An address dladdr1 cannot place counts as
// having one, so nothing is failed early for it.
bool callerHasSearchPath(const void* returnAddress) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(returnAddress, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map)
        return true;
    return readDynamic(map->l_ld, map->l_addr, nullptr);
}

} // namespace

const IcuLibraryProbe::Installed& IcuLibraryProbe::installed() {
    // The first call builds the list under the static's thread-safe initialisation; every later
    // call gets the same object. LD_LIBRARY_PATH is read only then, so later changes to it are not
    // seen.
    static const Installed installed = [] {
        bool complete = true;
        // Fixed folders for the two common multiarch layouts plus lib64 and lib; a folder that
        // does not exist is simply skipped by the scan.
        const std::vector<std::string> folders = IcuLibraryProbe::searchFolders(
            std::getenv("LD_LIBRARY_PATH"), "/etc/ld.so.conf",
            {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu",
             "/usr/lib/aarch64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"},
            &complete);
        return IcuLibraryProbe::scan(folders, complete);
    }();
    return installed;
}

namespace {
// The loaded objects' names, read again only when the loader has loaded or
// unloaded something since (its counters of both; never 0 once read).
struct LoadedCache {
    // Guards the counters and objects, since dlopen may be called from several threads at once.
    std::mutex mutex;
    // dl_iterate_phdr's counts of objects loaded and unloaded, as of the last read.
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    LoadedObjects objects;
};

// Reads the loader's counters from the first object only, re-reads the loaded objects if the
// counters moved, then asks failsAtOnce. A program with its own search path never fails early.
bool failsHere(const char* file, const void* returnAddress) {
    static LoadedCache cache;
    std::pair<unsigned long long, unsigned long long> counters{0, 0};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            // dlpi_adds and dlpi_subs are read only when the loader's structure is large enough to
            // hold them; otherwise the counters stay 0.
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs))
                *static_cast<std::pair<unsigned long long, unsigned long long>*>(data) = {info->dlpi_adds,
                                                                                          info->dlpi_subs};
            // Returning 1 stops after the first object, because the counters are the same in each.
            return 1;
        },
        &counters);
    const std::lock_guard<std::mutex> lock(cache.mutex);
    // A zero count means no counters could be read, so the cached objects are re-read on every
    // such call.
    if (counters.first == 0 || counters.first != cache.adds || counters.second != cache.subs) {
        cache.objects = loadedObjects();
        cache.adds = counters.first;
        cache.subs = counters.second;
    }
    return !cache.objects.programHasSearchPath &&
           IcuLibraryProbe::failsAtOnce(file, IcuLibraryProbe::installed(), cache.objects.names,
                                        callerHasSearchPath(returnAddress));
}

// The loader's own failure, with its usual text, for a path that it opens
// directly and that cannot exist: no search, no cache.
void* loaderFailure(const char* file, int mode) {
    // 'libicuuc.so.63' becomes '/proc/libicuuc.so.63'; the slash makes the loader open it directly
    // and skip every search.
    const std::string missing = std::string("/proc/") + file;
    return loaderDlopen()(missing.c_str(), mode);
}
} // namespace

// See IcuLibraryProbe.h. Optimised even in a debug build, so that the
// loader is reached by a tail call and sees the original caller, whose
// search path it uses for a bare name.
extern "C" __attribute__((optimize("O2"))) void* dlopen(const char* file, int mode) {
    // __builtin_return_address(0) is this function's caller, whose search path decides. The cheap
    // name test comes first, so only ICU names pay for the cache and its lock.
    if (IcuLibraryProbe::isProbedName(file) && failsHere(file, __builtin_return_address(0)))
        return loaderFailure(file, mode);
    // Every other call, including ICU names that may exist, reaches the loader with its arguments
    // unchanged.
    return loaderDlopen()(file, mode);
}
#else
// Nothing is intercepted here; an empty list marked incomplete would make failsAtOnce refuse in
// any case.
const IcuLibraryProbe::Installed& IcuLibraryProbe::installed() {
    static const Installed none{{}, false};
    return none;
}
#endif
