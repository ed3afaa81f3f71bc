# cmake -DSRC=... -DDST=... -P CopyIfAbsent.cmake : never overwrite the user's file.
if(NOT EXISTS "${DST}")
  configure_file("${SRC}" "${DST}" COPYONLY)
  message(STATUS "created default ${DST}")
endif()
