// paths: string work on '/'-separated paths.
#include "paths.h"

#include <cctype>

// Cuts paths at the last '/', which folderOf and nameOf both search for, so joinPath can put the
// two parts back together.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
    // Taking the name first keeps a dot in a folder, as in "a.b/c", from counting.
    const std::string name = nameOf(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot);
    // tolower is undefined for negative char values, hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // Without this, an empty folder would give "/name", a path at the root.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
