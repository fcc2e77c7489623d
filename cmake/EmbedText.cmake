# embed_text(<input file> <output header> <namespace> <function>)
# Writes a header with `std::string_view <namespace>::<function>()` returning the file's text.
# The header is re-made whenever the input changes (the input is a configure dependency).
function(embed_text input output ns fn)
  file(READ "${input}" content)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  set(text "#pragma once\n// Generated from ${fn}'s source file at configure time; do not edit.\n#include <string_view>\nnamespace ${ns} {\ninline std::string_view ${fn}() {\n  static constexpr std::string_view text = R\"__embed__(${content})__embed__\";\n  return text;\n}\n}  // namespace ${ns}\n")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${output}" "${text}")
  endif()
endfunction()
