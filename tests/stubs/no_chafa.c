/* A library that takes libchafa's name and has none of its functions: put
   first on the library path, it makes a program's dlopen of libchafa find
   nothing it can use, as on a machine without libchafa0. */
int barchart_not_chafa = 0;
