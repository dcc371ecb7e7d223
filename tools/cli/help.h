// help: the text of --help beside CLI11's option list: what the tool does, the
// rules of outputs, clips and numbers, examples and exit statuses.
#pragma once
#include <string>

extern const char* const kDescription;
std::string helpFooter();
