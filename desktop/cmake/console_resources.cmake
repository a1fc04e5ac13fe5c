# cmake -DDIST=<folder> -DPREFIX=<resource path> -DXML=<out.gresource.xml> -DOUT=<out.c> -P …
#
# Embeds every file below DIST as a GResource under PREFIX: writes the resource list,
# then compiles it into C source with glib-compile-resources. Run at build time, so the
# console's file names (hashed by its bundler) need not be known when CMake configures.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(f ${files})
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${XML} "${xml}")
execute_process(
  COMMAND glib-compile-resources --sourcedir=${DIST} --generate-source --target=${OUT} ${XML}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${DIST}")
endif()
