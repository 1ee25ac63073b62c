# cmake -DFROM=<dir> -DTO=<dir> -P copy_flags.cmake: copies every two-letter <code>.png
# (or the Debian set's <code>.png) as lower-case <code>.png.
file(MAKE_DIRECTORY ${TO})
file(GLOB _pngs ${FROM}/*.png)
foreach(_png ${_pngs})
  get_filename_component(_code ${_png} NAME_WE)
  string(TOLOWER ${_code} _code)
  if(_code MATCHES "^[a-z][a-z]$")
    file(COPY_FILE ${_png} ${TO}/${_code}.png ONLY_IF_DIFFERENT)
  endif()
endforeach()
file(TOUCH ${TO}/.stamp)
