/* A library that takes zlib's name and has none of its functions: put first
   on the library path, it makes a program's dlopen of zlib find nothing it
   can use, as on a machine without zlib. */
int barchart_not_zlib = 0;
