/*
 * Encodes 16-bit samples into an in-memory Ogg Vorbis stream at VBR quality 0.4. The three header
 * packets are flushed into their own pages first. Audio is then fed in chunks of at most 1024
 * frames, and each finished block is analysed, packetised and paged into out. Writing zero frames
 * marks the end of input. An empty vector means the encoder could not be set up.
 */
#include "sf_vorbis_encode.h"

#include <vorbis/vorbisenc.h>

#include <cstdlib>
#include <cstring>

namespace sftest {

std::vector<uint8_t> encode_vorbis(const std::vector<int16_t>& samples, int rate, int channels) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Only vi is initialised at this point, so only it is cleared before returning empty.
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  ogg_page og;
  auto put_page = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &og)) put_page(og);

  // The same samples on every channel.
  size_t frames = samples.size();
  size_t pos = 0;
  bool eos = false;
  while (!eos) {
    size_t n = std::min<size_t>(1024, frames - pos);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) buf[c][i] = float(samples[pos + i]) / 32768.0f;
      vorbis_analysis_wrote(&vd, int(n));
      pos += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          put_page(og);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
    // If no end-of-stream page has appeared after the input ran out, the rest is flushed and eos
    // is forced so the loop ends.
    if (n == 0 && !eos) {
      while (ogg_stream_flush(&os, &og)) {
        put_page(og);
        if (ogg_page_eos(&og)) eos = true;
      }
      eos = true;
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace sftest
