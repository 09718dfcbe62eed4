# The soname by which libpq is opened on the first name on a server: the
# library the headers belong to. Both the program's build and the fuzz build
# take it from here.
set(AMPGEN_LIBPQ_SONAME "libpq.so.5")
