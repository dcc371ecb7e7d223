// paths: the one set of path helpers of the render tool: a path's folder, its last
// name, its extension (lower case, with the dot) and a join. Text only: nothing here
// touches the file system.
#pragma once
#include <string>

// The folder part: "." when the path has no slash; "/" for a file at the root.
std::string folderOf(const std::string& path);
// The part after the last slash (the whole path when there is none).
std::string nameOf(const std::string& path);
// ".png" for "a/b.PNG"; "" when the last name has no dot or only a leading one.
std::string extensionOf(const std::string& path);
// `name` inside `folder`, with one slash between them.
std::string joinPath(const std::string& folder, const std::string& name);
