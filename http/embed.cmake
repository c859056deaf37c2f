# cmake -DIN=page.html -DOUT=page.cpp [-DNAME=kPage -DHEADER=http/remote_view.h] -P embed.cmake:
# the page as a C++ array, so that the program needs no file to serve it.
if(NOT NAME)
  set(NAME kPage)
  set(HEADER http/remote_view.h)
endif()
get_filename_component(from ${IN} NAME)
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "// Generated from http/${from} by http/embed.cmake.\n"
  "#include \"${HEADER}\"\n"
  "namespace hmi::http {\n"
  "const char ${NAME}[] = {${bytes} 0};\n"
  "const unsigned ${NAME}Size = ${size};\n"
  "} // namespace hmi::http\n")
