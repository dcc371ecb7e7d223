/*
 * Moves an encoder's finished packets to the muxer and turns libav error codes into the text of
 * failure messages.
 */
#include "av_encode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

std::string avError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

bool drainEncoder(AVCodecContext* codec, AVPacket* packet, AVFormatContext* format, AVStream* stream,
                  const std::function<void(AVPacket*)>& prepare, const char* encoderFailed, const char* writeFailed,
                  std::string& reason) {
    for (;;) {
        int err = avcodec_receive_packet(codec, packet);
        // EAGAIN means the encoder needs another frame first, EOF that a flushed encoder is empty;
        // both end the drain as success.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            reason = std::string(encoderFailed) + ": " + avError(err);
            return false;
        }
        if (prepare) prepare(packet);
        packet->stream_index = stream->index;
        // Runs after prepare, which therefore sees timestamps still in the codec's time base.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        err = av_interleaved_write_frame(format, packet);
        if (err < 0) {
            reason = std::string(writeFailed) + ": " + avError(err);
            return false;
        }
    }
}
