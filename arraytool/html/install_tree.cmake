# Copies the templates into TREE/html (the generator's sources under tools/ stay out) and makes the
# key files of the five named semaphores in TREE/locks.
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*.htm ${SOURCE}/*.js ${SOURCE}/*.css ${SOURCE}/*.xml
     ${SOURCE}/*.gif)
file(REMOVE_RECURSE ${TREE}/html)
foreach(f IN LISTS files)
  if(NOT f MATCHES "^tools/")
    get_filename_component(dir ${f} DIRECTORY)
    file(COPY ${SOURCE}/${f} DESTINATION ${TREE}/html/${dir})
  endif()
endforeach()
file(MAKE_DIRECTORY ${TREE}/bin ${TREE}/locks)
foreach(name ZRVZAK_MUTEX ZRVYELMO_HTTP_REQUEST_MUTEX ZRVZAK_FRONT_PROCESS_STOP_TRIGGER
             ZRVZAK_STOP_PROCESS_RUNNING ZRVZAK_STOP_TRIGGER)
  if(NOT EXISTS ${TREE}/locks/${name})
    file(TOUCH ${TREE}/locks/${name})
  endif()
endforeach()
