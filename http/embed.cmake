# cmake -DIN=page.html -DOUT=page.cpp -P embed.cmake: the page as a C++ array,
# so that the program needs no file to serve it.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "// Generated from http/page.html by http/embed.cmake.\n"
  "#include \"http/remote_view.h\"\n"
  "namespace hmi::http {\n"
  "const char kPage[] = {${bytes} 0};\n"
  "const unsigned kPageSize = ${size};\n"
  "} // namespace hmi::http\n")
