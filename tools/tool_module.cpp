// tool_module: the folder of ofFindDecoderHelper()'s program, dlopen and dlsym.
#include "tool_module.h"

#include "ofImageLoader.h"

#include <dlfcn.h>

// Derives the module's path from the decoder program's, opens the library and looks up one symbol
// in it. A failed open and a failed lookup share one message.
void* loadToolModule(const std::string& fileName, const char* entry, const std::string& what, std::string& reason) {
    const std::string decoder = ofFindDecoderHelper();
    if (decoder.empty()) {
        reason = "cannot start " + what + ": skewbit-decode, beside which they live, not found beside the program or "
                 "in its Skewbit.app/Contents/MacOS";
        return nullptr;
    }
    // Keeps the path through its last slash: "/a/b/skewbit-decode" gives "/a/b/" plus fileName.
    const std::string path = decoder.substr(0, decoder.rfind('/') + 1) + fileName;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle ? dlsym(handle, entry) : nullptr;
    if (!symbol) reason = "cannot start " + what + ": " + fileName + " beside skewbit-decode, or a library it needs, is missing";
    return symbol;
}
