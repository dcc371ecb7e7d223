// ofDecoderModes: the three modes of the decoder program skewbit-decode, each
// sealing itself before it reads a byte of its input. Both return the exit status.
#pragma once
#include <string>

// A picture for the loader (ofDecodeProtocol.h) on fd 0 and 1.
int runPictureMode(const std::string& selfTest);
// A clip on fd 0 (`nameHint`: its file name), its stream on fd 1, the frame slots
// and their releases on the descriptors video_child_wire.h names. Inside the clip
// module (clip_module.h), which the program loads first.
int runClipMode(const std::string& nameHint, const std::string& selfTest);
// A still picture for the render tool (ofEncodeProtocol.h): pixels on fd 0, the
// encoded picture on fd 1.
int runEncodeMode(const std::string& selfTest);
