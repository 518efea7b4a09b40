# Writes OUT: a C++ source with a table of documents, read from the list
# PACKAGES (lines "<name> <title>") and the texts DIR/<name>SUFFIX. FUNCTION
# names the function that returns the table (licence_documents by default);
# SUFFIX defaults to ".txt".
if(NOT DEFINED FUNCTION)
  set(FUNCTION licence_documents)
endif()
if(NOT DEFINED SUFFIX)
  set(SUFFIX ".txt")
endif()
file(STRINGS ${PACKAGES} lines)
set(body "")
foreach(line ${lines})
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^([^ ]+) (.*)$" _ "${line}")
  set(pkg ${CMAKE_MATCH_1})
  set(title ${CMAKE_MATCH_2})
  file(READ ${DIR}/${pkg}${SUFFIX} text)
  string(APPEND body "    {R\"nvlicence(${title})nvlicence\", R\"nvlicence(${text})nvlicence\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from vavaruz/nv-dialogs/data by embed_licences.cmake.\n#include \"nv_dialogs/licences.hpp\"\n\nnamespace nv_dialogs {\n\nconst std::vector<LicenceDocument>& ${FUNCTION}() {\n  static const std::vector<LicenceDocument> docs = {\n${body}  };\n  return docs;\n}\n\n}  // namespace nv_dialogs\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
