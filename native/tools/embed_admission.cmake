# Writes an admission table (the page's JSON file, read as it is) into a C++
# source: cmake -DIN=<admission.json> -DOUT=<file.cpp> [-DHEADER=<header>
# -DFUNCTION=<name>] -P embed_admission.cmake. The export's table by default.
if(NOT DEFINED HEADER)
  set(HEADER "export/admission_table.h")
endif()
if(NOT DEFINED FUNCTION)
  set(FUNCTION "admission_table_text")
endif()
file(READ "${IN}" text)
string(FIND "${text}" ")fen_admission\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the text that ends the embedded string")
endif()
file(WRITE "${OUT}.new" "// Made by the build from ${IN}; not edited by hand.\n#include \"${HEADER}\"\n\nnamespace fennlow {\n\nstd::string_view ${FUNCTION}() {\n  return R\"fen_admission(${text})fen_admission\";\n}\n\n}  // namespace fennlow\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
