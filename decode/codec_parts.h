// codec_parts: the two halves of the codecs module (heif_codec, jxl_codec) as the
// module's entry (codec_module_main) calls them; the arguments are codec_module.h's.
#pragma once
#include "codec_module.h"

#include <string>

int heifProbe(const unsigned char* data, size_t size, bool stored, CodecHeader& out, std::string& why);
int heifDecode(const unsigned char* data, size_t size, bool stored, int threads, const CodecTarget& target,
               std::string& why);
int jxlProbe(const unsigned char* data, size_t size, bool stored, CodecHeader& out, std::string& why);
int jxlDecode(const unsigned char* data, size_t size, bool stored, int threads, const CodecTarget& target,
              std::string& why);
// Starts libheif once (before the seal: it looks for plugins on disk).
void heifStart();
