/* A zlib whose deflate claims to have finished and written half of the room
   it was given, while it wrote nothing and left that room untouched: put
   first on the library path, it stands for a zlib whose sizes do not add up.
   The program must check what it says against what it was given. */
#include <zlib.h>

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char *version, int stream_size) {
  (void)level, (void)method, (void)windowBits, (void)memLevel, (void)strategy, (void)version, (void)stream_size;
  strm->total_out = 0;
  return Z_OK;
}

int deflateReset(z_streamp strm) {
  strm->total_out = 0;
  return Z_OK;
}

int deflate(z_streamp strm, int flush) {
  (void)flush;
  strm->total_out = strm->avail_out / 2;
  return Z_STREAM_END;
}

int deflateEnd(z_streamp strm) {
  (void)strm;
  return Z_OK;
}
