# Writes a C++ source that holds capability.json and manifests.json as string constants.
# Run as: cmake -DCAPABILITY_JSON=... -DMANIFESTS_JSON=... -DOUTPUT=... -P embed_json.cmake
#
# The build fails here, not at start-up, when a file is not valid JSON. The text goes into raw
# string literals cut into pieces of a few kilobytes, which every compiler accepts; cutting at
# any byte is only safe for ASCII text, so anything else is refused.

set(_delimiter "vlmjson")
set(_piece_size 4000)

function(_embed path out_var)
  file(READ "${path}" _text)
  string(JSON _type ERROR_VARIABLE _error TYPE "${_text}")
  if(_error)
    message(FATAL_ERROR "${path} is not valid JSON: ${_error}")
  endif()
  if(NOT _type STREQUAL "OBJECT")
    message(FATAL_ERROR "${path} must hold a JSON object")
  endif()
  string(REGEX MATCH "[^\t\n\r -~]" _non_ascii "${_text}")
  if(NOT _non_ascii STREQUAL "")
    message(FATAL_ERROR "${path} must be plain ASCII (use \\u escapes)")
  endif()
  string(FIND "${_text}" ")${_delimiter}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter )${_delimiter}\"")
  endif()

  string(LENGTH "${_text}" _length)
  set(_literal "")
  set(_offset 0)
  while(_offset LESS _length)
    string(SUBSTRING "${_text}" ${_offset} ${_piece_size} _piece)
    string(APPEND _literal "\n    R\"${_delimiter}(${_piece})${_delimiter}\"")
    math(EXPR _offset "${_offset} + ${_piece_size}")
  endwhile()
  if(_literal STREQUAL "")
    set(_literal "\"\"")
  endif()
  set(${out_var} "${_literal}" PARENT_SCOPE)
endfunction()

_embed("${CAPABILITY_JSON}" _capability)
_embed("${MANIFESTS_JSON}" _manifests)

set(_source "// Generated from capability.json and manifests.json; edit those files instead.
#include \"capabilities.h\"

namespace app {
namespace {
constexpr char kCapabilityJson[] =${_capability};
constexpr char kPermissionManifestsJson[] =${_manifests};
}  // namespace

std::string_view capability_json() { return {kCapabilityJson, sizeof kCapabilityJson - 1}; }
std::string_view permission_manifests_json() {
  return {kPermissionManifestsJson, sizeof kPermissionManifestsJson - 1};
}
}  // namespace app
")

file(WRITE "${OUTPUT}" "${_source}")
