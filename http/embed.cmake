# SPDX-License-Identifier: MIT
# cmake -DIN=page.html -DOUT=page.cpp [-DHEADER=x/y.h -DNS=ns -DVAR=kName] -P embed.cmake:
# the page as a C++ array, so that the program needs no file to serve it.
if(NOT HEADER)
  set(HEADER http/remote_view.h)
  set(NS hmi::http)
  set(VAR kPage)
endif()
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(from ${IN} NAME)
file(WRITE ${OUT} "// Generated from ${from} by http/embed.cmake.\n"
  "#include \"${HEADER}\"\n"
  "namespace ${NS} {\n"
  "const char ${VAR}[] = {${bytes} 0};\n"
  "const unsigned ${VAR}Size = ${size};\n"
  "} // namespace ${NS}\n")
