/* A zlib that loads and answers every call, but wrongly: deflateBound says
   the largest size there is, deflate never succeeds, crc32 gives 0. Put
   first on the library path, it stands for a broken or hostile zlib: the
   program must take none of its sizes or sums on trust. */
#include <zlib.h>

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char *version, int stream_size) {
  (void)strm, (void)level, (void)method, (void)windowBits, (void)memLevel, (void)strategy, (void)version,
      (void)stream_size;
  return Z_OK;
}

int deflateReset(z_streamp strm) {
  (void)strm;
  return Z_OK;
}

int deflate(z_streamp strm, int flush) {
  (void)strm, (void)flush;
  return Z_STREAM_ERROR;
}

int deflateEnd(z_streamp strm) {
  (void)strm;
  return Z_OK;
}

uLong deflateBound(z_streamp strm, uLong sourceLen) {
  (void)strm, (void)sourceLen;
  return (uLong)-1;
}

uLong crc32(uLong crc, const Bytef *buf, uInt len) {
  (void)crc, (void)buf, (void)len;
  return 0;
}
