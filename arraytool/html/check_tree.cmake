# Fails the build when the array tool's installation tree TREE lacks what an installation needs:
# the program, the entry page and the login template, and the semaphores' key files.
set(missing "")
foreach(f bin/zrvyelmo html/ZAK-QV.htm html/YELMOLogin.htm locks/ZRVZAK_MUTEX locks/ZRVYELMO_HTTP_REQUEST_MUTEX
          locks/ZRVZAK_FRONT_PROCESS_STOP_TRIGGER locks/ZRVZAK_STOP_PROCESS_RUNNING locks/ZRVZAK_STOP_TRIGGER)
  if(NOT EXISTS ${TREE}/${f})
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " text)
  message(FATAL_ERROR "the array tool's installation tree ${TREE} lacks ${text}")
endif()
