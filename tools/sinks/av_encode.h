// av_encode: what the render tool's libav encoders share: libav's error text, and
// taking an encoder's finished packets to the muxer.
#pragma once
#include <functional>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

// libav's words for an error code.
std::string avError(int err);

// Takes every packet `codec` has ready into `format`'s `stream`, in the stream's
// time base, until the encoder wants more input or has ended. `prepare` (may be
// empty) sees each packet first. On failure `reason` is "ENCODER_FAILED: why" or
// "WRITE_FAILED: why".
bool drainEncoder(AVCodecContext* codec, AVPacket* packet, AVFormatContext* format, AVStream* stream,
                  const std::function<void(AVPacket*)>& prepare, const char* encoderFailed, const char* writeFailed,
                  std::string& reason);
